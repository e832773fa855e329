// Links of a team commit that lead out of the activity folder, and the same
// tree with each of them as a plain file holding the link's text.
#include <deque>
#include <string>
#include <vector>

#include "gitsync/gitsync.h"

namespace orvane::gitsync {

namespace {

// Longer link texts are not followed (the system's own limit is 4095).
constexpr std::size_t kLongestLinkText = 4095;
// Links met while one link is followed; past this, as the system would give
// up, the link counts as leaving.
constexpr int kMostHops = 40;

std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

// The text of the link blob `id`; nullopt when it cannot be read or is no
// path a link could hold (empty, too long, a NUL byte).
std::optional<std::string> link_text(git_repository* repository, const git_oid& id) {
  git_blob* raw = nullptr;
  if (git().blob_lookup(&raw, repository, &id) != 0) return std::nullopt;
  Blob blob(raw);
  const auto size = static_cast<std::size_t>(git().blob_rawsize(blob.get()));
  if (size == 0 || size > kLongestLinkText) return std::nullopt;
  std::string text(static_cast<const char*>(git().blob_rawcontent(blob.get())), size);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// Whether following the link at `path` of `tree`, as the file system would
// once the tree is checked out, leads out of the work tree: an absolute
// target, a ".." above the top, or another link of the tree on the way that
// does. A name the tree lacks counts as a folder, so only the tree's own
// links can bend the way.
bool leads_out(git_repository* repository, const git_tree* tree, const std::string& path, const git_oid& blob) {
  const std::deque<std::string> parts = components(path);
  std::vector<std::string> at(parts.begin(), parts.end());
  if (!at.empty()) at.pop_back();
  auto target = link_text(repository, blob);
  if (!target || target->front() == '/') return true;
  std::deque<std::string> rest = components(*target);
  int hops = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return true;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    git_tree_entry* raw = nullptr;
    if (git().tree_entry_bypath(&raw, tree, joined(at).c_str()) != 0) continue;
    TreeEntry entry(raw);
    if (git().tree_entry_filemode(entry.get()) != GIT_FILEMODE_LINK) continue;
    if (++hops > kMostHops) return true;
    auto next = link_text(repository, *git().tree_entry_id(entry.get()));
    if (!next || next->front() == '/') return true;
    at.pop_back();
    std::deque<std::string> more = components(*next);
    rest.insert(rest.begin(), more.begin(), more.end());
  }
  return false;
}

struct LinkEntry {
  std::string path;
  git_oid blob;
};

int collect_link(const char* root, const git_tree_entry* entry, void* payload) {
  if (git().tree_entry_filemode(entry) == GIT_FILEMODE_LINK) {
    static_cast<std::vector<LinkEntry>*>(payload)->push_back(
        {std::string(root) + git().tree_entry_name(entry), *git().tree_entry_id(entry)});
  }
  return 0;
}

}  // namespace

Result<std::vector<std::string>> outside_links(git_repository* repository, const git_tree* tree) {
  std::vector<LinkEntry> links;
  if (git().tree_walk(tree, GIT_TREEWALK_PRE, collect_link, &links) != 0) return fail(err("links"));
  std::vector<std::string> leaving;
  for (const LinkEntry& link : links) {
    if (leads_out(repository, tree, link.path, link.blob)) leaving.push_back(link.path);
  }
  return leaving;
}

Result<Tree> with_plain_files(git_repository* repository, const git_tree* tree, const std::vector<std::string>& links) {
  std::vector<git_tree_update> updates;
  updates.reserve(links.size());
  for (const std::string& path : links) {
    git_tree_entry* raw = nullptr;
    if (git().tree_entry_bypath(&raw, tree, path.c_str()) != 0) return fail(err("links"));
    TreeEntry entry(raw);
    updates.push_back({GIT_TREE_UPDATE_UPSERT, *git().tree_entry_id(entry.get()), GIT_FILEMODE_BLOB, path.c_str()});
  }
  git_oid id;
  // The library takes the tree as not const; it only reads it.
  if (git().tree_create_updated(&id, repository, const_cast<git_tree*>(tree), updates.size(), updates.data()) != 0)
    return fail(err("links"));
  git_tree* raw_tree = nullptr;
  if (git().tree_lookup(&raw_tree, repository, &id) != 0) return fail(err("links"));
  return Tree(raw_tree);
}

}  // namespace orvane::gitsync
