// orvane-cmd git ACTION DIR …: one operation of the activity folder's
// repository, as team mode runs it.
//
//   git open DIR URL                       prints {"head":…}
//   git save DIR URL now|never|if-unchanged:FP [--header LINE]… [--author NAME EMAIL] [--message TEXT]
//                                          prints {"pending","tooLarge","commit","head","backup"}
//   git push DIR [--header LINE]…          prints null
//   git fetch DIR [--header LINE]…         prints origin/main or null
//   git reset DIR REVISION                 prints the backup made, or null
//   git remove-added DIR                   prints null
//   git retarget DIR URL                   prints true or false
//   git become-leader DIR URL TITLE [--header LINE]… [--author NAME EMAIL]
//                                          prints the save's answer as for save
//   git backup DIR REVISION MESSAGE        prints the backup made, or null
//
// A REVISION is anything libgit2 resolves to a commit (an id, "main").
// Commit ids print as 40 hex digits or null; errors as "ERR: …".
#include <charconv>

#include "cmd/subcommands.h"
#include "gitsync/gitsync.h"
#include "util/json.h"

namespace orvane::cmd {

namespace {

struct Options {
  std::vector<std::string> headers;
  gitsync::Author author;
  std::string message = "Save changes";
};

// Takes the options that follow an action, stopping at the first other word.
Result<Options> take_options(Words& words) {
  Options options;
  while (true) {
    const std::string_view next = words.peek();
    if (next == "--header") {
      (void)words.take("");
      options.headers.push_back(TRY(words.take("git: the header line")));
    } else if (next == "--author") {
      (void)words.take("");
      options.author.name = TRY(words.take("git: the author's name"));
      options.author.email = TRY(words.take("git: the author's e-mail"));
    } else if (next == "--message") {
      (void)words.take("");
      options.message = TRY(words.take("git: the message"));
    } else {
      return options;
    }
  }
}

Result<gitsync::SaveMode> parse_mode(std::string_view text) {
  if (text == "now") return gitsync::SaveMode::now();
  if (text == "never") return gitsync::SaveMode::never();
  constexpr std::string_view prefix = "if-unchanged:";
  if (text.starts_with(prefix)) {
    std::uint64_t fingerprint = 0;
    const std::string_view digits = text.substr(prefix.size());
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fingerprint);
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty())
      return gitsync::SaveMode::if_unchanged(fingerprint);
  }
  return fail("git save: the mode must be now, never or if-unchanged:FINGERPRINT");
}

ordered_json id_json(const std::optional<git_oid>& id) {
  return id ? ordered_json(gitsync::to_hex(*id)) : ordered_json(nullptr);
}

ordered_json saved_json(const gitsync::Saved& saved) {
  ordered_json answer;
  answer["pending"] = saved.pending ? ordered_json(std::to_string(*saved.pending)) : ordered_json(nullptr);
  answer["tooLarge"] = saved.too_large;
  answer["commit"] = id_json(saved.commit);
  answer["head"] = id_json(saved.head);
  answer["backup"] = id_json(saved.backup);
  return answer;
}

Result<std::string> save(const std::string& folder, const std::string& url, gitsync::SaveMode mode,
                         const Options& options) {
  auto repository = TRY(gitsync::open(folder, url));
  auto saved = TRY(gitsync::save_in(repository.get(), options.headers, options.author, options.message, mode));
  return dump_json(saved_json(saved));
}

Result<git_oid> resolve_commit(git_repository* repository, const std::string& revision) {
  git_object* raw = nullptr;
  if (gitsync::git().revparse_single(&raw, repository, revision.c_str()) != 0) return fail(gitsync::err("revision"));
  gitsync::Object object(raw);
  git_object* peeled = nullptr;
  if (gitsync::git().object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) return fail(gitsync::err("revision"));
  gitsync::Object commit(peeled);
  return *gitsync::git().object_id(commit.get());
}

// The words of the actions that reset, clean, move or take over.
struct Plain {
  std::string url, title, revision, message;
  Options options;
};

Result<Plain> take_plain(const std::string& action, Words& words) {
  Plain plain;
  if (action == "retarget" || action == "become-leader") plain.url = TRY(words.take("git " + action + ": the URL"));
  if (action == "become-leader") plain.title = TRY(words.take("git become-leader: the title"));
  if (action == "reset" || action == "backup") plain.revision = TRY(words.take("git " + action + ": the revision"));
  if (action == "backup") plain.message = TRY(words.take("git backup: the message"));
  if (action == "become-leader") plain.options = TRY(take_options(words));
  return plain;
}

Result<std::string> run_plain(const std::string& action, const std::string& folder, const Plain& plain) {
  if (action == "retarget") return dump_json(ordered_json(TRY(gitsync::retarget(folder, plain.url))));
  if (action == "become-leader") {
    const auto& options = plain.options;
    return dump_json(saved_json(TRY(gitsync::become_leader(folder, plain.url, options.headers, options.author, plain.title))));
  }
  auto repository = TRY(gitsync::open_existing(folder, "open"));
  if (action == "remove-added") {
    TRY_STATUS(gitsync::remove_added(repository.get()));
    return std::string("null");
  }
  const git_oid target = TRY(resolve_commit(repository.get(), plain.revision));
  if (action == "reset") return dump_json(id_json(TRY(gitsync::reset_to(repository.get(), target)).backup));
  return dump_json(id_json(TRY(gitsync::backup_as(repository.get(), target, plain.message))));
}

}  // namespace

Status run_git(Harness& harness, Words& words) {
  const std::string action = TRY(words.take("git: the action"));
  const std::string folder = TRY(words.take("git: the folder"));
  if (action == "open") {
    const std::string url = TRY(words.take("git open: the URL"));
    harness.print([&]() -> Result<std::string> {
      auto repository = TRY(gitsync::open(folder, url));
      ordered_json answer;
      answer["head"] = id_json(gitsync::head(repository.get()));
      return dump_json(answer);
    }());
    return {};
  }
  if (action == "save") {
    const std::string url = TRY(words.take("git save: the URL"));
    const gitsync::SaveMode mode = TRY(parse_mode(TRY(words.take("git save: the mode"))));
    const Options options = TRY(take_options(words));
    harness.print(save(folder, url, mode, options));
    return {};
  }
  if (action == "push" || action == "fetch") {
    const Options options = TRY(take_options(words));
    harness.print([&]() -> Result<std::string> {
      auto repository = TRY(gitsync::open_existing(folder, "open"));
      if (action == "push") {
        TRY_STATUS(gitsync::push(repository.get(), options.headers));
        return std::string("null");
      }
      return dump_json(id_json(TRY(gitsync::fetch(repository.get(), options.headers))));
    }());
    return {};
  }
  if (action == "reset" || action == "remove-added" || action == "retarget" || action == "become-leader" ||
      action == "backup") {
    const Plain plain = TRY(take_plain(action, words));
    harness.print(run_plain(action, folder, plain));
    return {};
  }
  return fail("git: unknown action " + action);
}

}  // namespace orvane::cmd
