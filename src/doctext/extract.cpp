#include "doctext/extract.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>


#include "doctext/hwp.h"
#include "doctext/xml_reader.h"
#include "util/fd.h"
#include "util/text.h"
#include "util/unicode_case.h"
#include "util/utf8.h"
#include "doctext/zip_archive.h"

namespace orvane::doctext {
namespace {

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kSectionPrefix = "Contents/section";

// The last component of `path` as its extension rule sees it: trailing
// "/" and "/." dropped; nothing for ".." or an empty path.
std::optional<std::string_view> final_component(std::string_view path) {
  for (;;) {
    if (path.ends_with('/') && path.size() > 1) {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty() || path == "..") return std::nullopt;
  return path;
}

// The lower-cased extension of the path's last component; empty when it has
// none.
std::string extension_of(const std::filesystem::path& path) {
  auto name = final_component(path.native());
  if (!name) return {};
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string valid = utf8::decode_lossy(name->substr(dot + 1));
  return text::unicode_lower(valid);
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

PartPicker exact_entry(std::string_view wanted) {
  return [wanted](std::string_view name) -> std::optional<std::uint32_t> {
    if (name == wanted) return 0;
    return std::nullopt;
  };
}

PartPicker numbered_entries(std::string_view prefix) {
  return [prefix](std::string_view name) { return numbered_part(name, prefix); };
}

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

struct Part {
  std::uint32_t number;
  std::string name;
};

// One relationship of a package part, as its relationships part states it.
struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

// The folder of a package entry, with its closing "/"; empty at the root.
std::string parent_folder(std::string_view entry) {
  const std::size_t slash = entry.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(entry.substr(0, slash + 1));
}

// The entry a relationship's target names: relative to `folder` (empty: the
// package root), a leading "/" from the root; "." and ".." steps are applied
// and never go above the root. Empty when nothing is left.
std::string package_entry(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> steps;
  auto walk = [&](std::string_view rest) {
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view step = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (step == "..") {
        if (!steps.empty()) steps.pop_back();
      } else if (!step.empty() && step != ".") {
        steps.push_back(step);
      }
    }
  };
  if (!target.starts_with('/')) walk(folder);
  walk(target);
  std::string name;
  for (std::string_view step : steps) {
    if (!name.empty()) name += '/';
    name += step;
  }
  return name;
}

// A part the reader needs to find the content parts; nothing when it is
// missing, declares more than the entry limit or cannot be read.
std::optional<std::string> read_small_part(const ZipArchive& archive, std::string_view name) {
  if (auto declared = archive.declared_size(name); !declared || *declared > kEntryLimit) return std::nullopt;
  auto bytes = archive.read(name, kEntryLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Hands the relationships of the part `source` ("" for the package itself)
// to `visit` in document order until it answers false; those before any
// damage when the relationships part is damaged, none when it is missing.
void each_relationship(const ZipArchive& archive, std::string_view source,
                       const std::function<bool(const Relationship&)>& visit) {
  const std::size_t slash = source.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? source : source.substr(slash + 1);
  auto xml = read_small_part(archive, parent_folder(source) + "_rels/" + std::string(file) + ".rels");
  if (!xml) return;
  auto reader = XmlReader::open(*xml);
  if (!reader) return;
  for (;;) {
    auto event = reader->next();
    if (!event || *event == XmlEvent::done) return;
    if (*event != XmlEvent::start && *event != XmlEvent::empty) continue;
    if (local_name(reader->name()) != "Relationship") continue;
    const std::string* type = reader->attribute("Type");
    const std::string* target = reader->attribute("Target");
    if (!type || !target) continue;
    const std::string* id = reader->attribute("Id");
    const std::string* mode = reader->attribute("TargetMode");
    if (!visit({id ? *id : std::string(), *type, *target, mode && *mode == "External"})) return;
  }
}

}  // namespace

std::optional<std::uint32_t> numbered_part(std::string_view name, std::string_view prefix) {
  if (name.size() < 20 || !name.starts_with(prefix) || !name.ends_with(".xml")) return std::nullopt;
  if (name.size() < prefix.size() + 4) return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> office_document_part(const ZipArchive& archive) {
  std::optional<std::string> part;
  each_relationship(archive, "", [&](const Relationship& relationship) {
    if (!relationship.type.ends_with("/officeDocument")) return true;
    if (relationship.external) return false;
    if (std::string name = package_entry("", relationship.target); !name.empty() && archive.contains(name))
      part = std::move(name);
    return false;
  });
  return part;
}

std::vector<std::string> listed_slides(const ZipArchive& archive) {
  auto presentation = office_document_part(archive);
  if (!presentation) return {};
  // The relationship ids of the slide list, in order, each once and at most
  // kListedSlideLimit of them.
  std::vector<std::string> ids;
  std::unordered_set<std::string> listed;
  {
    auto xml = read_small_part(archive, *presentation);
    if (!xml) return {};
    auto reader = XmlReader::open(*xml);
    if (!reader) return {};
    // Only the list's own entries count; a damaged part keeps those read
    // before the damage.
    std::size_t list_depth = 0;  // the list's depth while inside it, else 0
    while (ids.size() < kListedSlideLimit) {
      auto event = reader->next();
      if (!event || *event == XmlEvent::done) break;
      if (*event == XmlEvent::end) {
        if (reader->depth() < list_depth) list_depth = 0;
        continue;
      }
      if (*event != XmlEvent::start && *event != XmlEvent::empty) continue;
      const std::string_view name = local_name(reader->name());
      if (list_depth == 0) {
        if (name == "sldIdLst" && *event == XmlEvent::start) list_depth = reader->depth();
        continue;
      }
      if (name != "sldId" || reader->depth() != list_depth + (*event == XmlEvent::start ? 1 : 0)) continue;
      // The relationship's id is the namespaced "id"; the plain one is the
      // slide's own number.
      for (const XmlAttribute& attribute : reader->attributes()) {
        if (attribute.name.find(':') == std::string_view::npos || local_name(attribute.name) != "id") continue;
        if (listed.insert(attribute.value).second) ids.push_back(attribute.value);
        break;
      }
    }
  }
  if (ids.empty()) return {};
  // The listed ids' slide parts: the first relationship of an id counts.
  std::unordered_map<std::string, std::string> targets;
  const std::string folder = parent_folder(*presentation);
  each_relationship(archive, *presentation, [&](const Relationship& relationship) {
    if (!listed.contains(relationship.id) || targets.contains(relationship.id)) return true;
    std::string name;
    if (!relationship.external && relationship.type.ends_with("/slide"))
      name = package_entry(folder, relationship.target);
    targets.emplace(relationship.id, std::move(name));
    return targets.size() < listed.size();
  });
  std::vector<std::string> slides;
  std::unordered_set<std::string> taken;
  for (const std::string& id : ids) {
    auto found = targets.find(id);
    if (found == targets.end() || found->second.empty() || !archive.contains(found->second)) continue;
    // Each part once, so a list naming one slide many times reads it once.
    if (taken.insert(found->second).second) slides.push_back(found->second);
  }
  return slides;
}

Result<std::string> from_zip(const std::filesystem::path& path, const PartPicker& picker, const Tags& tags,
                             std::optional<std::string_view> heading, Fallback fallback) {
  {
    // A file that cannot be opened is reported as such, not as a bad archive.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    Fd owned(fd);
  }
  auto archive = ZipArchive::open(path);
  if (!archive) return fail("not a valid document (the file is damaged, or password-protected)");

  std::vector<Part> parts;
  for (const std::string& name : archive->names()) {
    if (auto number = picker(name)) parts.push_back({*number, name});
  }
  // Some writers name the main part otherwise; the package's relationships
  // then say which it is.
  if (parts.empty() && fallback == Fallback::office_document) {
    if (auto main = office_document_part(*archive)) parts.push_back({0, std::move(*main)});
  } else if (parts.empty() && fallback == Fallback::listed_slides) {
    std::uint32_t number = 0;
    for (std::string& slide : listed_slides(*archive)) parts.push_back({++number, std::move(slide)});
  }
  if (parts.empty()) return fail("no text found in the document");
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
    if (a.number != b.number) return a.number < b.number;
    return a.name < b.name;
  });

  std::string out;
  for (const Part& part : parts) {
    // The declared size is checked before anything is decompressed, so a
    // small archive claiming a huge entry costs nothing.
    if (auto declared = archive->declared_size(part.name); declared && *declared > kEntryLimit)
      return fail("too large to read");
    std::string xml = TRY(archive->read(part.name, kEntryLimit));
    if (heading) out += "\n## " + std::string(*heading) + " " + std::to_string(part.number) + "\n";
    TRY(xml_text(xml, tags, out));
    if (out.size() > kTextLimit) break;
  }
  return out;
}

std::string clean_up(std::string_view text) {
  std::string kept;
  kept.reserve(text.size() + 1);
  int blanks = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_end(line);
    if (line.empty()) {
      ++blanks;
    } else {
      blanks = 0;
    }
    if (blanks < 2) {
      kept += line;
      kept += '\n';
    }
    if (last) break;
    start = end + 1;
  }
  std::string_view body = kept;
  while (body.starts_with('\n')) body.remove_prefix(1);
  while (body.ends_with('\n')) body.remove_suffix(1);
  std::string out(body);
  out += '\n';
  return out;
}

Result<std::string> extract(const std::filesystem::path& path) {
  const std::string ext = extension_of(path);
  Result<std::string> text = fail("");
  if (ext == "pdf") {
    text = from_pdf(path);
  } else if (one_of(ext, {"docx", "docm", "dotx"})) {
    text = from_zip(path, exact_entry("word/document.xml"), DOCX_TAGS, std::nullopt, Fallback::office_document);
  } else if (one_of(ext, {"pptx", "ppsx", "potx"})) {
    text = from_zip(path, numbered_entries(kSlidePrefix), PPTX_TAGS, "Slide", Fallback::listed_slides);
  } else if (one_of(ext, {"odt", "odp"})) {
    text = from_zip(path, exact_entry("content.xml"), ODF_TAGS, std::nullopt);
  } else if (ext == "hwpx") {
    text = from_zip(path, numbered_entries(kSectionPrefix), HWPX_TAGS, std::nullopt);
  } else if (ext == "hwp") {
    text = from_hwp(path);
  } else {
    return fail("no text reader for ." + ext);
  }
  if (!text) return text;
  return clean_up(*text);
}

}  // namespace orvane::doctext
