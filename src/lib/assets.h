// The UI's files, compiled into the program brotli-compressed; each file is
// decoded at its first request and its bytes kept for later ones. Paths are the file's path below the UI build's output folder
// with a leading "/"; a path given without it is looked up with it.
#pragma once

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

// The decoded bytes of the embedded file at `path` (looked up as `find`
// does), decoded at the first call and kept until the process ends, so the
// view points into them for as long as it likes. Safe from any thread.
// Errors: those of `read`.
Result<std::string_view> kept(std::string_view path);

// A content type for the file, by its extension; "application/octet-stream"
// for an extension not known.
std::string_view content_type(std::string_view path);

}  // namespace orvane::lib::assets
