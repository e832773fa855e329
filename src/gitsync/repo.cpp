// Opening the repository in the application's layout, the accessors team
// mode uses, and the commit identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "gitsync/gitsync.h"
#include "gitsync/inside.h"
#include "gitsync/loose_check.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::gitsync {

namespace fs = std::filesystem;

std::string to_hex(const git_oid& id) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof id.id);
  for (const unsigned char byte : id.id) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

namespace {

// The role file holds one word; a longer file names no role.
constexpr std::uint64_t kRoleBytes = 4096;
// The student's exclude lines with the block: a few kilobytes at most.
constexpr std::uint64_t kExcludeBytes = 1024 * 1024;

// HEAD is left alone when it is already symbolic to main; any other HEAD
// (detached, another branch, unreadable) is pointed at main, the old branch
// kept.
Status point_head_at_main(git_repository* repository) {
  git_reference* raw = nullptr;
  if (git().reference_lookup(&raw, repository, "HEAD") != 0) return fail(err("HEAD"));
  Reference head_reference(raw);
  if (git().reference_type(head_reference.get()) == GIT_REFERENCE_SYMBOLIC) {
    const char* target = git().reference_symbolic_target(head_reference.get());
    if (target != nullptr && std::string_view(target) == main_branch) return {};
  }
  if (git().repository_set_head(repository, std::string(main_branch).c_str()) != 0) return fail(err("HEAD"));
  return {};
}

Status point_origin_at(git_repository* repository, std::string_view url) {
  const auto cannot = [&]() -> Status {
    if (has_nul(url)) return fail("origin: " + std::string(nul_byte_cause));
    return {};
  };
  git_remote* raw = nullptr;
  if (git().remote_lookup(&raw, repository, "origin") != 0) {
    TRY_STATUS(cannot());
    if (git().remote_create(&raw, repository, "origin", std::string(url).c_str()) != 0) return fail(err("origin"));
    Remote created(raw);
    return {};
  }
  Remote origin(raw);
  const char* current = git().remote_url(origin.get());
  if (current != nullptr && std::string_view(current) == url) return {};
  TRY_STATUS(cannot());
  if (git().remote_set_url(repository, "origin", std::string(url).c_str()) != 0) return fail(err("origin"));
  return {};
}

// Any entry counts as existing, so a dangling link (a teammate's commit may
// carry one) is never written through; a pipe put there is never waited on.
Status write_gitignore_when_missing(const Folders& folders) {
  const int made = inside::open_file(folders.root, ".gitignore", O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (made == -EEXIST) return {};
  if (made < 0) return fail(io_err(".gitignore", -made));
  const Fd file(made);
  if (!write_all(file.get(), ignore_text)) return fail(io_err(".gitignore", EIO));
  return {};
}

// The student's lines are kept: the block is added only after the old text
// was read whole, and a read that fails (unreadable, not a regular file, a
// link leading out, too large) fails the step with nothing written. A link
// inside the folder is read as its file and then replaced by a plain file.
Status ensure_exclude_block(const Folders& folders) {
  auto read = read_inside(folders, fs::path(".git") / "info" / "exclude", kExcludeBytes);
  if (!read) return fail("info/exclude: " + read.error());
  std::string text = read->value_or("");
  if (text.find(exclude_marker) != std::string::npos) return {};
  const inside::Entered info = inside::enter(*folders.git, "info", true);
  if (!info.folder) return fail(io_err("info/exclude", info.error));
  text += exclude_marker;
  text += '\n';
  text += ignore_text;
  if (int error = inside::replace_at(info.folder->fd.get(), "exclude", text, 0666); error != 0) return fail(io_err("info/exclude", error));
  return {};
}

// Before libgit2 opens the folder's repository by path: `.git` must be the
// folder's own real folder (a `.git` file naming another git folder, "gitdir:
// …", or a link would make every save commit into, reset and push an
// outside repository), and what libgit2 reads and writes in it is checked
// (guard_git_folder). A missing folder or `.git` passes (open makes one).
Status guard_before_open(const fs::path& folder, std::string_view context) {
  struct stat status;
  if (::lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return fail(io_err(context, errno));
  }
  const Folders folders = TRY(open_folders(folder, context));
  return guard_git_folder(folders, context);
}

// What libgit2 opened must be that folder: a git folder whose objects and
// references lie elsewhere (a `commondir` file, as a linked work tree's has)
// or whose work tree does (core.worktree) is refused.
Status opened_own(git_repository* repository, const fs::path& folder, std::string_view context) {
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  if (error) return fail(fmt::format("{}: {}", context, error.message()));
  const std::string git_folder = (real / ".git").string() + "/";
  const char* work_tree = git().repository_workdir(repository);
  struct stat status;
  const bool common_elsewhere = ::lstat((real / ".git" / "commondir").c_str(), &status) == 0;
  if (git().repository_path(repository) != git_folder || common_elsewhere ||
      (work_tree != nullptr && work_tree != real.string() + "/"))
    return fail(fmt::format("{}: {}", context, not_own_git_folder));
  return {};
}

}  // namespace

Result<Repository> open_existing(const fs::path& folder, std::string_view context) {
  TRY_STATUS(ensure_libgit2());
  TRY_STATUS(guard_before_open(folder, context));
  git_repository* raw = nullptr;
  if (git().repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return fail(err(context));
  Repository repository(raw);
  TRY_STATUS(opened_own(repository.get(), folder, context));
  TRY_STATUS(check_loose_objects(repository.get(), context));
  return repository;
}

Result<Repository> open(const fs::path& folder, std::string_view url) {
  TRY_STATUS(ensure_libgit2());
  TRY_STATUS(guard_before_open(folder, "init"));
  git_repository* raw = nullptr;
  if (git().repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    options.mode = GIT_REPOSITORY_INIT_SHARED_UMASK;
    options.initial_head = "main";
    raw = nullptr;
    if (git().repository_init_ext(&raw, folder.c_str(), &options) != 0) return fail(err("init"));
  }
  Repository repository(raw);
  TRY_STATUS(opened_own(repository.get(), folder, "init"));
  TRY_STATUS(check_loose_objects(repository.get(), "init"));
  TRY_STATUS(point_head_at_main(repository.get()));
  TRY_STATUS(point_origin_at(repository.get(), url));
  const Folders folders = TRY(open_folders(folder, "init"));
  TRY_STATUS(write_gitignore_when_missing(folders));
  TRY_STATUS(ensure_exclude_block(folders));
  return repository;
}

std::optional<git_oid> head(git_repository* repository) {
  git_oid id;
  if (git().reference_name_to_id(&id, repository, std::string(main_branch).c_str()) != 0) return std::nullopt;
  return id;
}

std::optional<std::string> folder_head(const fs::path& folder) {
  auto repository = open_existing(folder, "open");
  if (!repository) return std::nullopt;
  auto id = head(repository->get());
  if (!id) return std::nullopt;
  return to_hex(*id);
}

std::optional<std::string> last_role(git_repository* repository) {
  auto folders = open_folders(repository, "role");
  if (!folders) return std::nullopt;
  auto text = read_inside(*folders, fs::path(".git") / role_file, kRoleBytes);
  if (!text || !*text || !utf8::is_valid(**text)) return std::nullopt;
  return std::string(text::trim(**text));
}

Status set_role(git_repository* repository, std::string_view role) {
  if (last_role(repository) == role) return {};
  const Folders folders = TRY(open_folders(repository, "role"));
  if (!folders.git) return fail(io_err("role", ENOENT));
  // Replaced, never truncated: a link or pipe at the name leads nowhere.
  if (int error = inside::replace_at(folders.git->fd.get(), std::string(role_file), role, 0666); error != 0)
    return fail(io_err("role", error));
  return {};
}

Result<Signature> signature(const Author& author) {
  std::string name(text::trim(author.name));
  std::string email(text::trim(author.email));
  if (name.empty()) name = fallback_name;
  if (email.empty()) email = fallback_email;
  if (has_nul(name) || has_nul(email)) return fail("signature: " + std::string(nul_byte_cause));
  TRY_STATUS(ensure_libgit2());
  git_signature* raw = nullptr;
  if (git().signature_now(&raw, name.c_str(), email.c_str()) != 0) return fail(err("signature"));
  return Signature(raw);
}

}  // namespace orvane::gitsync
