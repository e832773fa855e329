// Opening the repository in the application's layout, the accessors team
// mode uses, and the commit identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "gitsync/gitsync.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::gitsync {

namespace fs = std::filesystem;

std::string to_hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1] = {};
  git().oid_tostr(text, sizeof text, &id);
  return text;
}

namespace {

// The role file holds one word; more is cut (and then names no role).
constexpr std::uint64_t kRoleBytes = 4096;

// Creates or truncates `path` and writes `bytes`; answers errno or 0. A pipe
// put there is never waited on for a reader (ENXIO).
int write_whole(const fs::path& path, std::string_view bytes, int extra_flags) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | extra_flags, 0666));
  if (!file) return errno;
  if (auto written = write_all(file.get(), bytes); !written) return EIO;
  return 0;
}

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

// Any entry lstat sees counts as existing, so a dangling link (a teammate's
// commit may carry one) is never written through.
Status write_gitignore_when_missing(const fs::path& folder) {
  struct stat info;
  const fs::path path = folder / ".gitignore";
  if (::lstat(path.c_str(), &info) == 0) return {};
  if (int error = write_whole(path, ignore_text, O_EXCL | O_NOFOLLOW); error != 0) return fail(io_err(".gitignore", error));
  return {};
}

// The git folder's `info`, reached without following a link (made first
// with `create`): a link planted there never leads a read or write outside.
// Answers the folder or the errno.
std::expected<Fd, int> open_info_folder(git_repository* repository, bool create) {
  Fd git_folder(::open(git().repository_path(repository), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!git_folder) return std::unexpected(errno);
  FolderStep info = open_real_folder(git_folder.get(), "info", create);
  if (!info.folder) return std::unexpected(info.error);
  return std::move(info.folder);
}

// `info/exclude` as text when it is a regular file; anything else (missing,
// a link, a FIFO, unreadable) reads as empty.
std::string read_exclude(git_repository* repository) {
  auto info = open_info_folder(repository, false);
  if (!info) return {};
  Fd file(::openat(info->get(), "exclude", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status;
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return read_to_end(file.get()).value_or("");
}

Status ensure_exclude_block(git_repository* repository) {
  std::string text = read_exclude(repository);
  if (text.find(exclude_marker) != std::string::npos) return {};
  auto info = open_info_folder(repository, true);
  if (!info) return fail(io_err("info/exclude", info.error()));
  text += exclude_marker;
  text += '\n';
  text += ignore_text;
  Fd file(::openat(info->get(), "exclude", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file) return fail(io_err("info/exclude", errno));
  if (!write_all(file.get(), text)) return fail(io_err("info/exclude", EIO));
  return {};
}

// The repository is the activity folder's own `.git` folder and nothing
// else: a `.git` file naming another git folder ("gitdir: …") or a link
// would make every save commit into, reset and push an outside repository.
// A missing `.git` passes (open makes one).
Status git_folder_is_own(const fs::path& folder, std::string_view context) {
  struct stat status;
  if (::lstat((folder / ".git").c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return fail(io_err(context, errno));
  }
  if (!S_ISDIR(status.st_mode)) return fail(fmt::format("{}: {}", context, not_own_git_folder));
  return {};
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
  TRY_STATUS(git_folder_is_own(folder, context));
  git_repository* raw = nullptr;
  if (git().repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return fail(err(context));
  Repository repository(raw);
  TRY_STATUS(opened_own(repository.get(), folder, context));
  return repository;
}

Result<Repository> open(const fs::path& folder, std::string_view url) {
  TRY_STATUS(ensure_libgit2());
  TRY_STATUS(git_folder_is_own(folder, "init"));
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
  TRY_STATUS(point_head_at_main(repository.get()));
  TRY_STATUS(point_origin_at(repository.get(), url));
  TRY_STATUS(write_gitignore_when_missing(folder));
  TRY_STATUS(ensure_exclude_block(repository.get()));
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
  auto text = files::read_bytes(fs::path(git().repository_path(repository)) / role_file, kRoleBytes);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  return std::string(text::trim(*text));
}

Status set_role(git_repository* repository, std::string_view role) {
  if (last_role(repository) == role) return {};
  const fs::path path = fs::path(git().repository_path(repository)) / role_file;
  if (int error = write_whole(path, role, O_TRUNC); error != 0) return fail(io_err("role", error));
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
