/*
 * Decides whether a call goes to the dispatcher, to a shell command or nowhere. A local caller's
 * plain command name passes without a table search; a "plugin:" name, or any name from a remote
 * caller, needs a matching grant. Grants come from a table built once at first use, kept sorted by
 * key and searched by exact name.
 */
#include "lib/permissions.h"

#include <algorithm>
#include <fmt/format.h>

#include "shell/shell_commands.h"

namespace orvane::lib::permissions {
namespace {

std::vector<GrantEntry> build_grant_table() {
  // Every shell command with a row is granted to the embedded UI in `main`,
  // and no other: a name is granted exactly when something answers it.
  std::vector<GrantEntry> table;
  for (const shell::ShellCommandRow& row : shell::shell_command_table()) {
    Grant grant;
    grant.local = true;
    grant.window_patterns = {"main"};
    table.push_back(GrantEntry{shell::shell_command_key(row), {grant}});
  }
  // lookup() does a binary search, which needs this order, and reads only the first entry of a
  // key, so two entries with one key would hide the second's grants.
  std::sort(table.begin(), table.end(),
            [](const GrantEntry& a, const GrantEntry& b) { return a.key < b.key; });
  return table;
}

// A local grant never serves a remote caller, nor the reverse. Since build_grant_table() makes
// only local grants, decide() refuses a remote caller whatever the name.
bool context_matches(const Grant& grant, const Caller& caller) {
  if (grant.local) return caller.local;
  return !caller.local && glob_matches(grant.remote_url_pattern, caller.url);
}

bool labels_match(const Grant& grant, const Caller& caller) {
  auto any = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return glob_matches(pattern, label); });
  };
  // One matching list is enough, and an empty list matches nothing.
  return any(grant.web_view_patterns, caller.web_view) || any(grant.window_patterns, caller.window);
}

}  // namespace

// "plugin:a|b|c" gives "a" and "b", dropping what follows the second bar; "plugin:a" gives "a" and
// an empty command.
std::optional<ShellCommand> split_shell_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return ShellCommand{rest, {}};
  std::string_view command = rest.substr(bar + 1);
  return ShellCommand{rest.substr(0, bar), command.substr(0, command.find('|'))};
}

std::span<const GrantEntry> grant_table() {
  static const std::vector<GrantEntry> table = build_grant_table();
  return table;
}

// The pointers lead into the static table, so they stay valid after the call.
std::vector<const Grant*> lookup(std::string_view key, const Caller& caller) {
  std::vector<const Grant*> found;
  auto table = grant_table();
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const GrantEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == table.end() || it->key != key) return found;
  // The table holds no denied entries; a denial would be tested here first.
  for (const Grant& grant : it->grants) {
    if (context_matches(grant, caller) && labels_match(grant, caller)) found.push_back(&grant);
  }
  return found;
}

Decision decide(std::string_view name, const Caller& caller) {
  bool shell_command = name.starts_with("plugin:");
  if (!shell_command && caller.local) return Decision{Route::dispatcher, {}};
  if (!lookup(name, caller).empty()) {
    return Decision{shell_command ? Route::shell_command : Route::dispatcher, {}};
  }
  return Decision{Route::refused, fmt::format("Command {} not allowed by ACL", name)};
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtracking point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Retry with the last star taking one more character. For "a*c" on "abcc" the star first
      // takes nothing, then "b", then "bc", after which the final "c" matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text is used up here, so anything left in the pattern besides stars means no match.
  return p == pattern.size();
}

}  // namespace orvane::lib::permissions
