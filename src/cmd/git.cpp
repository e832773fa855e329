// orvane-cmd git ACTION DIR …: one operation of the activity folder's
// repository, as team mode runs it.
//
//   git open DIR URL                       prints {"head":…}
//   git save DIR URL now|never|if-unchanged:FP [--header LINE]… [--author NAME EMAIL] [--message TEXT]
//                                          prints {"pending","tooLarge","commit","head","backup"}
//   git push DIR URL [--header LINE]…      prints null
//   git fetch DIR URL [--header LINE]…     prints origin/main or null
//   git reset DIR REVISION                 prints the backup made, or null
//   git remove-added DIR                   prints null
//   git retarget DIR URL                   prints true or false
//   git become-leader DIR URL TITLE [--header LINE]… [--author NAME EMAIL]
//                                          prints the save's answer as for save
//   git backup DIR REVISION MESSAGE        prints the backup made, or null
//
// A REVISION is anything libgit2 resolves to a commit (an id, "main").
// Commit ids print as 40 hex digits or null; errors as "ERR: …". Each runs
// in the repository helper orvane-git, as the program's steps do.
#include <charconv>

#include "cmd/subcommands.h"
#include "gitsync/confined.h"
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

// {"pending","tooLarge","commit","head","backup"}.
ordered_json saved_json(const gitsync::Saved& saved) {
  ordered_json answer = gitsync::wire::to_json(saved);
  answer.erase("plainLinks");
  return answer;
}

// The words of the actions that reset, clean, move or take over.
Result<gitsync::wire::Request> take_plain(const std::string& action, Words& words) {
  gitsync::wire::Request request;
  request.step = action;
  if (action == "retarget" || action == "become-leader") request.url = TRY(words.take("git " + action + ": the URL"));
  if (action == "become-leader") request.title = TRY(words.take("git become-leader: the title"));
  if (action == "reset" || action == "backup") request.revision = TRY(words.take("git " + action + ": the revision"));
  if (action == "backup") request.message = TRY(words.take("git backup: the message"));
  if (action == "become-leader") {
    Options options = TRY(take_options(words));
    request.headers = std::move(options.headers);
    request.author = std::move(options.author);
  }
  return request;
}

// The request's answer as this command prints it.
Result<std::string> run_in_helper(const gitsync::wire::Request& request) {
  const json value = TRY(gitsync::confined::run(request));
  if (request.step == "save" || request.step == "become-leader")
    return dump_json(saved_json(TRY(gitsync::wire::saved_from_json(value))));
  return dump_json(value);
}

}  // namespace

Status run_git(Harness& harness, Words& words) {
  const std::string action = TRY(words.take("git: the action"));
  const std::string folder = TRY(words.take("git: the folder"));
  gitsync::wire::Request request;
  if (action == "open") {
    request.step = action;
    request.url = TRY(words.take("git open: the URL"));
  } else if (action == "save") {
    request.step = action;
    request.url = TRY(words.take("git save: the URL"));
    request.mode = TRY(parse_mode(TRY(words.take("git save: the mode"))));
    Options options = TRY(take_options(words));
    request.headers = std::move(options.headers);
    request.author = std::move(options.author);
    request.message = std::move(options.message);
  } else if (action == "push" || action == "fetch") {
    request.step = action;
    request.url = TRY(words.take("git " + action + ": the URL"));
    request.headers = TRY(take_options(words)).headers;
  } else if (action == "reset" || action == "remove-added" || action == "retarget" || action == "become-leader" ||
             action == "backup") {
    request = TRY(take_plain(action, words));
  } else {
    return fail("git: unknown action " + action);
  }
  request.folder = folder;
  harness.print(run_in_helper(request));
  return {};
}

}  // namespace orvane::cmd
