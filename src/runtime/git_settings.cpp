#include "runtime/git_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <system_error>

#include "util/env.h"
#include "util/files.h"
#include "util/wildmatch.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

// A settings file is a few kilobytes; a longer one is not looked into.
constexpr std::uint64_t kSettingsFileBytes = std::uint64_t{1} << 20;
// git's own bound on nested includes.
constexpr int kDeepestInclude = 10;
constexpr std::size_t kMostSettingsFiles = 100;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_char(int c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// git's reading of a settings file, character by character: "\r\n" reads as
// "\n", and the end of the text as a last "\n".
class SettingsText {
 public:
  explicit SettingsText(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  std::vector<GitSetting> read() {
    std::vector<GitSetting> settings;
    std::string section;  // with its closing "."
    bool comment = false;
    while (settings.size() < kMostGitSettings) {
      const int c = next();
      if (c == '\n') {
        if (ended_) break;
        comment = false;
        continue;
      }
      if (comment || is_space(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        section.clear();
        if (!read_section(section) || section.empty()) break;
        section += '.';
        continue;
      }
      if (!is_alpha(c)) break;
      GitSetting setting{section + lower(c), std::nullopt};
      if (!read_variable(setting)) break;
      settings.push_back(std::move(setting));
    }
    return settings;
  }

 private:
  int next() {
    if (at_ >= text_.size()) {
      ended_ = true;
      return '\n';
    }
    const char c = text_[at_++];
    if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') {
      ++at_;
      return '\n';
    }
    return static_cast<unsigned char>(c);
  }

  // "[name]", "[name.sub]" or `[name "sub"]`, past its "[".
  bool read_section(std::string& name) {
    while (true) {
      const int c = next();
      if (ended_) return false;
      if (c == ']') return true;
      if (is_space(c)) return read_subsection(name, c);
      if (!is_key_char(c) && c != '.') return false;
      name += lower(c);
    }
  }

  bool read_subsection(std::string& name, int c) {
    do {
      if (c == '\n') return false;
      c = next();
    } while (is_space(c));
    if (c != '"') return false;
    name += '.';
    while (true) {
      c = next();
      if (c == '\n') return false;
      if (c == '"') break;
      if (c == '\\') {
        c = next();
        if (c == '\n') return false;
      }
      name += static_cast<char>(c);
    }
    return next() == ']';
  }

  // The rest of a key, then its value when "=" follows.
  bool read_variable(GitSetting& setting) {
    int c = next();
    while (!ended_ && is_key_char(c)) {
      setting.name += lower(c);
      c = next();
    }
    while (c == ' ' || c == '\t') c = next();
    if (c == '\n') return true;
    if (c != '=') return false;
    setting.value = read_value();
    return setting.value.has_value();
  }

  std::optional<std::string> read_value() {
    std::string value;
    bool quoted = false;
    bool comment = false;
    std::size_t spaces = 0;
    while (true) {
      int c = next();
      if (c == '\n') {
        if (quoted) return std::nullopt;
        return value;
      }
      if (comment) continue;
      if (is_space(c) && !quoted) {
        if (!value.empty()) ++spaces;
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      value.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next();
        switch (c) {
          case '\n': continue;  // a line continued
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'n': c = '\n'; break;
          case '\\':
          case '"': break;
          default: return std::nullopt;
        }
        value += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      value += static_cast<char>(c);
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// HOME as git takes it for "~/".
std::optional<fs::path> git_home() {
  const auto home = env::text("HOME");
  if (!home || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home).lexically_normal();
}

// A path a setting names, as git takes it: "~/" is the home folder; a
// relative one is taken from `relative_to`, or is none without it.
std::optional<fs::path> named_path(const std::string& value, const std::optional<fs::path>& home,
                                   const std::optional<fs::path>& relative_to) {
  if (value.empty()) return std::nullopt;
  if (value.starts_with("~/")) {
    if (!home) return std::nullopt;
    return (*home / value.substr(2)).lexically_normal();
  }
  const fs::path path(value);
  if (path.is_absolute()) return path.lexically_normal();
  if (!relative_to) return std::nullopt;
  return (*relative_to / path).lexically_normal();
}

// The folder holding `file` as git names it for a "./" condition: its real
// path where it resolves.
fs::path real_folder_of(const fs::path& file) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(file, error);
  return (error ? file : real).parent_path();
}

// An includeIf's gitdir pattern as git matches it, its leading "~/" or "./"
// written out, and how much of its start is compared as it stands.
struct GitdirPattern {
  std::string pattern;
  std::size_t literal = 0;
};
std::optional<GitdirPattern> gitdir_pattern(std::string_view written, const fs::path& includer,
                                            const std::optional<fs::path>& home) {
  GitdirPattern made;
  if (written.starts_with("~/")) {
    if (!home) return std::nullopt;
    made.pattern = home->string() + std::string(written.substr(1));
  } else if (written.starts_with("./")) {
    const std::string folder = real_folder_of(includer).string();
    made.pattern = folder + std::string(written.substr(1));
    made.literal = folder.size() + 1;
  } else if (!written.starts_with("/")) {
    made.pattern = "**/" + std::string(written);
  } else {
    made.pattern = written;
  }
  if (made.pattern.ends_with('/')) made.pattern += "**";
  return made;
}

// The condition's kind and its pattern: "gitdir:" or "gitdir/i:".
struct Condition {
  bool gitdir = false;
  bool fold_case = false;
  std::string_view pattern{};
};
Condition condition_of(std::string_view condition) {
  if (condition.starts_with("gitdir:")) return {true, false, condition.substr(7)};
  if (condition.starts_with("gitdir/i:")) return {true, true, condition.substr(9)};
  return {};
}

bool starts_alike(std::string_view text, std::string_view start, bool fold_case) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const char a = text[i];
    const char b = start[i];
    if (fold_case ? std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))
                  : a != b)
      return false;
  }
  return true;
}

bool condition_holds(std::string_view condition, const fs::path& includer, const std::optional<fs::path>& home,
                     const fs::path& folder) {
  if (condition.starts_with("onbranch:") || condition.starts_with("hasconfig:")) return true;
  const Condition parts = condition_of(condition);
  if (!parts.gitdir) return false;
  const auto pattern = gitdir_pattern(parts.pattern, includer, home);
  if (!pattern) return false;
  // git matches the git folder's real path, then the path as written.
  const fs::path written = (folder / ".git").lexically_normal();
  std::error_code error;
  const fs::path real = fs::weakly_canonical(written, error);
  for (const fs::path& git_folder : {error ? written : real, written}) {
    const std::string text = git_folder.string();
    const std::string_view start = std::string_view(pattern->pattern).substr(0, pattern->literal);
    if (!starts_alike(text, start, parts.fold_case)) continue;
    if (wildmatch::matches(std::string_view(pattern->pattern).substr(pattern->literal),
                           std::string_view(text).substr(pattern->literal), parts.fold_case))
      return true;
  }
  return false;
}

// A condition as it holds wherever HOME is: a gitdir pattern's leading "~/"
// or "./" written out.
std::string condition_elsewhere(const std::string& condition, const fs::path& includer,
                                const std::optional<fs::path>& home) {
  const Condition parts = condition_of(condition);
  if (!parts.gitdir || !(parts.pattern.starts_with("~/") || parts.pattern.starts_with("./"))) return condition;
  const auto pattern = gitdir_pattern(parts.pattern, includer, home);
  if (!pattern) return condition;
  std::string written(condition.substr(0, condition.size() - parts.pattern.size()));
  written += pattern->pattern;
  // The "**" a trailing "/" stands for is added again by git.
  if (parts.pattern.ends_with('/')) written.resize(written.size() - 2);
  return written;
}

bool written_from_home(const std::string& value, const std::string& condition) {
  return value.starts_with("~/") || condition_of(condition).pattern.starts_with("~/");
}

// includeif.{condition}.path's condition; nullopt for include.path.
std::optional<std::string> include_condition(const std::string& name) {
  if (name == "include.path") return std::nullopt;
  return name.substr(10, name.size() - 10 - 5);
}

bool is_include(const std::string& name) {
  return name == "include.path" || (name.starts_with("includeif.") && name.ends_with(".path") && name.size() > 15);
}

// An include git would miss where HOME is another folder, with where it
// comes among the files.
struct Homeward {
  std::size_t top;        // which of the top files leads to it
  std::string condition;  // written out; empty for none
  fs::path path;
};

// The last value a setting of the unconditional files took, with the file
// that set it.
struct LastValue {
  std::string value;
  fs::path file;
};

// The settings files in git's order, each followed into what it includes
// where its condition can hold for the folder: a gitdir condition decided
// here, any other noted.
class SettingsWalk {
 public:
  SettingsWalk(std::optional<fs::path> home, fs::path folder) : home_(std::move(home)), folder_(std::move(folder)) {}

  void top(const fs::path& path) {
    file(path, 0, "");
    ++top_;
  }

  const std::vector<fs::path>& read() const { return read_; }
  const std::vector<fs::path>& named() const { return named_; }
  const std::vector<Homeward>& homeward() const { return homeward_; }
  const std::optional<LastValue>& last(bool excludes) const { return excludes ? excludes_ : attributes_; }
  bool names(bool excludes) const { return excludes ? names_excludes_ : names_attributes_; }

 private:
  // `condition`: the nearest condition on the way here, written out.
  void file(const fs::path& path, int depth, const std::string& condition) {
    if (depth > kDeepestInclude || read_.size() >= kMostSettingsFiles) return;
    if (std::find(read_.begin(), read_.end(), path) != read_.end()) return;
    read_.push_back(path);
    auto text = files::read_bytes(path, kSettingsFileBytes + 1);
    if (!text || text->size() > kSettingsFileBytes) return;
    for (const GitSetting& setting : read_git_settings(*text)) {
      if (!setting.value) continue;
      if (is_include(setting.name)) {
        const std::optional<std::string> own = include_condition(setting.name);
        if (own && !condition_holds(*own, path, home_, folder_)) continue;
        auto included = named_path(*setting.value, home_, path.parent_path());
        if (!included) continue;
        // A gitdir condition is decided here, for the folder; one that may
        // hold at some time (onbranch:, hasconfig:) is left to git.
        const bool decided = !own || condition_of(*own).gitdir;
        const std::string nearest = decided ? condition : condition_elsewhere(*own, path, home_);
        if (written_from_home(*setting.value, own.value_or(""))) homeward_.push_back({top_, nearest, *included});
        file(*included, depth + 1, nearest);
      } else if (setting.name == "core.excludesfile" || setting.name == "core.attributesfile") {
        const bool excludes = setting.name == "core.excludesfile";
        (excludes ? names_excludes_ : names_attributes_) = true;
        // A conditional one may or may not take over: git is left to it.
        std::optional<LastValue>& last = excludes ? excludes_ : attributes_;
        last = condition.empty() ? std::optional<LastValue>(LastValue{*setting.value, path}) : std::nullopt;
        // A relative one lies in the work tree.
        if (auto named = named_path(*setting.value, home_, std::nullopt)) named_.push_back(*named);
      }
    }
  }

  std::optional<fs::path> home_;
  fs::path folder_;
  std::size_t top_ = 0;
  std::vector<fs::path> read_;
  std::vector<fs::path> named_;
  std::vector<Homeward> homeward_;
  std::optional<LastValue> excludes_;
  std::optional<LastValue> attributes_;
  bool names_excludes_ = false;
  bool names_attributes_ = false;
};

// git's credential stores: never readable, whatever setting names them.
bool credential_store(const fs::path& path, const std::optional<fs::path>& home,
                      const std::optional<fs::path>& folder) {
  std::vector<fs::path> stores;
  if (home) {
    stores.push_back(*home / ".git-credentials");
    stores.push_back(*home / ".config" / "git" / "credentials");
  }
  if (folder) stores.push_back(*folder / "credentials");
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  return std::any_of(stores.begin(), stores.end(), [&](const fs::path& store) {
    std::error_code ignored;
    const fs::path store_real = fs::weakly_canonical(store, ignored);
    return path == store || (!error && (real == store || (!ignored && real == store_real)));
  });
}

// `value` as a quoted value (or subsection name) of git's settings.
std::string git_quoted(std::string_view value) {
  std::string text = "\"";
  for (char c : value) {
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\t': text += "\\t"; break;
      default: text += c;
    }
  }
  return text + "\"";
}

}  // namespace

