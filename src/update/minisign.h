// Verification of minisign signatures (Ed25519, plain or BLAKE2b-prehashed),
// used for update packages. The key is always passed in (the start-up layer
// hands down the configured one), so tests can use a throw-away pair.
#pragma once

#include <string_view>

#include "util/result.h"

namespace orvane::update {

// Checks `signature_file` (the text of a .minisig file) over `data` against
// `public_key_file` (the text of a minisign public-key file, or its key line
// alone). Both the signature and the trusted comment's global signature must
// verify. Errors name the failed step: "bad public key: …", "bad signature: …",
// "signature key id does not match the public key", "signature does not verify",
// "trusted comment signature does not verify".
Status verify_minisign(std::string_view data, std::string_view signature_file,
                       std::string_view public_key_file);

}  // namespace orvane::update
