// What the two Office Open XML workbook readers (XML and binary) share: the
// package's parts read with a size limit, relationship parts, targets resolved
// against the workbook's folder, and the `_xHHHH_` escapes of stored strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "doctext/zip_archive.h"

namespace orvane::links {

// The largest package part a workbook reader reads (declared size).
inline constexpr std::uint64_t kMaxPartBytes = 256ull * 1024 * 1024;

struct Relationship {
  std::string id;
  std::string type;    // the full type URI
  std::string target;  // resolved to a part name ("xl/worksheets/sheet1.xml")
};

// The part's bytes. Error: "{name}: {cause}".
Result<std::string> read_part(const ZipArchive& archive, std::string_view name);

// The relationships of a `.rels` part, targets resolved against `folder`
// ("xl/"); an absolute target ("/xl/…") counts from the package root.
Result<std::vector<Relationship>> parse_relationships(std::string_view xml, std::string_view folder);

// The part name of `target` seen from `folder`, with "." and ".." resolved.
std::string resolve_target(std::string_view folder, std::string_view target);

// The target of the first relationship whose type ends in `type_suffix`
// ("/sharedStrings"), or `fallback`.
std::string target_of_type(const std::vector<Relationship>& relationships, std::string_view type_suffix,
                           std::string fallback);

// A decimal number as workbooks store it (surrounding blanks and a leading
// "+" allowed), or nothing.
std::optional<double> parse_number(std::string_view text);

// `_xHHHH_` (four hexadecimal digits) decoded to its character; `_x005F_`
// gives "_". Anything else stays as it is.
std::string decode_x_escapes(std::string_view text);

}  // namespace orvane::links
