/*
 * Answers a request about linked files: read_for_model lists them when no name is given, else
 * looks the link up with linked, settles kind, size and line window, and hands over to one reader
 * per kind. Text, sheets and documents all end in numbered, which cuts out the window, while a
 * picture goes out as a data URL. Extracted document text is kept on disk under a key made from
 * path, length and modification time, so a changed document gets a new entry. Nothing is held in
 * memory between calls.
 */
#include "links/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "links/decode.h"
#include "links/document_reader.h"
#include "links/kinds.h"
#include "links/sheet.h"
#include "runtime/own_folder.h"
#include "util/base64.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/inside.h"
#include "util/mime.h"
#include "util/siphash.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::links {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListHead =
    "Files the student linked from their computer (outside this folder \u2014 read one with linked_files and its name; "
    "copy one in with copy_linked_file when the app needs it):";
constexpr std::string_view kNoLinks =
    "The student hasn't linked any files from their computer. They can with 가져오기 › 내 컴퓨터의 파일 (or by "
    "dropping files on the chat).";

// The metadata of `path`, links followed.
std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool is_regular_file(const fs::path& path) {
  auto info = stat_of(path);
  return info && S_ISREG(info->st_mode);
}

Result<std::string> listing_text(const fs::path& dir) {
  const std::vector<Link> links = TRY(load(dir));
  if (links.empty()) return std::string(kNoLinks);
  std::string out = std::string(kListHead) + "\n";
  for (const Link& link : links) {
    auto info = stat_of(link.path);
    // This check comes before kind_of, which may open the file: opening a FIFO that has no writer
    // would block the listing. A missing file still gets a line, so its name stays known.
    if (!info || !S_ISREG(info->st_mode)) {
      out += fmt::format("- {} \u2014 MISSING: no longer at {} (moved or deleted); the student can link it again\n",
                         link.name, link.path);
      continue;
    }
    out += fmt::format("- {} \u2014 {}, {}\n", link.name, kind_text(kind_of(link.path), link.name),
                       size_text(static_cast<std::uint64_t>(info->st_size)));
  }
  return out;
}

// The pictures handed to the model are of these kinds; anything else is sent
// as PNG.
std::string_view media_type(std::string_view ext) {
  static constexpr std::string_view kPictures[] = {"png", "jpg", "jpeg", "gif", "webp"};
  // The extension comes from the link's name, while the kind was decided from the path, so an
  // extension outside this list can arrive here.
  if (std::ranges::find(kPictures, ext) == std::end(kPictures)) return "image/png";
  return mime::of_extension(ext).value_or("image/png");
}

Result<Reading> read_text(const LinkedFile& file, std::uint64_t size, std::uint64_t offset, std::uint64_t window) {
  std::string bytes = TRY(read_bytes(file.path, kTextReadLimit + 1));
  // The extra byte asked for above separates a file of exactly the limit, which is whole, from a
  // longer one. It is dropped again before decoding.
  const bool cut = bytes.size() > kTextReadLimit;
  if (cut) bytes.resize(kTextReadLimit);
  Decoded decoded = decode(bytes);
  std::string head = fmt::format("「{}」 \u2014 {}, {}", file.link.name, kind_text(Kind::text, file.link.name),
                                 size_text(size));
  if (decoded.encoding) head += fmt::format(", in {} (copy_linked_file makes it UTF-8)", *decoded.encoding);
  if (cut) head += ", only its first " + megabytes(kTextReadLimit) + " read";
  return Reading{head + ":\n" + numbered(decoded.text, offset, window, cut), std::nullopt};
}

Result<Reading> read_sheet(const LinkedFile& file, std::uint64_t size, std::uint64_t offset, std::uint64_t window,
                           const std::optional<std::string>& sheet_name) {
  Sheet sheet = TRY(open_sheet(file.path, sheet_name));
  std::string note;
  if (sheet.names.size() > 1) note = " Its sheets: " + quoted(sheet.names) + " (sheet: to read another).";
  // Offset and limit count lines of this CSV text, while the heading gives the number of sheet
  // rows.
  const std::string csv = sheet_csv(sheet.rows);
  return Reading{fmt::format("「{}」 \u2014 spreadsheet, {}.{} Sheet 「{}」 as CSV ({} rows):\n{}", file.link.name,
                             size_text(size), note, sheet.name, sheet.rows.size(), numbered(csv, offset, window, false)),
                 std::nullopt};
}

Result<Reading> read_document(const fs::path& dir, const LinkedFile& file, Kind kind, std::uint64_t size,
                              std::uint64_t offset, std::uint64_t window) {
  auto text = document_text(dir, file.path);
  if (!text) return fail(fmt::format("「{}」: {}", file.link.name, text.error()));
  return Reading{fmt::format("「{}」 \u2014 {}, {}; its text (layout and pictures left out):\n{}", file.link.name,
                             kind_text(kind, file.link.name), size_text(size), numbered(*text, offset, window, false)),
                 std::nullopt};
}

