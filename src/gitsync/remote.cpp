// Push and fetch of main with the team remote. The remote is the URL the
// program gives, as it stands: the repository's own settings (origin's URL
// and pushurl, url.*.insteadOf and pushInsteadOf), which the activity's code
// can write, never choose where a step connects. The header lines (the class
// site's cookie) go with every HTTP request to that host alone: redirects are
// never followed, no proxy is used and no credentials are ever offered.
#include "gitsync/gitsync.h"

namespace orvane::gitsync {

namespace {

// The header lines as libgit2 takes them; the strings stay owned here.
struct HeaderLines {
  std::vector<std::string> lines;
  std::vector<char*> pointers;
  git_strarray array{};

  explicit HeaderLines(const std::vector<std::string>& given) : lines(given) {
    for (std::string& line : lines) pointers.push_back(line.data());
    array.strings = pointers.data();
    array.count = pointers.size();
  }
};

Status check_headers(const std::vector<std::string>& headers, std::string_view context) {
  for (const std::string& line : headers)
    if (has_nul(line)) return fail(std::string(context) + ": " + std::string(nul_byte_cause));
  return {};
}

// An anonymous remote at exactly `url`: no name, so nothing of `remote.*`
// is read, and no insteadOf rewriting. Its only references are the ones a
// step passes.
Result<Remote> remote_at(git_repository* repository, std::string_view url, std::string_view context) {
  if (has_nul(url)) return fail(std::string(context) + ": " + std::string(nul_byte_cause));
  git_remote_create_options options = GIT_REMOTE_CREATE_OPTIONS_INIT;
  options.repository = repository;
  options.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF | GIT_REMOTE_CREATE_SKIP_DEFAULT_FETCHSPEC;
  git_remote* raw = nullptr;
  if (git().remote_create_with_opts(&raw, std::string(url).c_str(), &options) != 0) return fail(err(context));
  return Remote(raw);
}

// Remembers the server's status message for a refused reference (the last
// one wins) and lets the push finish, so the refusal is reported as ours.
int remember_refusal(const char*, const char* status, void* payload) {
  if (status != nullptr) *static_cast<std::optional<std::string>*>(payload) = status;
  return 0;
}

}  // namespace

Status push(git_repository* repository, std::string_view url, const std::vector<std::string>& headers) {
  Remote remote = TRY(remote_at(repository, url, "push"));
  TRY_STATUS(check_headers(headers, "push"));
  HeaderLines header_lines(headers);
  std::optional<std::string> refusal;
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks.push_update_reference = remember_refusal;
  options.callbacks.payload = &refusal;
  options.custom_headers = header_lines.array;
  options.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  options.proxy_opts.type = GIT_PROXY_NONE;
  char refspec[] = "refs/heads/main:refs/heads/main";
  char* refspecs[] = {refspec};
  const git_strarray refspec_list = {refspecs, 1};
  if (git().remote_push(remote.get(), &refspec_list, &options) != 0) return fail(err("push"));
  if (refusal) return fail("push: refused (" + *refusal + ")");
  if (auto main = head(repository)) {
    git_reference* raw = nullptr;
    if (git().reference_create(&raw, repository, std::string(origin_main).c_str(), &*main, 1, "push") != 0)
      return fail(err("push"));
    Reference updated(raw);
  }
  return {};
}

Result<std::optional<git_oid>> fetch(git_repository* repository, std::string_view url,
                                     const std::vector<std::string>& headers) {
  Remote remote = TRY(remote_at(repository, url, "fetch"));
  TRY_STATUS(check_headers(headers, "fetch"));
  HeaderLines header_lines(headers);
  git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
  options.custom_headers = header_lines.array;
  options.prune = GIT_FETCH_PRUNE;
  options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
  options.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  options.update_fetchhead = 1;
  options.proxy_opts.type = GIT_PROXY_NONE;
  char refspec[] = "+refs/heads/main:refs/remotes/origin/main";
  char* refspecs[] = {refspec};
  const git_strarray refspec_list = {refspecs, 1};
  if (git().remote_fetch(remote.get(), &refspec_list, &options, nullptr) != 0) return fail(err("fetch"));
  git_oid id;
  if (git().reference_name_to_id(&id, repository, std::string(origin_main).c_str()) != 0) return std::optional<git_oid>();
  return std::optional<git_oid>(id);
}

}  // namespace orvane::gitsync
