// The one table of media types by file name extension: how the embedded page,
// the preview server and a picture handed to the model are labelled.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::mime {

// The extension of the last name in `path`: what follows its last "." unless
// that dot is the name's first character (".env" has none); "" without one.
// As written, not lower-cased.
std::string_view extension_of(std::string_view path);

// The media type of `extension` (without the dot, compared without regard to
// ASCII case): "text/html", "image/png", …; nullopt when the table has none.
std::optional<std::string_view> of_extension(std::string_view extension);

// The same as a local server sends it: the text types with
// "; charset=utf-8" ("text/html; charset=utf-8"), the others as they are.
std::optional<std::string_view> served_of_extension(std::string_view extension);

}  // namespace orvane::mime
