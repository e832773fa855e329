/*
 * Turns one request into one JSON answer by comparing its step name with fixed names and calling
 * the matching gitsync or team function. run_step readies libgit2 first, then offers the request
 * to the team's steps and backup commands, and passes it to the single operations only when none
 * of those names matched. Ids become hex text or null and save results go through the wire format,
 * while an error from a called function is passed on as that step's error. No state is kept here
 * between requests.
 */
#include "git/steps.h"

#include "gitsync/gitsync.h"
#include "team/repo_jobs.h"

namespace orvane::git_helper {
namespace {

using gitsync::git;
using gitsync::wire::Request;

// A missing id becomes JSON null, so a folder without a head, or a move that needed no backup, is
// still a proper answer and not an error.
ordered_json id_json(const std::optional<git_oid>& id) {
  return id ? ordered_json(gitsync::to_hex(*id)) : ordered_json(nullptr);
}

gitsync::TeamRemote team_remote(const Request& request) {
  return gitsync::TeamRemote{request.folder, request.url, request.headers, request.author};
}

// Peeling lets a revision name an annotated tag and still give the commit behind it; one that
// leads to no commit, such as a blob, fails. The id is copied into the result before the wrappers
// free the objects it points into.
Result<git_oid> resolve_commit(git_repository* repository, const std::string& revision) {
  git_object* raw = nullptr;
  if (git().revparse_single(&raw, repository, revision.c_str()) != 0) return fail(gitsync::err("revision"));
  gitsync::Object object(raw);
  git_object* peeled = nullptr;
  if (git().object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) return fail(gitsync::err("revision"));
  gitsync::Object commit(peeled);
  return *git().object_id(commit.get());
}

Result<ordered_json> saved(Result<gitsync::Saved> result) {
  return gitsync::wire::to_json(TRY(std::move(result)));
}

// The team's steps and the backups' commands.
std::optional<Result<ordered_json>> team_step(const Request& request) {
  const std::string& step = request.step;
  if (step == "leader") {
    return saved(gitsync::leader_step(gitsync::LeaderStep{request.folder, request.url, request.headers, request.author,
                                                          request.title, request.mode, request.takeover}));
  }
  if (step == "save-order") return saved(gitsync::save_order(team_remote(request), request.message));
  if (step == "discard") return saved(gitsync::discard_work(request.folder, request.message));
  if (step == "revert") return saved(gitsync::revert_commit(team_remote(request), request.revision, request.message));
  if (step == "follow") return saved(team::follower_job(team_remote(request), request.title));
  // A folder without a head answers null here, not an error.
  if (step == "head") {
    auto head = gitsync::folder_head(request.folder);
    return head ? ordered_json(*head) : ordered_json(nullptr);
  }
  if (step == "backups") {
    auto backups = gitsync::list_backups(request.folder);
    if (!backups) return fail(backups.error());
    return gitsync::to_json(*backups);
  }
  if (step == "export") {
    auto exported = gitsync::export_backup(request.folder, request.activity_id, request.name);
    if (!exported) return fail(exported.error());
    return ordered_json(exported->string());
  }
  // Nullopt means only that the name is none of these. A matched step that failed returns a filled
  // optional holding its error.
  return std::nullopt;
}

// The single operations of `orvane-cmd git`.
Result<ordered_json> plain_step(const Request& request) {
  const std::string& step = request.step;
  if (step == "open") {
    auto repository = TRY(gitsync::open(request.folder, request.url));
    ordered_json answer;
    answer["head"] = id_json(gitsync::head(repository.get()));
    return answer;
  }
  if (step == "save") {
    auto repository = TRY(gitsync::open(request.folder, request.url));
    return saved(gitsync::save_in(repository.get(), request.url, request.headers, request.author, request.message, request.mode));
  }
  if (step == "retarget") return ordered_json(TRY(gitsync::retarget(request.folder, request.url)));
  if (step == "become-leader") {
    return saved(gitsync::become_leader(request.folder, request.url, request.headers, request.author, request.title));
  }
  // Unknown names are refused before the repository is opened, whatever the folder's state. The
  // list must match the branches below: a name added here without a branch would fall through to
  // the backup on the last line.
  if (step != "push" && step != "fetch" && step != "remove-added" && step != "reset" && step != "backup")
    return fail("unknown step " + step);
  auto repository = TRY(gitsync::open_existing(request.folder, "open"));
  if (step == "push") {
    TRY_STATUS(gitsync::push(repository.get(), request.url, request.headers));
    return ordered_json(nullptr);
  }
  if (step == "fetch") return id_json(TRY(gitsync::fetch(repository.get(), request.url, request.headers)));
  if (step == "remove-added") {
    TRY_STATUS(gitsync::remove_added(repository.get()));
    return ordered_json(nullptr);
  }
  // Only reset and backup get this far. Both need a commit, so a bad revision fails before either
  // function runs.
  const git_oid target = TRY(resolve_commit(repository.get(), request.revision));
  if (step == "reset") return id_json(TRY(gitsync::reset_to(repository.get(), target)).backup);
  return id_json(TRY(gitsync::backup_as(repository.get(), target, request.message)));
}

}  // namespace

Result<ordered_json> run_step(const Request& request) {
  TRY_STATUS(gitsync::ensure_libgit2());
  // A failed team step counts as answered too, so its error is returned and plain_step is not
  // tried.
  if (auto answered = team_step(request)) return std::move(*answered);
  return plain_step(request);
}

}  // namespace orvane::git_helper
