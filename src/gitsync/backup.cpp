// Backups: what a reset or a switch of team repository would lose, kept as
// commits under refs/orvane/backup/; their listing and their export.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "activity/activity_dir.h"
#include "gitsync/gitsync.h"
#include "gitsync/inside.h"
#include "gitsync/loose_check.h"
#include "gitsync/plain_staging.h"
#include "runtime/paths.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/walltime.h"

namespace orvane::gitsync {

namespace fs = std::filesystem;

namespace {

// Each new backup makes record_backup delete the oldest refs beyond this count.
constexpr std::size_t backups_kept = 20;

// `context` is the step's name for the error, so the same lookup can serve the backup and the
// export.
Result<Commit> lookup_commit(git_repository* repository, const git_oid& id, std::string_view context) {
  git_commit* raw = nullptr;
  if (git().commit_lookup(&raw, repository, &id) != 0) return fail(err(context));
  return Commit(raw);
}

Result<Tree> tree_of(const git_commit* commit, std::string_view context) {
  git_tree* raw = nullptr;
  if (git().commit_tree(&raw, commit) != 0) return fail(err(context));
  return Tree(raw);
}

// The first parent's tree when there is one and it can be read.
Tree parent_tree(const git_commit* commit) {
  // An empty Tree stands both for a root commit and for a parent that cannot be read; neither is
  // an error to the caller.
  if (git().commit_parentcount(commit) == 0) return {};
  git_commit* parent = nullptr;
  if (git().commit_parent(&parent, commit, 0) != 0) return {};
  Commit owned(parent);
  git_tree* raw = nullptr;
  if (git().commit_tree(&raw, owned.get()) != 0) return {};
  return Tree(raw);
}

// libgit2 takes a null old tree as an empty one, so a commit without a readable parent shows each
// of its files as added. The cast only meets libgit2's non-const parameter.
Result<Diff> diff_from_parent(git_repository* repository, const git_commit* commit, const git_tree* tree,
                              std::string_view context) {
  Tree parent = parent_tree(commit);
  git_diff* raw = nullptr;
  if (git().diff_tree_to_tree(&raw, repository, parent.get(), const_cast<git_tree*>(tree), nullptr) != 0)
    return fail(err(context));
  return Diff(raw);
}

// Whether an untracked work file is something the move to `target_tree`
// would lose. Only a regular file is read (libgit2 hashes by path, following
// a link and waiting on a pipe): anything else counts as a loss, and the
// backup keeps it as the staging does.
bool untracked_is_loss(git_repository* repository, const Folders& folders, const git_tree* target_tree,
                       std::string_view path) {
  const fs::path full = folders.root.path / path;
  struct stat info;
  if (::lstat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  // A file larger than the limit is not counted as a loss; one of exactly `size_limit` bytes goes
  // on to be compared.
  if (static_cast<std::uint64_t>(info.st_size) > size_limit) return false;
  // Only the top folder's `.gitignore` matches this path. When it holds exactly `ignore_text`
  // there is nothing of the student's in it; other content, or a failed read, is compared with the
  // target like any file.
  if (path == ".gitignore") {
    auto read = read_inside(folders, ".gitignore", ignore_text.size());
    if (read && *read && **read == ignore_text) return false;
  }
  // A path the target does not have cannot be given back by the move, so it counts as a loss.
  git_tree_entry* raw = nullptr;
  if (git().tree_entry_bypath(&raw, target_tree, std::string(path).c_str()) != 0) return true;
  TreeEntry entry(raw);
  git_oid hashed;
  // Hashing under the repository path applies the filters set for it, such as line-ending
  // conversion, so the id can be compared with the one git stored. A failed hash counts as a loss:
  // in doubt a backup is made.
  if (git().repository_hashfile(&hashed, repository, full.c_str(), GIT_OBJECT_BLOB, std::string(path).c_str()) != 0)
    return true;
  return !git().oid_equal(&hashed, git().tree_entry_id(entry.get()));
}

// Stops at the first loss found. It only looks, so backup_as can call it before deciding whether
// to touch the index.
Result<bool> would_lose(git_repository* repository, const git_tree* target_tree) {
  const Folders folders = TRY(open_folders(repository, "status"));
  StatusList list = TRY(status_list(repository));
  const std::size_t count = git().status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git().status_byindex(list.get(), i);
    if (entry == nullptr || entry->status == GIT_STATUS_CURRENT || (entry->status & GIT_STATUS_IGNORED)) continue;
    // The status is a set of bits and is compared whole: GIT_STATUS_WT_NEW alone means the file is
    // untracked. A tracked file with a change, staged or not, is a loss without looking at the
    // target.
    if (entry->status != GIT_STATUS_WT_NEW) return true;
    if (entry->index_to_workdir == nullptr || entry->index_to_workdir->new_file.path == nullptr) continue;
    const std::string_view path = entry->index_to_workdir->new_file.path;
    if (!utf8::is_valid(path)) continue;
    if (untracked_is_loss(repository, folders, target_tree, path)) return true;
  }
  return false;
}

// A backup commit of the whole staged work tree; the index is put back to
// main's tree afterwards so no staged change is left behind.
Result<git_oid> commit_work_tree(git_repository* repository, const git_commit* main, std::string_view message) {
  // The order matters: the staged tree is written as an object first, then the index is put back,
  // and the commit is made last from the tree object, which no longer depends on the index.
  Index index = TRY(stage_all(repository, "backup"));
  git_oid tree_id;
  if (write_staged_tree(&tree_id, repository, index.get()) != 0) return fail(err("backup"));
  git_tree* raw_tree = nullptr;
  if (git().tree_lookup(&raw_tree, repository, &tree_id) != 0) return fail(err("backup"));
  Tree tree(raw_tree);

  // `main_tree` stays empty when there is no main or its tree cannot be read; the index is then
  // cleared instead.
  Tree main_tree;
  if (main != nullptr) {
    git_tree* raw = nullptr;
    if (git().commit_tree(&raw, main) == 0) main_tree.reset(raw);
  }
  const int restored = main_tree ? git().index_read_tree(index.get(), main_tree.get()) : git().index_clear(index.get());
  // Reading a tree or clearing changes the index in memory only; without this write the staged
  // files would stay in the index on disk.
  if (restored != 0 || git().index_write(index.get()) != 0) return fail(err("backup"));

  Signature stamp = TRY(signature({}));
  // The message is passed as a C string, which would end at the first NUL and silently lose the
  // rest.
  if (has_nul(message)) return fail("backup: " + std::string(nul_byte_cause));
  const std::string message_text(message);
  const git_commit* parents[] = {main};
  git_oid id;
  // The null reference name means no branch moves: until record_backup makes a ref, nothing leads
  // to this commit. Without main the parent count is 0, so the null in `parents` is not read.
  if (git().commit_create(&id, repository, nullptr, stamp.get(), stamp.get(), nullptr, message_text.c_str(), tree.get(),
                        main ? 1 : 0, parents) != 0)
    return fail(err("backup"));
  return id;
}

// Whether main itself, kept as the backup, restores the folder. Nothing of
// the work tree would be lost, so the index names main's blobs: each that
// cannot be read back is stored again from its file first, as a save does.
// False when that changed the index (a file differs from main's copy though
// its status did not show it): only a backup of the work tree keeps it.
Result<bool> main_restores(git_repository* repository, const git_commit* main) {
  git_index* raw = nullptr;
  if (git().repository_index(&raw, repository) != 0) return fail(err("backup"));
  Index index(raw);
  TRY_STATUS(restore_unreadable_blobs(repository, index.get(), "backup"));
  // A tree's id follows from its content, so equal ids mean the index holds exactly main's names,
  // modes and blobs.
  git_oid tree_id;
  if (write_staged_tree(&tree_id, repository, index.get()) != 0) return fail(err("backup"));
  return git().oid_equal(&tree_id, git().commit_tree_id(main)) != 0;
}

// Reads a backup's name as milliseconds: "0000000001500" gives 1500 and "+5" gives 5. An empty
// name, another character as in "12a", or a number too large for 64 bits gives 0, which
// list_backups sorts last.
std::uint64_t parse_at_ms(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  std::uint64_t value = 0;
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) return 0;
  return value;
}

// Opens the folders of `relative` below the open folder `at`, making the
// missing ones, one name at a time: a link planted in the export folder is
// never followed, so nothing is written outside it.
Result<Fd> open_export_folder(Fd at, const fs::path& relative) {
  // Takes ownership of `at` and trades it for each folder opened below it. An empty `relative`
  // gives `at` itself back, which is how a file at the top of a backup gets its parent.
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    FolderStep step = open_real_folder(at.get(), part.string(), true);
    if (!step.folder) return fail(io_err("export", step.error));
    at = std::move(step.folder);
  }
  return at;
}

