// The UI's files, compiled into the program brotli-compressed; a small file
// is decoded at its first request and its bytes kept for later ones, a large
// one decoded at each. Paths are the file's path below the UI build's output
// folder with a leading "/"; a path given without it is looked up with it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::lib::assets {

struct Asset {
  std::string_view path;        // "/index.html", "/assets/index-….js"
  std::string_view compressed;  // brotli
};

// Every embedded file, sorted by path.
std::span<const Asset> all();

// The entry whose path is exactly `path` (after adding a missing leading
// "/"), or nullptr. Case and every byte count.
const Asset* find(std::string_view path);

// The file's contents, decoded. Errors: "no embedded file {path}",
// "decode {path}: corrupt data".
Result<std::string> read(std::string_view path);

// Decodes one entry.
Result<std::string> decode(const Asset& asset);

// Files up to this many bytes, decoded, are kept once decoded.
inline constexpr std::size_t kKeptLargest = 256 * 1024;

// The decoded bytes of the embedded file at `path` (looked up as `find`
// does), to serve. A file of up to kKeptLargest bytes is decoded at the first
// call and kept until the process ends: every call answers the same bytes.
// A larger one (the terminal's font, the chat's and the terminal's libraries,
// each asked for once per page load) is decoded at each call and freed when
// its last holder lets go, so that a megabyte and more does not stay in
// memory for a request that does not come again. Safe from any thread but
// the event loop's: a first decode can take longer than a frame, so there it
// breaks the thread rule (util/main_thread.h: the program ends). Errors:
// those of `read`.
Result<std::shared_ptr<const std::string>> served(std::string_view path);

// A content type for the file, by its extension; "application/octet-stream"
// for an extension not known.
std::string_view content_type(std::string_view path);

}  // namespace orvane::lib::assets
