// The platform of a build without the WebKitGTK layer: none.
#include "shell/shell.h"

namespace orvane::shell {

std::shared_ptr<Platform> make_platform_shell() { return nullptr; }

}  // namespace orvane::shell
