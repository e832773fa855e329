// Verification of minisign signatures (Ed25519, plain or BLAKE2b-prehashed),
// used for update packages. The key is always passed in, so tests can use a
// throw-away pair; `verify_update_signature` uses the compiled-in key.
#pragma once

#include <string_view>

#include "util/result.h"

namespace orvane::lib {

// Checks `signature_file` (the text of a .minisig file) over `data` against
// `public_key_file` (the text of a minisign public-key file, or its key line
// alone). Both the signature and the trusted comment's global signature must
// verify. Errors name the failed step: "bad public key: …", "bad signature: …",
// "signature key id does not match the public key", "signature does not verify".
Status verify_minisign(std::string_view data, std::string_view signature_file,
                       std::string_view public_key_file);

// The same against the updater's public key of the generated configuration.
Status verify_update_signature(std::string_view data, std::string_view signature_file);

}  // namespace orvane::lib