// Writes `bytes` as `name` in the open folder `folder`, replacing a file
// there; a link at that name is removed, never followed, and anything but a
// regular file (a FIFO) is refused rather than waited on.
Status write_export_file(int folder, const std::string& name, const void* bytes, std::size_t size) {
  // The link is removed by its name in the open folder, so its target is left alone. A failed look
  // is not an error here: usually there is no such file yet, and the open below reports the rest.
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) &&
      ::unlinkat(folder, name.c_str(), 0) != 0)
    return fail(io_err("export", errno));
  // O_NOFOLLOW fails the open if a link appears at the name after the look above. O_NONBLOCK makes
  // a FIFO without a reader fail at once; one with a reader opens and is refused by the type check
  // below.
  Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!out) return fail(io_err("export", errno));
  // The type is read from the open descriptor, not the name, so it is that of the very file about
  // to be written.
  if (::fstat(out.get(), &info) != 0) return fail(io_err("export", errno));
  if (!S_ISREG(info.st_mode)) return fail(io_err("export", EINVAL));
  return write_all(out.get(), std::string_view(static_cast<const char*>(bytes), size), "export: write");
}

}  // namespace

// Tells whether a path from a commit stays below the export folder, checking it part by part.
// "a/b.txt" passes; "/a", "a//b", "a/" (its last part is empty) and "a/../b" do not. A name that
// merely contains dots, such as "..a", passes.
bool export_path_allowed(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

ordered_json to_json(const Backup& backup) {
  ordered_json value;
  value["name"] = backup.name;
  value["atMs"] = backup.at_ms;
  value["message"] = backup.message;
  value["files"] = backup.files;
  return value;
}

// No backups give an empty array, not null.
ordered_json to_json(const std::vector<Backup>& backups) {
  ordered_json answer = ordered_json::array();
  for (const auto& backup : backups) answer.push_back(to_json(backup));
  return answer;
}

// Answers the commit kept, or nullopt when moving to `target` loses nothing. A loss in the work
// tree is committed on top of main, so one ref keeps both. Otherwise main itself is recorded when
// the target does not contain it: with main at C and the target at its parent B, C is kept; with
// the target at a child of C, nothing is.
Result<std::optional<git_oid>> backup_as(git_repository* repository, const git_oid& target, std::string_view message) {
  Commit target_commit = TRY(lookup_commit(repository, target, "backup"));
  Tree target_tree = TRY(tree_of(target_commit.get(), "backup"));
  const bool loss = TRY(would_lose(repository, target_tree.get()));

  // Stays empty when there is no head or its commit cannot be read; a work tree backup then has no
  // parent.
  Commit main;
  if (auto main_id = head(repository)) {
    git_commit* raw = nullptr;
    if (git().commit_lookup(&raw, repository, &*main_id) == 0) main.reset(raw);
  }
  const auto keep_work_tree = [&]() -> Result<std::optional<git_oid>> {
    const git_oid id = TRY(commit_work_tree(repository, main.get(), message));
    TRY_STATUS(record_backup(repository, id));
    return std::optional<git_oid>(id);
  };
  if (loss) return keep_work_tree();
  if (main) {
    // Equality is tested apart because libgit2 does not count a commit as its own descendant.
    // Comparing the answer with 1 makes a failed graph walk count as "not descended", so main is
    // kept then too.
    const git_oid main_id = *git().commit_id(main.get());
    // Main's own commits would be lost unless the target descends from it.
    if (!(main_id == target) && git().graph_descendant_of(repository, &target, &main_id) != 1) {
      // main_restores may have stored blobs again and changed the index; main alone would then
      // miss a file's content, so the work tree is committed instead.
      if (!TRY(main_restores(repository, main.get()))) return keep_work_tree();
      TRY_STATUS(record_backup(repository, main_id));
      return std::optional<git_oid>(main_id);
    }
  }
  return std::optional<git_oid>();
}

Status record_backup(git_repository* repository, const git_oid& id) {
  // A clock set before 1970 counts as 0, as a minus sign would break the digits-only name that
  // export_backup asks for. Padding to 13 digits makes the order of names the order of time: 1500
  // becomes "0000000001500".
  const std::int64_t millis = std::max<std::int64_t>(walltime::unix_millis(), 0);
  const std::string name = fmt::format("{}{:013}", backup_prefix, millis);
  git_reference* raw = nullptr;
  // The 1 forces the creation, so a name already taken is pointed at the new commit instead of
  // failing.
  if (git().reference_create(&raw, repository, name.c_str(), &id, 1, "orvane backup") != 0) return fail(err("backup"));
  Reference created(raw);

  git_reference_iterator* raw_iterator = nullptr;
  const std::string glob = std::string(backup_prefix) + "*";
  if (git().reference_iterator_glob_new(&raw_iterator, repository, glob.c_str()) != 0) return fail(err("backup"));
  ReferenceIterator iterator(raw_iterator);
  std::vector<std::string> names;
  // The cap on failures ends the loop when the iterator keeps failing without ever reaching its
  // end.
  for (int failures = 0; failures < 100;) {
    const char* next = nullptr;
    const int status = git().reference_next_name(&next, iterator.get());
    if (status == GIT_ITEROVER) break;
    if (status != 0) {
      ++failures;  // a listing error passes that entry over
      continue;
    }
    // The name is copied, as the iterator owns its text. Deleting waits until the listing is done,
    // so refs do not vanish under the iterator.
    if (utf8::is_valid(next)) names.emplace_back(next);
  }
  // This also guards the subtraction below, which is unsigned and would wrap to a huge count with
  // fewer names.
  if (names.size() <= backups_kept) return {};
  std::sort(names.begin(), names.end());
  // With 23 names, the first three in order, the oldest, go and 20 stay. A ref that cannot be
  // looked up or deleted is passed over: the new backup already stands, and the next one tries
  // again.
  for (std::size_t i = 0; i < names.size() - backups_kept; ++i) {
    git_reference* old = nullptr;
    if (git().reference_lookup(&old, repository, names[i].c_str()) != 0) continue;
    Reference owned(old);
    (void)git().reference_delete(owned.get());
  }
  return {};
}

// Reads each backup from its ref and commit alone; no other record of them is consulted. The
// folder must pass activity_dir before git opens it.
Result<std::vector<Backup>> list_backups(const fs::path& folder) {
  TRY_STATUS(activity::activity_dir(folder));
  Repository repository = TRY(open_existing(folder, "open"));
  git_reference_iterator* raw_iterator = nullptr;
  const std::string glob = std::string(backup_prefix) + "*";
  if (git().reference_iterator_glob_new(&raw_iterator, repository.get(), glob.c_str()) != 0) return fail(err("backups"));
  ReferenceIterator iterator(raw_iterator);

  std::vector<Backup> backups;
  while (true) {
    git_reference* raw = nullptr;
    const int status = git().reference_next(&raw, iterator.get());
    if (status == GIT_ITEROVER) break;
    // Unlike the pruning in record_backup, a listing error fails the whole answer rather than
    // giving a list with gaps.
    if (status != 0) return fail(err("backups"));
    Reference reference(raw);
    const std::string_view name = git().reference_name(reference.get());
    if (!utf8::is_valid(name) || !name.starts_with(backup_prefix)) continue;
    const git_oid* target = git().reference_target(reference.get());
    // A symbolic ref has no target id of its own and is skipped, as is a ref whose target is not a
    // readable commit.
    if (target == nullptr) continue;
    git_commit* raw_commit = nullptr;
    if (git().commit_lookup(&raw_commit, repository.get(), target) != 0) continue;
    Commit commit(raw_commit);
    Tree tree = TRY(tree_of(commit.get(), "backups"));
    Diff diff = TRY(diff_from_parent(repository.get(), commit.get(), tree.get(), "backups"));

    Backup backup;
    // The name goes without its prefix, the form export_backup takes and puts the prefix back on.
    backup.name = std::string(name.substr(backup_prefix.size()));
    backup.at_ms = parse_at_ms(backup.name);
    const char* message = git().commit_message(commit.get());
    if (message != nullptr && utf8::is_valid(message)) backup.message = std::string(text::trim(message));
    // Counts the changes against the first parent, deletions included, so it can be more than the
    // files an export writes.
    backup.files = git().diff_num_deltas(diff.get());
    backups.push_back(std::move(backup));
  }
  // Newest first; the stable sort leaves backups of equal time in the order they were listed.
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.at_ms > b.at_ms; });
  return backups;
}

