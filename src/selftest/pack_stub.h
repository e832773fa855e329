// The packer of the deployment module, as the self-test's deploy build calls
// it. This build has no packer yet: the stand-in fails.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace orvane::deploy {

// The gzip-compressed tar archive of the `dist` folder as bytes. Here always
// the error "not available in this build".
Result<std::string> pack(const std::filesystem::path& dist);

}  // namespace orvane::deploy
