// Resets, the clean-up of untracked files, the move to another team
// repository and the leader's takeover.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gitsync/gitsync.h"
#include "gitsync/inside.h"
#include "gitsync/plain_staging.h"
#include "template/template.h"
#include "util/utf8.h"

namespace orvane::gitsync {

namespace fs = std::filesystem;

namespace {

// `baseline`, when given, stands for what the work tree was checked out
// from in place of HEAD's tree.
Status checkout_forced(git_repository* repository, const git_tree* tree, std::string_view context,
                       git_index* baseline = nullptr) {
  TRY_STATUS(guard_work_tree(repository, context));
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  // Set explicitly: libgit2 1.5 defaults to the safe strategy.
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  options.baseline_index = baseline;
  if (git().checkout_tree(repository, reinterpret_cast<const git_object*>(tree), &options) != 0) return fail(err(context));
  return {};
}

Status delete_reference_if_present(git_repository* repository, std::string_view name, std::string_view context) {
  git_reference* raw = nullptr;
  const int found = git().reference_lookup(&raw, repository, std::string(name).c_str());
  if (found == GIT_ENOTFOUND) return {};
  if (found != 0) return fail(err(context));
  Reference reference(raw);
  if (git().reference_delete(reference.get()) != 0) return fail(err(context));
  return {};
}

// The URL the remote would refuse, checked before a move touches anything:
// libgit2 refuses the empty text (team mode hands it over for a repository
// on another host) and a NUL byte cannot reach it.
Status check_remote_url(std::string_view url) {
  if (has_nul(url)) return fail("remote: " + std::string(nul_byte_cause));
  git_remote* raw = nullptr;
  if (git().remote_create_detached(&raw, std::string(url).c_str()) != 0) return fail(err("remote"));
  Remote detached(raw);
  return {};
}

}  // namespace

Result<Reset> reset_to(git_repository* repository, const git_oid& id) {
  git_commit* raw = nullptr;
  if (git().commit_lookup(&raw, repository, &id) != 0) return fail(err("reset"));
  Commit commit(raw);
  Reset reset;
  reset.backup = TRY(backup_as(repository, id, "Local changes saved before syncing with the team"));
  TRY_STATUS(remove_added(repository));
  git_tree* raw_tree = nullptr;
  if (git().commit_tree(&raw_tree, commit.get()) != 0) return fail(err("reset"));
  Tree tree(raw_tree);
  reset.plain_links = TRY(check_out_team_tree(repository, tree.get(), "reset"));
  // Mixed, not hard: a hard reset would check the commit out again, links
  // and all.
  if (git().reset(repository, reinterpret_cast<const git_object*>(commit.get()), GIT_RESET_MIXED, nullptr) != 0)
    return fail(err("reset"));
  return reset;
}

Result<std::vector<std::string>> check_out_team_tree(git_repository* repository, const git_tree* tree,
                                                     std::string_view context) {
  std::vector<std::string> links = TRY(outside_links(repository, tree));
  if (links.empty()) {
    TRY_STATUS(checkout_forced(repository, tree, context));
    return links;
  }
  // A teammate's link to a folder of this computer would hand what it
  // points to to the project's programs and to a deploy: the work tree gets
  // the tree with those links as plain files, the index the tree itself.
  Tree plain = TRY(with_plain_files(repository, tree, links));
  git_index* raw = nullptr;
  if (git().repository_index(&raw, repository) != 0) return fail(err(context));
  Index index(raw);
  // The checkout takes a link and a plain file of the same blob as equal:
  // against HEAD's tree it would leave a deleted link's file missing, and
  // over a link on disk it would keep the link. So the baseline is the
  // index without them, and such links on disk go first (only where no
  // link on the way leads elsewhere).
  const Folders folders = TRY(open_folders(repository, context));
  for (const std::string& path : links) {
    git().index_remove_bypath(index.get(), path.c_str());
    const fs::path relative(path);
    const inside::Entered holder = inside::enter(folders.root, relative.parent_path(), false);
    if (!holder.folder) continue;
    const int above = holder.folder->fd.get();
    const std::string name = relative.filename().string();
    struct stat info;
    if (::fstatat(above, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) &&
        ::unlinkat(above, name.c_str(), 0) != 0)
      return fail(io_err(context, errno));
  }
  TRY_STATUS(checkout_forced(repository, plain.get(), context, index.get()));
  if (git().index_read(index.get(), true) != 0 || git().index_read_tree(index.get(), tree) != 0 ||
      git().index_write(index.get()) != 0)
    return fail(err(context));
  return links;
}

Status remove_added(git_repository* repository) {
  const Folders folders = TRY(open_folders(repository, "discard"));
  StatusList list = TRY(status_list(repository));

  std::vector<fs::path> files;
  const std::size_t count = git().status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git().status_byindex(list.get(), i);
    if (entry == nullptr || entry->status != GIT_STATUS_WT_NEW || entry->index_to_workdir == nullptr) continue;
    const char* path = entry->index_to_workdir->new_file.path;
    if (path == nullptr || !utf8::is_valid(path)) continue;
    files.emplace_back(path);
  }
  list.reset();