namespace {

// The folder that holds `backups`: the workspace's parent (or the workspace).
fs::path export_base() {
  // A workspace at /a/work gives /a, so the exports stand beside it in /a/backups. A bare relative
  // name has no parent and serves as the base itself.
  const fs::path workspace = runtime::default_workspace();
  return workspace.has_parent_path() ? workspace.parent_path() : workspace;
}

}  // namespace

fs::path backups_folder() { return export_base() / "backups"; }

// Nothing is checked here: an absolute part would replace the path before it when joined.
// export_backup checks both parts before it calls this.
fs::path export_folder(std::string_view activity_id, std::string_view name) {
  return backups_folder() / activity_id / name;
}

// Writes the files the backup added or changed against its first parent, not its whole tree, and
// answers their folder. Files written before a failure stay there, and a repeated export replaces
// them.
Result<fs::path> export_backup(const fs::path& folder, std::string_view activity_id, std::string_view name) {
  TRY_STATUS(activity::activity_dir(folder));
  if (!runtime::valid_id(activity_id)) return fail(std::string(activity::kNotWorkspaceFolder));
  // Digits alone can bring no slash or ".." into the ref name or the folder made from it.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("bad backup name");
  Repository repository = TRY(open_existing(folder, "open"));
  git_oid id;
  const std::string reference = std::string(backup_prefix) + std::string(name);
  if (git().reference_name_to_id(&id, repository.get(), reference.c_str()) != 0) return fail("그 백업이 없어요");
  Commit commit = TRY(lookup_commit(repository.get(), id, "export"));
  Tree tree = TRY(tree_of(commit.get(), "export"));
  Diff diff = TRY(diff_from_parent(repository.get(), commit.get(), tree.get(), "export"));

  // Only the base is made and opened by its path; each folder below it is opened from its parent's
  // descriptor.
  const fs::path base = export_base();
  const fs::path target = export_folder(activity_id, name);
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return fail("export: " + error.message());
  // Only a place to start from: the repository helper may write below
  // `backups` but read nothing else of the base.
  Fd base_folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base_folder) return fail(io_err("export", errno));
  // The relative part is "backups/{activity_id}/{name}", so all three folders are made or opened
  // one by one from the base.
  const Fd export_root = TRY(open_export_folder(std::move(base_folder), target.lexically_relative(base)));

  std::size_t written = 0;
  const std::size_t count = git().diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git().diff_get_delta(diff.get(), i);
    // A deleted file has no content in the backup's tree to write.
    if (delta == nullptr || delta->status == GIT_DELTA_DELETED || delta->new_file.path == nullptr) continue;
    const std::string_view path = delta->new_file.path;
    // A path that could lead out of the folder is passed over, and the other files are still
    // exported.
    if (!export_path_allowed(path)) continue;
    git_tree_entry* raw_entry = nullptr;
    if (git().tree_entry_bypath(&raw_entry, tree.get(), std::string(path).c_str()) != 0) continue;
    TreeEntry entry(raw_entry);
    // A submodule's entry names a commit and is skipped. A symbolic link is a blob holding its
    // target, so it is written as a plain file with that text.
    if (git().tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;
    git_blob* raw_blob = nullptr;
    // A blob that cannot be read fails the export, so a folder lacking that file is not answered
    // as complete.
    if (git().blob_lookup(&raw_blob, repository.get(), git().tree_entry_id(entry.get())) != 0) return fail(err("export"));
    Blob blob(raw_blob);
    // open_export_folder consumes the descriptor it is given, so each file gets a duplicate and
    // `export_root` stays open for the next.
    Fd root_copy(::fcntl(export_root.get(), F_DUPFD_CLOEXEC, 0));
    if (!root_copy) return fail(io_err("export", errno));
    const fs::path file(path);
    const Fd parent = TRY(open_export_folder(std::move(root_copy), file.parent_path()));
    // The content belongs to `blob`, which must outlive this call.
    TRY_STATUS(write_export_file(parent.get(), file.filename().string(), git().blob_rawcontent(blob.get()),
                                 static_cast<std::size_t>(git().blob_rawsize(blob.get()))));
    ++written;
  }
  // Reached with nothing written when, for example, the backup only deletes files. The empty
  // export folder has been made by then and stays.
  if (written == 0) return fail("이 백업에는 남길 파일이 없어요");
  return target;
}

Result<ordered_json> team_backup_export(const shell::App& app, const fs::path& folder, std::string_view activity_id,
                                        std::string_view name) {
  // The folder is opened on screen only after the whole export succeeded. Whether that opening
  // works does not change the answer, since the files are in place and their path is returned.
  const fs::path exported = TRY(export_backup(folder, activity_id, name));
  (void)app.open_with_system(exported.string());
  return ordered_json(runtime::display(exported));
}

}  // namespace orvane::gitsync
