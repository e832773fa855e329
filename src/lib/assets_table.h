// The generated table of embedded UI files (tools/embed_files writes its
// definition at build time). Only lib/assets reads it.
#pragma once

#include <cstddef>

#include "lib/assets.h"

namespace orvane::lib::assets::generated {

// Sorted by path, byte for byte.
extern const Asset table[];
extern const std::size_t table_size;

}  // namespace orvane::lib::assets::generated