Result<Reading> read_image(const LinkedFile& file, std::uint64_t size, bool images) {
  const std::string& name = file.link.name;
  if (!images) {
    return fail(fmt::format("「{}」 is an image, and this model reads no images. Copy it in with copy_linked_file if "
                            "the app should show it.",
                            name));
  }
  // Tested on the length from the metadata, before the file is read, so an oversized picture isn't
  // loaded just to be refused.
  if (size > kImageLimit) {
    return fail(fmt::format("「{}」 is too large to look at ({}, at most {}). It can still be copied in with "
                            "copy_linked_file; for you to see it, the student can link a smaller version.",
                            name, megabytes(size), megabytes(kImageLimit)));
  }
  const std::string ext = ext_of(name);
  const std::string bytes = TRY(read_bytes(file.path, UINT64_MAX));
  Reading reading;
  // Base64 turns every 3 bytes into 4 characters, so a picture at the limit of 3,500,000 bytes
  // becomes 4,666,668 characters.
  reading.picture = fmt::format("data:{};base64,{}", media_type(ext), base64::encode(bytes));
  reading.text = fmt::format("「{}」 ({}, {}) follows as a picture.", name, to_upper(ext), size_text(size));
  return reading;
}

}  // namespace

std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

Result<LinkedFile> linked(const fs::path& dir, std::string_view request) {
  if (text::is_blank(request)) return fail("name is required");
  const std::vector<Link> links = TRY(load(dir));
  // The lookup uses the trimmed name, but the error texts below quote the request as it came.
  auto found = find(links, text::trim(request));
  if (!found) {
    if (links.empty()) {
      return fail(fmt::format("No file named 「{}」 is linked \u2014 none is. The student links files with 가져오기 › "
                              "내 컴퓨터의 파일.",
                              request));
    }
    std::string names;
    for (const Link& link : links) {
      if (!names.empty()) names += ", ";
      names += link.name;
    }
    return fail(fmt::format("No linked file is named 「{}」. Linked: {}", request, names));
  }
  if (!is_regular_file(found->path)) {
    return fail(fmt::format("「{}」 is no longer at {} (moved or deleted). Ask the student to link it again with 가져오기.",
                            found->name, found->path));
  }
  // Copied before the link is moved from: the initializers run left to right, so taking the path
  // out of the moved link would come too late.
  fs::path path = found->path;
  return LinkedFile{std::move(*found), std::move(path)};
}

std::uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // "a\nb" has one break and an unfinished last line, so 2; "a\nb\n" has two breaks and also gives
  // 2.
  return text.ends_with('\n') ? breaks : breaks + 1;
}

std::string numbered(std::string_view text, std::uint64_t offset, std::uint64_t limit, bool cut) {
  const std::uint64_t total = line_count(text);
  const std::uint64_t first = std::max<std::uint64_t>(offset, 1);
  // first − 1 + limit, saturated: an offset near 2^64 must not wrap round.
  const std::uint64_t reach = limit > UINT64_MAX - (first - 1) ? UINT64_MAX : first - 1 + limit;
  const std::uint64_t last = std::min(total, reach);
  std::string out;
  std::uint64_t number = 1;
  std::size_t start = 0;
  // Walks from the first line even for a late window, since line numbers are known only by
  // counting breaks. It stops after the last line wanted.
  while (number <= last && start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A carriage return goes only when it is part of a CRLF; one at the very end of a text without
    // a final line feed is kept.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (number >= first) out += fmt::format("{:>5}| {}\n", number, line);
    if (end == std::string_view::npos) break;
    start = end + 1;
    ++number;
  }
  // The plus sign marks a total counted over the beginning of a file, so the true number may be
  // higher. Such a text gets the footer even when every line held was shown.
  const std::string total_words = std::to_string(total) + (cut ? "+" : "");
  if (total == 0) {
    out += "(empty)\n";
  } else if (cut || first != 1 || last != total) {
    out += fmt::format("(lines {}\u2013{} of {}; offset/limit for others)\n", first, last, total_words);
  }
  return out;
}

std::uint64_t document_key(std::string_view path, std::uint64_t length,
                           std::optional<std::pair<std::int64_t, std::uint32_t>> modified) {
  SipHasher13 hasher;
  std::uint64_t mix = 0;
  auto feed = [&](std::string_view component) {
    hasher.write(component);
    mix += component.size();
    // Rotates right by two bits after adding the length, so the component borders enter the key
    // although slashes aren't hashed. "a/b" ends with mix 0x5000000000000000, "ab" with
    // 0x8000000000000000. Changing any step here changes the keys, and cached texts would no
    // longer be found.
    mix = (mix >> 2) | (mix << 62);
  };
  std::size_t start = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path[at] != '/') continue;
    // An empty component is skipped, so "a//b" and "a/b" get the same key.
    if (at > start) feed(path.substr(start, at - start));
    start = at + 1;
    const std::string_view rest = path.substr(start);
    // Steps over a "." component after a slash: in "/a/./b" the next slash then finds nothing to
    // feed, and the key equals that of "/a/b". A ".." is fed like any other name, and a "." at the
    // very front is kept.
    if (rest == "." || rest.starts_with("./")) ++start;
  }
  if (start < path.size()) feed(path.substr(start));
  hasher.write_u64_le(mix);
  hasher.write_u64_le(length);
  if (modified) {
    // The leading 1 or 0 records whether a time follows, so a missing time isn't hashed like a
    // time of zero.
    hasher.write_u64_le(1);
    hasher.write_u64_le(static_cast<std::uint64_t>(modified->first));
    hasher.write_u32_le(modified->second);
  } else {
    hasher.write_u64_le(0);
  }
  return hasher.finish();
}

