#include "links/store.h"

#include <fcntl.h>

#include <cerrno>

#include "links/kinds.h"
#include "links/read.h"
#include "util/files.h"
#include "util/inside.h"
#include "util/json.h"
#include "util/json_budget.h"
#include "util/text.h"
#include "runtime/own_folder.h"

namespace orvane::links {
namespace {

namespace fs = std::filesystem;

// What a read list may hold in memory: a list of a few hundred links holds
// some hundreds of KiB; a file of tiny values would build many times its
// length, and one that would pass this reads as no list, as a file that
// breaks the reading rules does.
constexpr std::size_t kStoreBuilt = 64u << 20;

std::optional<Link> parse_entry(const json& entry) {
  Link link;
  const json* name = nullptr;
  const json* path = nullptr;
  const json* added = nullptr;
  if (entry.is_object()) {
    if (auto at = entry.find("name"); at != entry.end()) name = &*at;
    if (auto at = entry.find("path"); at != entry.end()) path = &*at;
    if (auto at = entry.find("addedAt"); at != entry.end()) added = &*at;
  } else if (entry.is_array() && (entry.size() == 2 || entry.size() == 3)) {
    name = &entry[0];
    path = &entry[1];
    if (entry.size() == 3) added = &entry[2];
  } else {
    return std::nullopt;
  }
  if (!name || !path || !name->is_string() || !path->is_string()) return std::nullopt;
  link.name = name->get<std::string>();
  link.path = path->get<std::string>();
  if (added) {
    if (added->is_number_unsigned()) {
      link.added_at = added->get<std::uint64_t>();
    } else if (added->is_number_integer() && added->get<std::int64_t>() >= 0) {
      link.added_at = static_cast<std::uint64_t>(added->get<std::int64_t>());
    } else {
      return std::nullopt;  // negative, fractional, too large or not a number
    }
  }
  return link;
}

// Replaces the name `name` of the held own folder with `bytes` at once, by
// descriptor: a temporary beside it renamed over it, removed again when the
// write fails.
Status replace_file(const inside::Folder& own, const std::string& name, std::string_view bytes) {
  return inside::replace(own, name, bytes, {.mode = 0666});
}

// `<dir>/.orvane`, made with `dir` when missing, held open: reached one real
// folder at a time, a link there refused. Errors: runtime::own_link_refused,
// io_error_text.
Result<inside::Folder> store_folder(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(io_error_text(error.value()));
  auto at = inside::open_folder(dir);
  if (!at) return fail(io_error_text(at.error()));
  inside::Entered own = inside::enter(*at, runtime::kOwnFolderName, true);
  if (own.folder) return std::move(*own.folder);
  if (own.link) return fail(runtime::own_link_refused(own.at));
  return fail(io_error_text(own.error));
}

}  // namespace

fs::path store_path(const fs::path& dir) { return dir / ".orvane" / "links.json"; }

std::optional<std::vector<Link>> parse_store(std::string_view text) {
  auto root = parse_json_unique_keys_within(text, kStoreBuilt);
  if (!root) return std::nullopt;
  const json* files = nullptr;
  if (root->is_object()) {
    auto at = root->find("files");
    if (at == root->end()) return std::nullopt;
    files = &*at;
  } else if (root->is_array() && root->size() == 1) {
    files = &(*root)[0];
  } else {
    return std::nullopt;
  }
  if (!files->is_array()) return std::nullopt;
  std::vector<Link> links;
  links.reserve(files->size());
  for (const json& entry : *files) {
    auto link = parse_entry(entry);
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

std::string format_store(const std::vector<Link>& links) {
  json files = json::array();
  for (const Link& link : links)
    files.push_back({{"addedAt", link.added_at}, {"name", link.name}, {"path", link.path}});
  return dump_json(json{{"files", std::move(files)}}, 2);
}

namespace {

// A list of a few hundred links is some tens of KiB; a longer file is not
// read (it is kept aside as one that can never be the list, never parsed
// whole).
constexpr std::uint64_t kStoreBytes = 16u << 20;

// The store when links.json is a regular file in a real `.orvane`: through
// a link it would be another folder's list (or an outside file's bytes), and
// a FIFO would never answer.
KindedResult<std::optional<runtime::OwnStore>, runtime::StoreFault> read_store(const fs::path& dir) {
  return runtime::read_own_store(dir, "links.json", kStoreBytes);
}

}  // namespace

KindedResult<std::vector<Link>, runtime::StoreFault> load(const fs::path& dir) {
  auto store = read_store(dir);
  if (!store) return std::unexpected(std::move(store.error()));  // with its kind
  if (!*store) return std::vector<Link>{};
  return parse_store((*store)->bytes).value_or(std::vector<Link>{});
}

Result<ToChange> load_to_change(const fs::path& dir) {
  auto store = read_store(dir);
  if (!store) {
    if (store.error().kind == runtime::StoreFault::unusable) return ToChange{{}, true};
    return fail(std::move(store.error().text));
  }
  if (!*store || text::is_blank((*store)->bytes)) return ToChange{};
  auto links = parse_store((*store)->bytes);
  if (!links) return ToChange{{}, true};
  return ToChange{std::move(*links), false};
}

Status save_change(const fs::path& dir, const ToChange& change) {
  // A link for `.orvane` is refused; the list is never written through it,
  // and everything below is made from the folder's descriptor.
  const inside::Folder own = TRY(store_folder(dir));
  if (change.keep_aside) TRY_STATUS(runtime::keep_aside(own, "links.json"));
  return replace_file(own, "links.json", format_store(change.links));
}

Status save(const fs::path& dir, const std::vector<Link>& links) {
  ToChange change = TRY(load_to_change(dir));
  change.links = links;
  return save_change(dir, change);
}

std::optional<Link> find(const std::vector<Link>& links, std::string_view request) {
  const std::string_view wanted = text::trim(request);
  for (const Link& link : links)
    if (link.name == wanted) return link;
  const std::string wanted_folded = folded(wanted);
  for (const Link& link : links)
    if (folded(link.name) == wanted_folded) return link;
  const Link* only = nullptr;
  for (const Link& link : links) {
    const std::size_t dot = link.name.rfind('.');
    const std::string_view name = link.name;
    const std::string_view stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    if (folded(stem) != wanted_folded) continue;
    if (only) return std::nullopt;
    only = &link;
  }
  if (only) return *only;
  return std::nullopt;
}

}  // namespace orvane::links
