/*
 * Fails without looking at the folder, so callers must handle the error.
 */
#include "selftest/pack_stub.h"

namespace orvane::deploy {

Result<std::string> pack(const std::filesystem::path&) { return fail("not available in this build"); }

}  // namespace orvane::deploy
