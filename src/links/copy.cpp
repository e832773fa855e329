/*
 * Copies one linked file into the activity folder, converting it on the way. copy_in finds the
 * link, checks the size, settles the target path, and only then lets convert choose a converter
 * from the file's kind and the target's extension. A converter returns the whole content in memory
 * with a short summary, so a refused conversion ends the copy before copy_in makes folders or
 * writes the target. The last steps run in a fixed order: open the root, make the folders, take
 * the snapshot, write.
 */
#include "links/copy.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "activity/paths.h"
#include "activity/snapshot.h"
#include "links/decode.h"
#include "links/delimited.h"
#include "links/kinds.h"
#include "links/read.h"
#include "links/sheet.h"
#include "util/inside.h"
#include "util/text.h"

namespace orvane::links {
// A file copied in fits the undo copy of a later copy over it.
static_assert(kCopyLimit <= activity::kLargestBackup);

namespace {

namespace fs = std::filesystem;

// What a converter hands back: the exact bytes to write, and the words shown in parentheses in
// copy_in's answer.
struct Converted {
  std::string content;
  std::string summary;
};

// The separator depends on `out` being non-empty, so an empty first word would get none; the keys
// from header_keys are never empty.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

bool is_csv_or_json(std::string_view ext) { return ext == "csv" || ext == "json"; }

// The delimiter is judged on the decoded text, not the raw bytes, because in UTF-16 each character
// takes at least two bytes.
Result<Converted> delimited_to_json(const fs::path& path) {
  const Decoded decoded = decode(TRY(read_bytes(path)));
  TextRows rows = parse_csv(decoded.text, delimiter(decoded.text));
  std::vector<std::string> header;
  // The header leaves `rows` before typed_rows sees them; a heading such as "price" would
  // otherwise turn its number column into text. It also makes rows.size() the count of data rows.
  // An empty file keeps an empty header and becomes an empty array.
  if (!rows.empty()) {
    header = std::move(rows.front());
    rows.erase(rows.begin());
  }
  std::string summary = fmt::format(
      "as JSON: {} rows keyed by its header ({}); columns of plain numbers as numbers, the rest as text{}", rows.size(),
      joined(header_keys(header)), decoded.encoding ? ", from " + *decoded.encoding : std::string());
  return Converted{rows_json(typed_rows(rows), header), std::move(summary)};
}

Result<Converted> text_to_utf8(const fs::path& path) {
  Decoded decoded = decode(TRY(read_bytes(path)));
  const std::uint64_t lines = line_count(decoded.text);
  // Built before the text is moved out in the return below.
  std::string summary = decoded.encoding ? fmt::format("{} lines, converted from {} to UTF-8", lines, *decoded.encoding)
                                         : fmt::format("{} lines", lines);
  return Converted{std::move(decoded.text), std::move(summary)};
}

Result<Converted> sheet_to(const fs::path& path, const std::optional<std::string>& sheet_name, bool as_json) {
  Sheet sheet = TRY(open_sheet(path, sheet_name));
  if (!as_json) {
    // The CSV count includes the header and blank rows, unlike the JSON count: a header, two
    // filled rows and one blank row are 4 rows here and 2 there.
    return Converted{sheet_csv(sheet.rows), fmt::format("sheet 「{}」 as CSV, {} rows", sheet.name, sheet.rows.size())};
  }
  std::vector<std::string> header;
  ValueRows data;
  for (std::size_t index = 0; index < sheet.rows.size(); ++index) {
    const auto& row = sheet.rows[index];
    // The first row is the header whatever it holds, so it is taken before the blank-row test.
    if (index == 0) {
      for (const Cell& cell : row) header.push_back(cell_text(cell));
      continue;
    }
    // A row without cells also passes all_of and is skipped.
    if (std::all_of(row.begin(), row.end(), [](const Cell& cell) { return cell.is_empty(); })) continue;
    std::vector<json> values;
    values.reserve(row.size());
    // Cells are converted one by one, with no column-wide decision as typed_rows makes for
    // delimited text, where all values start as strings.
    for (const Cell& cell : row) values.push_back(cell_json(cell));
    data.push_back(std::move(values));
  }
  std::string summary =
      fmt::format("sheet 「{}」 as JSON: {} rows keyed by its header ({})", sheet.name, data.size(), joined(header_keys(header)));
  return Converted{rows_json(data, header), std::move(summary)};
}

// `size` only feeds the summary; it was measured by copy_in before this read.
Result<Converted> plain_copy(const fs::path& path, std::uint64_t size) {
  return Converted{TRY(read_bytes(path)), size_text(size)};
}

// The content and summary for the target's extension, or the refusal.
Result<Converted> convert(const fs::path& dir, const LinkedFile& file, std::uint64_t size, std::string_view target_ext,
                          const std::optional<std::string>& sheet) {
  const std::string& name = file.link.name;
  const std::string name_ext = ext_of(name);
  const Kind kind = kind_of(file.path);
  switch (kind) {
    case Kind::text:
      // The kind comes from the file, but the choice of rows over plain text comes from the linked
      // name's extension. Other text sent to a .json target is only brought to UTF-8, not parsed.
      if (target_ext == "json" && (name_ext == "csv" || name_ext == "tsv" || name_ext == "txt"))
        return delimited_to_json(file.path);
      return text_to_utf8(file.path);
    case Kind::sheet:
      if (target_ext == "csv") return sheet_to(file.path, sheet, false);
      if (target_ext == "json") return sheet_to(file.path, sheet, true);
      // Tested after csv and json, so a sheet linked under one of those extensions is still
      // converted, not copied.
      if (target_ext == name_ext) return plain_copy(file.path, size);
      return fail(fmt::format("A spreadsheet goes in as .csv or .json (one sheet: `sheet`, else the first), or as it is "
                              "under its own extension \u2014 e.g. to: data/{}.json",
                              split_ext(name).first));
    case Kind::document:
      if (target_ext == "md" || target_ext == "txt") {
        auto text = document_text(dir, file.path);
        // The error is caught here instead of passed on by TRY, so that the message can name the
        // file.
        if (!text) return fail(fmt::format("「{}」: {}", name, text.error()));
        const std::uint64_t lines = line_count(*text);
        return Converted{std::move(*text), fmt::format("its text, {} lines", lines)};
      }
      // Refused because the document's raw bytes under a data extension would not be CSV or JSON.
      if (is_csv_or_json(target_ext)) {
        return fail(fmt::format("「{}」 is a document: read it with linked_files, then write the data the app needs (e.g. "
                                "data/questions.json) yourself with write_file.",
                                name));
      }
      return plain_copy(file.path, size);
    case Kind::image:
    case Kind::binary:
      // A picture can't be put under .csv or .json, but a file already linked as .csv or .json
      // passes and is copied byte for byte, even when its kind is binary.
      if (is_csv_or_json(target_ext) && !is_csv_or_json(name_ext)) {
        return fail(fmt::format("「{}」 is a {}: it can't become {}. Copy it under its own extension, or ask the student "
                                "for the data as CSV / Excel.",
                                name, kind_text(kind, name), target_ext));
      }
      return plain_copy(file.path, size);
  }
  // Each case above returns; this covers a Kind value outside them.
  return plain_copy(file.path, size);
}

// Whether the linked name can stand as the last component of a path: the
// names in links.json are written by tools the model drives too.
bool is_one_component(std::string_view name) {
  // A "/" would let the name reach into other folders, and a NUL would cut the path short in
  // system calls that take C strings.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A path that does not exist is no folder. So `to` = "data" means data/{name} when the folder is
// there, and a file called "data" when it is not.
bool is_folder(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// A closing dot counts as an extension: "a." gives ("a", ".").
std::pair<std::string, std::string> split_ext(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

Result<std::string> copy_in(const fs::path& dir, std::string_view name, std::string_view to,
                            const std::optional<std::string>& sheet, const fs::path& snapshot) {
  const LinkedFile file = TRY(linked(dir, name));
  const std::string& link_name = file.link.name;
  struct stat info{};
  // When stat fails the size is taken as 0, which passes the limit and leaves the outcome to the
  // read itself.
  const std::uint64_t size = ::stat(file.path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  // Checked before any content is read into memory. A file of exactly kCopyLimit bytes, 50 * 1024
  // * 1024, is let through.
  if (size > kCopyLimit) {
    return fail(fmt::format("「{}」 is {} \u2014 too large to put in the app (at most {}: the folder is shared with the "
                            "team and deployed with the app). Use a part of it: ask the student for a smaller file.",
                            link_name, megabytes(size), megabytes(kCopyLimit)));
  }
  const std::string_view target_text = text::trim(to);
  if (target_text.empty()) return fail("to is required: a path in the folder, e.g. data/");
  // A folder given with its closing "/" resolves as the folder itself, also
  // before it exists.
  std::string_view folder_text = target_text;
  while (folder_text.size() > 1 && folder_text.ends_with('/')) folder_text.remove_suffix(1);
  fs::path target = TRY(activity::resolve(dir, folder_text));
  // Looks at target_text because folder_text has already lost its closing "/".
  if (target_text.ends_with('/') || target_text.ends_with('\\') || is_folder(target)) {
    if (!is_one_component(link_name)) {
      return fail(fmt::format("the linked name 「{}」 can't be used as a file name in the folder; give the file's own "
                              "path in to (e.g. data/file.csv)",
                              link_name));
    }
    // The joined path is checked again, so a link in the folder can't lead out.
    target = TRY(activity::resolve(dir, (target / link_name).native()));
  }
  const std::string shown = activity::shown(dir, target);
  // Tested on the resolved target, after the linked name may have been added. The "/" in the
  // prefix keeps a sibling such as ".orvane-notes" allowed.
  if (shown == ".orvane" || shown.starts_with(".orvane/")) {
    return fail("Not into .orvane/ \u2014 that is Orvane's own; copy it where the app's code is (data/, src/assets/ …).");
  }
  // Read from the final path, so `to` = "data/" takes the linked name's extension.
  const std::string target_ext = ext_of(shown);
  const Converted converted = TRY(convert(dir, file, size, target_ext, sheet));

  // The folders are made and the file written below the activity folder's
  // descriptor: a folder on the way swapped for a link meanwhile leads
  // nowhere outside.
  const activity::Root root = TRY(activity::open_root(dir));
  if (target.has_parent_path()) {
    // make_folders gets the parent relative to the root, such as "data/x" for a target
    // data/x/a.csv, since it works from the root's descriptor.
    if (auto made = inside::make_folders(root, target.parent_path().lexically_relative(root.path)); !made) {
      return fail(shown + ": " + made.error());
    }
  }
  // Has to come before the write, after which the target's former content is gone.
  activity::snapshot_before(snapshot, dir, target);
  if (auto written = activity::write_in(root, target, converted.content); !written) return fail(shown + ": " + written.error());

  std::string answer = fmt::format("Copied 「{}」 → {} ({}).", link_name, shown, converted.summary);
  if (target_ext == "json") {
    // The shown path is relative to the activity folder, so one "../" leads to it from server/:
    // data/rows.json is imported as "../data/rows.json".
    answer += " Server code imports it as data: import rows from \"../" + shown +
              "\" (from server/), bundled into the server so the deployed app has it too.";
  }
  return answer;
}

}  // namespace orvane::links
