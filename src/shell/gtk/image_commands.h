// Images the page makes through the shell ("plugin:image|…"), kept as
// resources: straight RGBA pixels, row after row.
#pragma once

#include <string>

#include "shell/gtk/resources.h"

namespace orvane::shell::gtk {

struct Image : Resource {
  int width = 0;
  int height = 0;
  std::string rgba;  // width * height * 4 bytes
};

// The largest image kept: 4096 × 4096 pixels, and at most 32 MiB of encoded
// bytes read to make one.
inline constexpr long kMostImagePixels = 4096L * 4096L;
inline constexpr std::size_t kMostImageBytes = 32u << 20;

// Decodes a PNG, JPEG, GIF or any other format the system's image loaders
// read. Errors: "unreadable image: {cause}", "image too large ({w} × {h})".
Result<Image> decode_image(std::string_view bytes);

}  // namespace orvane::shell::gtk
