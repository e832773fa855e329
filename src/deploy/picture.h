// The thumbnail the page hands over: a data URL of a PNG, JPEG or WebP image.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::deploy {

struct Picture {
  std::string bytes;
  std::string content_type;  // "image/png", "image/jpeg" or "image/webp"
};

// The picture of "data:{type};base64,{payload}", or nothing: the prefix
// "data:" in exactly this case, then the first ";base64,", the type exactly
// one of the three (no parameters), the payload standard base64 with
// canonical "=" padding and zero trailing bits. An empty payload is an empty
// picture. Never fails loudly: a refused text is simply no picture.
std::optional<Picture> picture(std::string_view data_url);

}  // namespace orvane::deploy
