#include "template/template.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "template/patches.h"
#include "template/starter_files.h"
#include "template/title.h"
#include "util/files.h"
#include "util/inside.h"
#include "util/text.h"

namespace orvane::template_ {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view page_frame = "src/components/Page.tsx";

// The starter's texts are a few KiB: a longer file is left as it is, never
// patched from a part of it.
constexpr std::size_t kTextBytes = 8u << 20;

// Replaces whatever is at `relative` (a file, a link, a pipe) with a file
// holding `text`, never writing through it, making the folders on the way
// when `make_parents`; all of it below the activity folder, so a folder on
// the way that is a link leading out (`server` -> a folder elsewhere) is
// refused.
Status write_text(const inside::Folder& folder, const fs::path& relative, std::string_view text,
                  bool make_parents) {
  auto written = inside::replace(folder, relative, text, {.make_parents = make_parents});
  if (written) return {};
  // Named by the whole path, as the module's other errors are.
  std::string error = std::move(written).error();
  const std::string named = relative.string();
  if (const auto at = error.find(named + ":"); at != std::string::npos) {
    error.replace(at, named.size(), (folder.path / relative).string());
  }
  return fail(std::move(error));
}

bool valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, minimum = 0x10000;
    else return false;
    if (at + length > bytes.size()) return false;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

// The file's text, or nothing when it cannot be read (missing, a link
// leading out, a folder, a pipe), is longer than kTextBytes or is not UTF-8.
std::optional<std::string> read_text(const inside::Folder& folder, const fs::path& relative) {
  auto text = inside::read(folder, relative, kTextBytes);
  if (!text || !*text || !valid_utf8(**text)) return std::nullopt;
  return std::move(**text);
}

// Whether a regular file stands at `relative`. A name that cannot be opened
// for another reason than absence (no permission, an I/O error) is an
// error: the refresh writes on absence and must not replace it.
Result<bool> is_plain_file(const inside::Folder& folder, const fs::path& relative) {
  const inside::Kind kind = TRY(inside::kind_of(folder, relative));
  return kind == inside::Kind::file;
}

// Bytes that are not UTF-8 become U+FFFD, so that odd names still compare as text.
std::string name_text(const std::string& bytes) {
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80) out += c;
    else out += "\xEF\xBF\xBD";
  }
  return out;
}

}  // namespace

bool is_ignorable(std::string_view name) {
  static constexpr std::string_view ignorable[] = {".git",      ".venv",       ".orvane",     ".DS_Store",
                                                   "Thumbs.db", ".gitignore",  "desktop.ini", "node_modules"};
  if (name.starts_with("old-files-")) return true;
  return std::find(std::begin(ignorable), std::end(ignorable), name) != std::end(ignorable);
}

Status write_starter(const fs::path& folder, std::string_view title) {
  TRY_STATUS(files::make_dirs(folder));
  return write_starter(TRY(inside::open(folder)), title);
}

Status write_starter(const inside::Folder& folder, std::string_view title) {
  const TitleForms forms = title_forms(title);
  for (const StarterFile& file : starter_files()) {
    TRY_STATUS(write_text(folder, std::string(file.path), fill_title(file.text, forms), true));
  }
  return {};
}

Result<bool> bootstrap(const fs::path& folder, std::string_view title) {
  auto opened = inside::open(folder);
  if (!opened) return fail("list " + opened.error());
  return bootstrap(*opened, title);
}

Result<bool> bootstrap(const inside::Folder& folder, std::string_view title) {
  auto names = inside::read_names(folder.fd.get(), folder.path);
  if (!names) return fail("list " + names.error());
  for (const std::string& name : *names) {
    if (!is_ignorable(name_text(name))) return false;
  }
  TRY_STATUS(write_starter(folder, title));
  return true;
}

Result<std::vector<std::string>> refresh_owned(const fs::path& folder) {
  return refresh_owned(TRY(inside::open(folder)));
}

Result<std::vector<std::string>> refresh_owned(const inside::Folder& opened) {
  std::vector<std::string> changed;
  if (!TRY(is_plain_file(opened, std::string(marker_file)))) return changed;

  for (const StarterFile& file : starter_files()) {
    if (std::find(std::begin(owned_files), std::end(owned_files), file.path) == std::end(owned_files)) continue;
    const fs::path path(std::string(file.path));
    const auto current = read_text(opened, path);
    if (current && *current == file.text) continue;
    TRY_STATUS(write_text(opened, path, file.text, true));
    changed.emplace_back(file.path);
  }

  const fs::path frame(std::string{page_frame});
  if (!TRY(is_plain_file(opened, frame))) {
    const auto entry = std::find_if(starter_files().begin(), starter_files().end(),
                                    [](const StarterFile& file) { return file.path == page_frame; });
    TRY_STATUS(write_text(opened, frame, entry->text, false));
    changed.emplace_back(page_frame);
  }

  for (const StarterPatch& patch : starter_patches()) {
    const fs::path path(std::string(patch.path));
    auto text = read_text(opened, path);
    if (!text) continue;
    if (text->find(patch.old_text) == std::string::npos || text->find(patch.new_text) != std::string::npos) continue;
    *text = orvane::text::replace(*text, patch.old_text, patch.new_text);
    TRY_STATUS(write_text(opened, path, *text, false));
    changed.emplace_back(patch.path);
  }
  return changed;
}

}  // namespace orvane::template_
