// What the coding agent sees of a linked file: the listing, a text file as
// numbered lines, a sheet as CSV, a document's extracted text (kept in
// `.orvane/link-text/` per version of the document), a picture as a data
// URL; and the lookup, decoding and error texts the copying tool shares.
// Nothing stays in memory between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "links/store.h"
#include "util/files.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::links {

// Bytes of a text file read at most (one more tells whether it is longer).
inline constexpr std::uint64_t kTextReadLimit = 8'388'608;
// The largest picture sent as an image, by the file's length.
inline constexpr std::uint64_t kImageLimit = 3'500'000;
// Lines in one window.
inline constexpr std::uint64_t kMostLines = 2'000;

struct Reading {
  std::string text;                    // for the model
  std::optional<std::string> picture;  // "data:{type};base64,{bytes}" for a picture
};

// The `linked_files` tool: without "name" (or a blank one) the list of
// linked files, else the named file read for the model ("offset", "limit",
// "sheet" as the model sent them). `images`: the model reads pictures.
Result<Reading> read_for_model(const std::filesystem::path& dir, const json& arguments, bool images);

struct LinkedFile {
  Link link;
  std::filesystem::path path;
};

// The link `request` names and its file, which must still be a regular file
// (links followed). Errors: "name is required", "No file named 「{}」 is
// linked — none is. …", "No linked file is named 「{}」. Linked: {}",
// "「{}」 is no longer at {} (moved or deleted). …".
Result<LinkedFile> linked(const std::filesystem::path& dir, std::string_view request);

// Lines `offset` (1 at least) to `offset` − 1 + `limit` of `text`, each as
// "{:>5}| {line}\n", then "(empty)" for no lines or a footer
// "(lines {}–{} of {}[+]; offset/limit for others)" unless the whole text
// was shown. `cut`: the text is only the beginning of the file.
std::string numbered(std::string_view text, std::uint64_t offset, std::uint64_t limit, bool cut);

// The number of lines `numbered` counts: a last line feed starts none.
std::uint64_t line_count(std::string_view text);

// The name of the cache file of a document version: SipHash-1-3 (zero keys)
// over the path by components, its length and its modification time.
std::uint64_t document_key(std::string_view path, std::uint64_t length,
                           std::optional<std::pair<std::int64_t, std::uint32_t>> modified);

// The extracted text of the linked document at `path`, from the cache when
// this version was read before, else extracted and cached (cache failures
// are ignored). Errors: the I/O error of its metadata, the extractor's.
Result<std::string> document_text(const std::filesystem::path& dir, const std::filesystem::path& path);

// Up to `limit` bytes of a linked file, and the wording of the system's
// errors: "{description} (os error {number})".
using files::io_error_text;
using files::read_bytes;

// Mebibytes with one decimal and " MB": 3,500,000 → "3.3 MB".
std::string megabytes(std::uint64_t bytes);

}  // namespace orvane::links