std::vector<GitSetting> read_git_settings(std::string_view text) { return SettingsText(text).read(); }

std::optional<fs::path> git_config_folder() {
  const auto config = env::text("XDG_CONFIG_HOME");
  if (config && fs::path(*config).is_absolute()) return fs::path(*config).lexically_normal() / "git";
  if (auto home = git_home()) return *home / ".config" / "git";
  return std::nullopt;
}

bool include_condition_holds(std::string_view condition, const fs::path& includer, const fs::path& folder) {
  return condition_holds(condition, includer, git_home(), folder);
}

std::vector<fs::path> git_settings_reads(const fs::path& folder) {
  const std::optional<fs::path> home = git_home();
  const std::optional<fs::path> config = git_config_folder();
  SettingsWalk walk(home, folder);
  walk.top("/etc/gitconfig");
  if (config) walk.top(*config / "config");
  if (home) walk.top(*home / ".gitconfig");
  std::vector<fs::path> all = walk.read();
  all.insert(all.end(), walk.named().begin(), walk.named().end());
  // git's own ignore and attributes files where no setting names others.
  if (config && !walk.names(true)) all.push_back(*config / "ignore");
  if (config && !walk.names(false)) all.push_back(*config / "attributes");
  std::vector<fs::path> reads;
  for (fs::path& path : all) {
    // The system's file lies in /etc, which every confined process reads. A
    // setting that names a folder (a slip, `excludesFile = ~`) opens nothing
    // more: git reads files.
    if (path == "/etc/gitconfig" || credential_store(path, home, config)) continue;
    std::error_code error;
    if (fs::is_directory(path, error)) continue;
    if (std::find(reads.begin(), reads.end(), path) == reads.end()) reads.push_back(std::move(path));
  }
  return reads;
}