  // Each name is removed in its folder reached by descriptor: a folder on
  // the way swapped for a link leads nothing to be removed outside.
  for (const fs::path& file : files) {
    const inside::Entered parent = inside::enter(folders.root, file.parent_path(), false);
    if (!parent.folder) continue;
    const int holder = parent.folder->fd.get();
    const std::string name = file.filename().string();
    struct stat info;
    if (::fstatat(holder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > size_limit)
      continue;
    if (::unlinkat(holder, name.c_str(), 0) != 0) return fail(io_err("discard", errno));
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      const inside::Entered above = inside::enter(folders.root, folder.parent_path(), false);
      if (!above.folder || ::unlinkat(above.folder->fd.get(), folder.filename().c_str(), AT_REMOVEDIR) != 0) break;
    }
  }
  return {};
}

Result<bool> retarget(const fs::path& folder, std::string_view url) {
  auto opened = open_existing(folder, "open");
  if (!opened) return false;
  Repository repository = std::move(*opened);
  {
    git_remote* raw = nullptr;
    if (git().remote_lookup(&raw, repository.get(), "origin") != 0) return false;
    Remote origin(raw);
    const char* current_text = git().remote_url(origin.get());
    const std::string_view current = current_text == nullptr ? std::string_view() : current_text;
    if (!utf8::is_valid(current) || current == url) return false;
  }
  // Refused before step one of the move: a URL that cannot be set must not
  // leave the folder emptied, pass after pass.
  TRY_STATUS(check_remote_url(url));

  git_repository* repo = repository.get();
  Index index = TRY(stage_all(repo, "retarget"));
  git_oid tree_id;
  if (write_staged_tree(&tree_id, repo, index.get()) != 0) return fail(err("retarget"));
  git_tree* raw_tree = nullptr;
  if (git().tree_lookup(&raw_tree, repo, &tree_id) != 0) return fail(err("retarget"));
  Tree staged(raw_tree);
  if (git().tree_entrycount(staged.get()) > 0) {
    Signature stamp = TRY(signature({}));
    git_oid backup;
    if (git().commit_create(&backup, repo, nullptr, stamp.get(), stamp.get(), nullptr, "팀 이동 전 내용", staged.get(), 0,
                          nullptr) != 0)
      return fail(err("retarget"));
    TRY_STATUS(record_backup(repo, backup));
  }

  git_treebuilder* raw_builder = nullptr;
  if (git().treebuilder_new(&raw_builder, repo, nullptr) != 0) return fail(err("retarget"));
  TreeBuilder builder(raw_builder);
  git_oid empty_id;
  if (git().treebuilder_write(&empty_id, builder.get()) != 0) return fail(err("retarget"));
  raw_tree = nullptr;
  if (git().tree_lookup(&raw_tree, repo, &empty_id) != 0) return fail(err("retarget"));
  Tree empty(raw_tree);
  TRY_STATUS(checkout_forced(repo, empty.get(), "retarget"));

  index.reset();
  git_index* raw_index = nullptr;
  if (git().repository_index(&raw_index, repo) != 0) return fail(err("retarget"));
  index.reset(raw_index);
  if (git().index_clear(index.get()) != 0 || git().index_write(index.get()) != 0) return fail(err("retarget"));

  TRY_STATUS(delete_reference_if_present(repo, main_branch, "retarget"));
  TRY_STATUS(delete_reference_if_present(repo, origin_main, "retarget"));
  if (git().repository_set_head(repo, std::string(main_branch).c_str()) != 0) return fail(err("retarget"));
  // By descriptor: a `.git` swapped for a link meanwhile removes nothing
  // outside.
  if (auto folders = open_folders(repo, "retarget"); folders && folders->git)
    (void)::unlinkat(folders->git->fd.get(), std::string(role_file).c_str(), 0);
  if (git().remote_set_url(repo, "origin", std::string(url).c_str()) != 0) return fail(err("remote"));
  return true;
}

bool contains_commit(const git_oid& ancestor, git_repository* repository, const git_oid& descendant) {
  if (ancestor == descendant) return true;
  return git().graph_descendant_of(repository, &descendant, &ancestor) == 1;
}

Result<Saved> become_leader(const fs::path& folder, std::string_view url, const std::vector<std::string>& headers,
                            const Author& author, std::string_view title) {
  const bool switched = TRY(retarget(folder, url));
  Repository repository = TRY(open(folder, url));
  const bool was_leader = last_role(repository.get()) == "leader";
  (void)set_role(repository.get(), "leader");
  const std::optional<git_oid> remote = TRY(fetch(repository.get(), url, headers));

  std::string message;
  Reset reset;
  if (!remote) {
    if (switched) {
      if (auto written = template_::write_starter(folder, title); !written) return fail("starter: " + written.error());
    }
    message = "Initial commit";
  } else {
    const auto main = head(repository.get());
    const bool keep = was_leader && main && contains_commit(*remote, repository.get(), *main);
    if (!keep) reset = TRY(reset_to(repository.get(), *remote));
    message = "Save changes";
  }
  Saved saved = TRY(save_in(repository.get(), url, headers, author, message, SaveMode::now()));
  saved.backup = reset.backup;
  saved.plain_links = std::move(reset.plain_links);
  return saved;
}

Result<Saved> leader_step(const LeaderStep& step) {
  if (step.takeover) return become_leader(step.folder, step.url, step.headers, step.author, step.title);
  Repository repository = TRY(open(step.folder, step.url));
  return save_in(repository.get(), step.url, step.headers, step.author, "Save changes", step.mode);
}

}  // namespace orvane::gitsync
