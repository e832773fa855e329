#include "runtime/git_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <system_error>

#include "util/env.h"
#include "util/files.h"
#include "util/siphash.h"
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
      // git refuses a variable before any section, as any other bad line.
      if (!is_alpha(c) || section.empty()) break;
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
  // git matches the git folder's real path, then the path as written. The
  // real path is the folder's with ".git" written: a `.git` that a command
  // made a link to a folder matching another condition must not lead to
  // that condition's file.
  const fs::path written = (folder / ".git").lexically_normal();
  std::error_code error;
  const fs::path real = fs::weakly_canonical(folder, error) / ".git";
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

// includeif.{condition}.path's condition; nullopt for include.path.
std::optional<std::string> include_condition(const std::string& name) {
  if (name == "include.path") return std::nullopt;
  return name.substr(10, name.size() - 10 - 5);
}

bool is_include(const std::string& name) {
  return name == "include.path" || (name.starts_with("includeif.") && name.ends_with(".path") && name.size() > 15);
}

bool names_list(const std::string& name) { return name == "core.excludesfile" || name == "core.attributesfile"; }

// A settings file's text as git reads it: nullopt when it cannot be read or
// is past the bound (git's own reading of it is not followed further).
std::optional<std::string> settings_text(const fs::path& path) {
  auto text = files::read_bytes(path, kSettingsFileBytes + 1);
  if (!text || text->size() > kSettingsFileBytes) return std::nullopt;
  return std::move(*text);
}

// An include of a settings file, where its condition can hold for the
// folder (a gitdir one decided here): the file it names, and the condition
// left for git to decide (onbranch:, hasconfig:), empty for none.
struct Include {
  fs::path path;
  std::string condition;
};
std::optional<Include> include_of(const GitSetting& setting, const fs::path& includer,
                                  const std::optional<fs::path>& home, const fs::path& folder) {
  if (!setting.value || !is_include(setting.name)) return std::nullopt;
  const std::optional<std::string> own = include_condition(setting.name);
  if (own && !condition_holds(*own, includer, home, folder)) return std::nullopt;
  auto included = named_path(*setting.value, home, includer.parent_path());
  if (!included) return std::nullopt;
  const bool decided = !own || condition_of(*own).gitdir;
  return Include{std::move(*included), decided ? std::string() : *own};
}

// The settings files in git's order, each followed into what it includes
// where its condition can hold for the folder, each read once.
class SettingsWalk {
 public:
  SettingsWalk(std::optional<fs::path> home, fs::path folder) : home_(std::move(home)), folder_(std::move(folder)) {}

  void top(const fs::path& path) { file(path, 0); }

  const std::vector<fs::path>& read() const { return read_; }
  const std::vector<fs::path>& named() const { return named_; }
  bool names(bool excludes) const { return excludes ? names_excludes_ : names_attributes_; }

 private:
  void file(const fs::path& path, int depth) {
    if (depth > kDeepestInclude || read_.size() >= kMostSettingsFiles) return;
    if (std::find(read_.begin(), read_.end(), path) != read_.end()) return;
    read_.push_back(path);
    const auto text = settings_text(path);
    if (!text) return;
    for (const GitSetting& setting : read_git_settings(*text)) {
      if (!setting.value) continue;
      if (const auto included = include_of(setting, path, home_, folder_)) {
        file(included->path, depth + 1);
      } else if (names_list(setting.name)) {
        (setting.name == "core.excludesfile" ? names_excludes_ : names_attributes_) = true;
        // A relative one lies in the work tree.
        if (auto named = named_path(*setting.value, home_, std::nullopt)) named_.push_back(*named);
      }
    }
  }

  std::optional<fs::path> home_;
  fs::path folder_;
  std::vector<fs::path> read_;
  std::vector<fs::path> named_;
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

// A setting's section line and key: "[name]" where what comes before the key
// is plain (key characters and dots, lower case, as the old form reads),
// else `[name "sub"]`.
struct SettingParts {
  std::string section_line;
  std::string_view key;
};
SettingParts parts_of(const std::string& name) {
  const std::size_t last = name.rfind('.');
  const std::string_view head = std::string_view(name).substr(0, last);
  const std::string_view key = std::string_view(name).substr(last + 1);
  // An empty part ("a..y", from `[a ""]`) has no plain form.
  const bool plain = !head.empty() && head.front() != '.' && head.back() != '.' &&
                     head.find("..") == std::string_view::npos && std::all_of(head.begin(), head.end(), [](char c) {
                       return (is_key_char(c) && lower(c) == c) || c == '.';
                     });
  if (plain) return {"[" + std::string(head) + "]", key};
  // A subsection escapes only a backslash and a double quote.
  std::string line = "[" + std::string(head.substr(0, head.find('.'))) + " \"";
  for (const char c : head.substr(head.find('.') + 1)) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  return {line + "\"]", key};
}

// The student's settings files copied for git in a command of one folder:
// each file as git reads it, its includes naming the copies of theirs.
class MirrorWalk {
 public:
  MirrorWalk(std::optional<fs::path> home, std::optional<fs::path> config, fs::path folder, fs::path mirror)
      : home_(std::move(home)), config_(std::move(config)), folder_(std::move(folder)), mirror_(std::move(mirror)) {}

