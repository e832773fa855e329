/*
 * Labels files by media type from one constant table scanned row by row. The path helper cuts out
 * an extension, and the two lookups share one search and differ only in the column they answer.
 * Those answers are views of string literals, so they stay valid for the whole run, while the
 * extension is a view into the caller's own path.
 */
#include "util/mime.h"

#include "util/text.h"

namespace orvane::mime {
namespace {

struct Entry {
  std::string_view extension;  // lower case
  std::string_view type;
  std::string_view served;     // with the charset of a text type
};

// Rows need lower-case extensions without the dot: find lowers only what it is asked for, so a row
// "PNG" would never match. Were an extension listed twice, the first row would win.
constexpr Entry kTable[] = {
    {"htm", "text/html", "text/html; charset=utf-8"},
    {"html", "text/html", "text/html; charset=utf-8"},
    {"js", "text/javascript", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript", "text/javascript; charset=utf-8"},
    {"cjs", "text/javascript", "text/javascript; charset=utf-8"},
    {"css", "text/css", "text/css; charset=utf-8"},
    {"json", "application/json", "application/json; charset=utf-8"},
    {"map", "application/json", "application/json; charset=utf-8"},
    {"webmanifest", "application/manifest+json", "application/manifest+json; charset=utf-8"},
    {"txt", "text/plain", "text/plain; charset=utf-8"},
    {"md", "text/plain", "text/plain; charset=utf-8"},
    {"py", "text/plain", "text/plain; charset=utf-8"},
    {"ts", "text/plain", "text/plain; charset=utf-8"},
    {"tsx", "text/plain", "text/plain; charset=utf-8"},
    {"jsx", "text/plain", "text/plain; charset=utf-8"},
    {"csv", "text/csv", "text/csv; charset=utf-8"},
    {"xml", "application/xml", "application/xml; charset=utf-8"},
    {"svg", "image/svg+xml", "image/svg+xml"},
    {"png", "image/png", "image/png"},
    {"jpg", "image/jpeg", "image/jpeg"},
    {"jpeg", "image/jpeg", "image/jpeg"},
    {"gif", "image/gif", "image/gif"},
    {"webp", "image/webp", "image/webp"},
    {"avif", "image/avif", "image/avif"},
    {"ico", "image/x-icon", "image/x-icon"},
    {"bmp", "image/bmp", "image/bmp"},
    {"pdf", "application/pdf", "application/pdf"},
    {"mp3", "audio/mpeg", "audio/mpeg"},
    {"wav", "audio/wav", "audio/wav"},
    {"ogg", "audio/ogg", "audio/ogg"},
    {"mp4", "video/mp4", "video/mp4"},
    {"webm", "video/webm", "video/webm"},
    {"ttf", "font/ttf", "font/ttf"},
    {"otf", "font/otf", "font/otf"},
    {"woff", "font/woff", "font/woff"},
    {"woff2", "font/woff2", "font/woff2"},
    {"wasm", "application/wasm", "application/wasm"},
};

// The pointer leads into the static table, so it outlives the call; an empty extension matches no
// row and gives null.
const Entry* find(std::string_view extension) {
  const std::string lower = text::ascii_lower(extension);
  for (const Entry& entry : kTable) {
    if (entry.extension == lower) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Folders are cut off first, so a dot in one is not taken for the name's: "v1.2/README" has no
  // extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // "a.tar.gz" gives "gz"; for "notes." the start equals the length, which substr accepts, giving
  // an empty view.
  return name.substr(dot + 1);
}

std::optional<std::string_view> of_extension(std::string_view extension) {
  if (const Entry* entry = find(extension)) return entry->type;
  return std::nullopt;
}

std::optional<std::string_view> served_of_extension(std::string_view extension) {
  if (const Entry* entry = find(extension)) return entry->served;
  return std::nullopt;
}

}  // namespace orvane::mime
