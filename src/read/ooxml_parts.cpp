/*
 * Reads package parts and turns their raw text into values the workbook readers can use.
 * parse_relationships walks a relationship part's XML and passes each target through
 * resolve_target, so the targets it stores are part names counted from the package root.
 * target_of_type then searches that list by type. The number and escape functions stand alone, and
 * no function here keeps state between calls.
 */
#include "read/ooxml_parts.h"

#include <charconv>

#include "doctext/xml_reader.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::links {

Result<std::string> read_part(const ZipArchive& archive, std::string_view name) {
  return archive.read(name, kMaxPartBytes);
}

std::string resolve_target(std::string_view folder, std::string_view target) {
  // The folder is joined as it is, so it must end in a slash: "xl/" and "../media/a.png" give
  // "xl/../media/a.png", where ".." then removes "xl" and leaves "media/a.png".
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      // A ".." with nothing above it is dropped, so a name can't climb out of the package root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

Result<std::vector<Relationship>> parse_relationships(std::string_view xml, std::string_view folder) {
  auto reader = TRY(doctext::XmlReader::open(xml));
  std::vector<Relationship> relationships;
  while (true) {
    const auto event = TRY(reader.next());
    if (event == doctext::XmlEvent::done) break;
    if (event != doctext::XmlEvent::start && event != doctext::XmlEvent::empty) continue;
    if (doctext::local_name(reader.name()) != "Relationship") continue;
    const std::string* id = reader.attribute("Id");
    const std::string* target = reader.attribute("Target");
    const std::string* type = reader.attribute("Type");
    // A relationship without Id or Target is left out; one without Type is kept with an empty
    // type.
    if (!id || !target) continue;
    relationships.push_back({*id, type ? *type : std::string(), resolve_target(folder, *target)});
  }
  return relationships;
}

std::string target_of_type(const std::vector<Relationship>& relationships, std::string_view type_suffix,
                           std::string fallback) {
  for (const Relationship& relationship : relationships)
    if (relationship.type.ends_with(type_suffix)) return relationship.target;
  return fallback;
}

std::optional<double> parse_number(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // std::from_chars refuses a leading plus sign, so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12abc" gives nothing, not 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string decode_x_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int value = 0;
      bool ok = true;
      for (std::size_t k = 2; k < 6; ++k) {
        const int digit = ::orvane::text::hex_digit(text[i + k]);
        if (digit < 0) ok = false;
        value = value * 16 + digit;
      }
      if (ok) {
        utf8::append_code_point(out, static_cast<char32_t>(value));
        // Six here and one from the loop pass the seven characters of the escape. The decoded
        // character is not looked at again, so "_x005F_x0041_" gives "_x0041_".
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace orvane::links