  // The name of the copy of `path`; nullopt where git takes nothing from it
  // (missing, past a bound, a credential store).
  std::optional<std::string> file(const fs::path& path, int depth) {
    if (depth > kDeepestInclude || copies_ >= kMostSettingsFiles || credential_store(path, home_, config_))
      return std::nullopt;
    ++copies_;
    const auto text = settings_text(path);
    if (!text) return std::nullopt;
    std::vector<GitSetting> copied;
    for (GitSetting& setting : read_git_settings(*text)) {
      if (is_include(setting.name)) {
        const auto included = include_of(setting, path, home_, folder_);
        if (!included) continue;
        const auto name = file(included->path, depth + 1);
        if (!name) continue;
        copied.push_back({included->condition.empty() ? "include.path" : "includeif." + included->condition + ".path",
                          (mirror_ / *name).string()});
        continue;
      }
      // git takes "~/" against HOME, which may be another where it runs.
      if (names_list(setting.name) && setting.value && setting.value->starts_with("~/")) {
        if (auto named = named_path(*setting.value, home_, std::nullopt)) setting.value = named->string();
      }
      copied.push_back(std::move(setting));
    }
    std::string written = write_git_settings(copied);
    SipHasher13 hasher;
    hasher.write(written);
    std::string name = fmt::format("{:016x}.inc", hasher.finish());
    if (std::none_of(files_.begin(), files_.end(), [&](const MirroredFile& made) { return made.name == name; }))
      files_.push_back({name, std::move(written)});
    return name;
  }

  std::vector<MirroredFile> take() { return std::move(files_); }

 private:
  std::optional<fs::path> home_;
  std::optional<fs::path> config_;
  fs::path folder_;
  fs::path mirror_;
  std::size_t copies_ = 0;
  std::vector<MirroredFile> files_;
};

// A copy left in a mirror by an earlier start is removed once it is this
// old: a start writing the same folder now may still name it.
constexpr std::chrono::minutes kUnnamedCopyAge{1};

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

std::vector<fs::path> git_global_settings(const fs::path& folder) {
  if (const auto named = env::text("GIT_CONFIG_GLOBAL")) {
    if (named->empty()) return {};
    return {(folder / *named).lexically_normal()};
  }
  std::vector<fs::path> files;
  if (const auto config = git_config_folder()) files.push_back(*config / "config");
  if (const auto home = git_home()) files.push_back(*home / ".gitconfig");
  return files;
}

std::vector<fs::path> git_settings_reads(const fs::path& folder) {
  const std::optional<fs::path> home = git_home();
  const std::optional<fs::path> config = git_config_folder();
  SettingsWalk walk(home, folder);
  walk.top("/etc/gitconfig");
  for (const fs::path& global : git_global_settings(folder)) walk.top(global);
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

std::string write_git_settings(const std::vector<GitSetting>& settings) {
  std::string text;
  std::string section;
  for (const GitSetting& setting : settings) {
    const SettingParts parts = parts_of(setting.name);
    if (parts.section_line != section) {
      section = parts.section_line;
      text += section + "\n";
    }
    text += fmt::format("\t{}", parts.key);
    text += setting.value ? " = " + git_quoted(*setting.value) + "\n" : "\n";
  }
  return text;
}

GitSettingsMirror mirror_git_settings(const fs::path& folder, const fs::path& mirror) {
  const std::optional<fs::path> config = git_config_folder();
  MirrorWalk walk(git_home(), config, folder, mirror);
  std::vector<GitSetting> top;
  // git's own ignore and attributes files come first: a setting of the
  // student's takes over from them.
  if (config) {
    top.push_back({"core.excludesfile", (*config / "ignore").string()});
    top.push_back({"core.attributesfile", (*config / "attributes").string()});
  }
  for (const fs::path& global : git_global_settings(folder)) {
    if (auto name = walk.file(global, 0)) top.push_back({"include.path", (mirror / *name).string()});
  }
  return {"# Written by Orvane: the student's own git settings as git reads them for this activity.\n" +
              write_git_settings(top),
          walk.take()};
}

Status write_git_settings_mirror(const fs::path& folder, const fs::path& mirror) {
  const GitSettingsMirror made = mirror_git_settings(folder, mirror);
  TRY_STATUS(files::make_dirs(mirror));
  std::error_code error;
  fs::permissions(mirror, fs::perms::owner_all, error);
  const auto write = [&mirror](const std::string& name, const std::string& text) -> Status {
    auto written = files::replace_file(mirror / name, text, {.mode = 0600, .sync = false});
    if (!written) return fail(fmt::format("write {}: {}", written.error().path.string(), files::io_error_text(written.error().error)));
    return {};
  };
  // A copy's name is its text's hash: one there holds that text.
  for (const MirroredFile& file : made.files) {
    if (!fs::exists(mirror / file.name, error)) TRY_STATUS(write(file.name, file.text));
  }
  const auto top = files::read_bytes(mirror / kGitSettingsTop, made.top.size() + 1);
  if (!top || *top != made.top) TRY_STATUS(write(kGitSettingsTop, made.top));
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator entry(mirror, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name == kGitSettingsTop ||
        std::any_of(made.files.begin(), made.files.end(), [&](const MirroredFile& file) { return file.name == name; }))
      continue;
    std::error_code ignored;
    const auto changed = entry->last_write_time(ignored);
    if (!ignored && now - changed >= kUnnamedCopyAge) fs::remove(entry->path(), ignored);
  }
  return {};
}

}  // namespace orvane::runtime
