// The repository jobs of team orders: save, discard and revert.
#include <git2.h>

#include "gitsync/gitsync.h"
#include "gitsync/inside.h"

namespace orvane::gitsync {
namespace {

// Every failure becomes "no main" and libgit2's own cause is dropped; callers take it as a
// repository without commits.
Result<Commit> main_commit(git_repository* repository) {
  git_oid id;
  if (git().reference_name_to_id(&id, repository, std::string(main_branch).c_str()) != 0) {
    return fail(std::string("no main"));
  }
  git_commit* commit = nullptr;
  if (git().commit_lookup(&commit, repository, &id) != 0) return fail(std::string("no main"));
  return Commit(commit);
}

}  // namespace

Result<Saved> save_order(const TeamRemote& remote, const std::string& message) {
  auto repository = TRY(open(remote.folder, remote.url));
  return save_in(repository.get(), remote.url, remote.headers, remote.author, message, SaveMode::now());
}

Result<Saved> discard_work(const std::filesystem::path& folder, const std::string& message) {
  auto repository = TRY(open_existing(folder, "open"));
  auto main = main_commit(repository.get());
  // Without a commit there is nothing to go back to: the empty Saved is a success, and no file has
  // been touched.
  if (!main) return Saved{};
  const git_oid main_id = *git().commit_id(main->get());
  // The backup must come before remove_added: if it fails, the job ends here with the work still
  // in the folder.
  auto backup = TRY(backup_as(repository.get(), main_id, message));
  TRY_STATUS(remove_added(repository.get()));
  git_tree* raw_tree = nullptr;
  if (git().commit_tree(&raw_tree, main->get()) != 0) return fail(err("discard"));
  Tree tree(raw_tree);
  Saved saved;
  saved.plain_links = TRY(check_out_team_tree(repository.get(), tree.get(), "discard"));
  // Mixed, not hard: a hard reset would check main out again, links and all.
  if (git().reset(repository.get(), reinterpret_cast<const git_object*>(main->get()), GIT_RESET_MIXED, nullptr) != 0) {
    return fail(err("discard"));
  }
  saved.head = main_id;
  saved.backup = backup;
  return saved;
}

// A text shorter than 40 digits parses too, with zeros for the rest: "ab12" becomes ab12 and 36
// zeros. The lookup in revert_commit then asks for exactly that id and does not search by prefix.
Result<git_oid> parse_revert_id(const std::string& sha) {
  TRY_STATUS(ensure_libgit2());
  git_oid id;
  if (sha.size() > GIT_OID_HEXSZ || git().oid_fromstrn(&id, sha.data(), sha.size()) != 0) {
    return fail("revert: bad commit id " + sha);
  }
  return id;
}

// Works the revert out in memory first, so a conflict or an empty result ends the job before
// check_out_team_tree changes the folder. Only then come the commit and the push.
Result<Saved> revert_commit(const TeamRemote& remote, const std::string& sha, const std::string& message) {
  auto repository = TRY(open(remote.folder, remote.url));
  git_repository* repo = repository.get();
  const git_oid target_id = TRY(parse_revert_id(sha));
  git_commit* raw = nullptr;
  if (git().commit_lookup(&raw, repo, &target_id) != 0) return fail(std::string("되돌리려는 커밋이 이 폴더의 기록에 없어요"));
  Commit target(raw);
  auto main = main_commit(repo);
  if (!main) return fail(std::string("revert: no commits yet"));
  // The first commit has no parent to return to, and a merge has several with none chosen: the 0
  // passed to the revert below names no mainline.
  if (git().commit_parentcount(target.get()) != 1) return fail(std::string("revert: only a plain commit can be undone"));

  // The in-memory revert reads the work tree's attribute files.
  TRY_STATUS(guard_work_tree(repo, "revert"));
  git_index* raw_index = nullptr;
  if (git().revert_commit(&raw_index, repo, target.get(), main->get(), 0, nullptr) != 0) return fail(err("revert"));
  Index index(raw_index);
  if (git().index_has_conflicts(index.get())) {
    return fail(std::string("되돌리려는 변경이 그 뒤의 변경과 겹쳐서 자동으로 되돌릴 수 없어요"));
  }
  // An in-memory index has no repository of its own: write_tree_to names it.
  git_oid tree_id;
  if (git().index_write_tree_to(&tree_id, index.get(), repo) != 0) return fail(err("revert"));
  // An equal tree means main already lacks the change; going on would record a commit that changes
  // nothing.
  if (tree_id == *git().commit_tree_id(main->get())) return fail(std::string("되돌릴 것이 없어요 (이미 되돌려졌어요)"));
  git_tree* raw_tree = nullptr;
  if (git().tree_lookup(&raw_tree, repo, &tree_id) != 0) return fail(err("revert"));
  Tree tree(raw_tree);
  std::vector<std::string> plain_links = TRY(check_out_team_tree(repo, tree.get(), "revert"));

  auto committer = TRY(signature(remote.author));
  const git_commit* parents[] = {main->get()};
  git_oid commit_id;
  // libgit2 moves HEAD's branch only if the first parent is its current tip, so this fails when
  // HEAD does not stand at main's commit.
  if (git().commit_create(&commit_id, repo, "HEAD", committer.get(), committer.get(), nullptr, message.c_str(),
                        tree.get(), 1, parents) != 0) {
    return fail(err("revert"));
  }
  // The commit already exists locally here, so a failed push returns an error with the revert
  // checked out and committed.
  TRY_STATUS(push(repo, remote.url, remote.headers));
  Saved saved;
  saved.plain_links = std::move(plain_links);
  saved.commit = commit_id;
  saved.head = head(repo);
  return saved;
}

}  // namespace orvane::gitsync