namespace {

// A cached text, never read through a link at its name; nothing when it is
// missing, not a regular file, longer than any text the reader gives (not
// one of ours: the document is read again, and its text replaces it) or not
// valid UTF-8.
std::optional<std::string> cached_text(const inside::Folder& folder, const std::string& name) {
  const int raw = inside::open_file(folder, name, O_RDONLY);
  if (raw < 0) return std::nullopt;
  auto kept = inside::read_opened(Fd(raw), folder.path / name, kDocumentTextLimit);
  // A damaged entry counts as a miss, so the caller extracts the text again instead of passing on
  // invalid UTF-8.
  if (!kept || !utf8::is_valid(*kept)) return std::nullopt;
  return std::move(*kept);
}

}  // namespace

Result<std::string> document_text(const fs::path& dir, const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(io_error_text(errno));
  std::int64_t seconds = info.st_mtim.tv_sec;
  std::int64_t nanoseconds = info.st_mtim.tv_nsec;
  // Brings the fraction into the range from 0 up to a second, so the cast to unsigned below can't
  // wrap: 5 s and -1 ns become 4 s and 999,999,999 ns.
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1'000'000'000;
  }
  // The key is taken before extraction, from the metadata seen at the start. A new length or
  // modification time leads to another file name, and the entry of the earlier version is not
  // removed here.
  const std::uint64_t key = document_key(path.native(), static_cast<std::uint64_t>(info.st_size),
                                         std::pair{seconds, static_cast<std::uint32_t>(nanoseconds)});
  // The cache lives in the activity's own folder, reached without following
  // a link: a linked `.orvane/link-text` neither feeds text in nor receives
  // it, and the document is then extracted each time.
  const std::string name = fmt::format("{:016x}.txt", key);
  // An error and an empty answer are both treated as a miss, so trouble with the cache costs time
  // but doesn't fail the read.
  if (auto folder = runtime::existing_own_folder(dir, "link-text"); folder && *folder) {
    if (auto kept = cached_text(**folder, name)) return std::move(*kept);
  }
  std::string text = TRY(extract_text(path));
  // The process id in the temporary name keeps two processes that store the same document from
  // writing to one temporary file. The result is ignored because the text is already in hand.
  if (auto folder = runtime::own_folder(dir, "link-text")) {
    (void)runtime::replace_own_file(*folder, name, fmt::format("{}.{}.tmp", name, ::getpid()), text);
  }
  return text;
}

Result<Reading> read_for_model(const fs::path& dir, const json& arguments, bool images) {
  const std::optional<std::string> given = string_field(arguments, "name");
  const std::string name(given ? text::trim(*given) : std::string_view());
  // A missing name and one made of blanks both lead to the listing, so linked isn't asked with an
  // empty name from here.
  if (name.empty()) return Reading{TRY(listing_text(dir)), std::nullopt};
  const std::optional<std::uint64_t> offset = uint_field(arguments, "offset");
  const std::optional<std::uint64_t> limit = uint_field(arguments, "limit");
  const std::optional<std::string> sheet = string_field(arguments, "sheet");

  const LinkedFile file = TRY(linked(dir, name));
  auto info = stat_of(file.path);
  // The file can vanish between the check in linked and this call. The size is then 0, and the
  // reader chosen below meets the missing file itself.
  const std::uint64_t size = info ? static_cast<std::uint64_t>(info->st_size) : 0;
  const Kind kind = kind_of(file.path);
  std::uint64_t window = 0;
  if (limit) {
    // A limit of 0 becomes 1 and 5,000 becomes 2,000. Without a limit, tables get a smaller window
    // than other text.
    window = std::clamp<std::uint64_t>(*limit, 1, kMostLines);
  } else {
    const std::string ext = ext_of(file.link.name);
    window = kind == Kind::sheet || ext == "csv" || ext == "tsv" ? 100 : 400;
  }
  const std::uint64_t first = offset.value_or(1);

  switch (kind) {
    case Kind::text: return read_text(file, size, first, window);
    case Kind::sheet: return read_sheet(file, size, first, window, sheet);
    case Kind::document: return read_document(dir, file, kind, size, first, window);
    case Kind::image: return read_image(file, size, images);
    // Leaves the switch for the refusal below, which is the only way there for a known kind.
    case Kind::binary: break;
  }
  return fail(fmt::format(
      "「{}」 is a {} \u2014 it can't be read here. If the app should show or offer the file itself, copy it in with "
      "copy_linked_file (src/assets/ to import it in a page). If you need what it says, ask the student to save it "
      "as .docx, .hwpx, PDF or .csv (an old .doc / .ppt: save as .docx / .pptx) and link that.",
      file.link.name, kind_text(kind, file.link.name)));
}

}  // namespace orvane::links
