// The shell's own commands that the embedded page is granted and that need
// nothing of the window: the application's facts ("plugin:app|…") and path
// arithmetic on text ("plugin:path|…"). The window, web-view, image, menu
// and tray commands and the named folders act on the platform's own objects
// and settings: the GTK layer answers those.
#pragma once

#include <optional>
#include <string_view>

#include "shell/records.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::shell {

// The text in field `field` of a shell command's arguments. Error: "{name}:
// missing text field `{field}`".
Result<std::string> text_field(std::string_view name, const json& args, const char* field);

// The answer of shell command `name` ("plugin:path|join") to `args`, or
// nothing when it is not one of these. `shell_version` is the web engine's
// version text. Errors: "{name}: missing text field `path`" and the like.
std::optional<Result<json>> answer_shell_command(std::string_view name, const json& args,
                                                 const AppContext& context, std::string_view shell_version);

}  // namespace orvane::shell