std::string git_settings_elsewhere(const fs::path& folder) {
  const std::optional<fs::path> home = git_home();
  const std::optional<fs::path> config = git_config_folder();
  SettingsWalk walk(home, folder);
  std::vector<fs::path> tops;
  if (config) tops.push_back(*config / "config");
  if (home) tops.push_back(*home / ".gitconfig");
  for (const fs::path& top : tops) walk.top(top);

  std::string text = "# Written by Orvane: the student's own git settings, for commands in the sandbox.\n";
  for (std::size_t top = 0; top < tops.size(); ++top) {
    text += "[include]\n\tpath = " + git_quoted(tops[top].string()) + "\n";
    // After its includer, not in its place: the usual layout includes a
    // file of local settings last, to take over from what came before.
    for (const Homeward& included : walk.homeward()) {
      if (included.top != top) continue;
      text += included.condition.empty() ? "[include]\n" : "[includeIf " + git_quoted(included.condition) + "]\n";
      text += "\tpath = " + git_quoted(included.path.string()) + "\n";
    }
  }
  // The last unconditional value of each, written out; git's own default
  // where none names a file.
  text += "[core]\n";
  for (const bool excludes : {true, false}) {
    const char* key = excludes ? "excludesFile" : "attributesFile";
    const std::optional<LastValue>& last = walk.last(excludes);
    if (last) {
      const auto named = named_path(last->value, home, std::nullopt);
      text += fmt::format("\t{} = {}\n", key, git_quoted(named ? named->string() : last->value));
    } else if (config && !walk.names(excludes)) {
      text += fmt::format("\t{} = {}\n", key, git_quoted((*config / (excludes ? "ignore" : "attributes")).string()));
    }
  }
  return text;
}

}  // namespace orvane::runtime
