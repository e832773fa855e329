#include "runtime/git_settings.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "util/env.h"
#include "util/files.h"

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

std::optional<fs::path> home_folder() {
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

bool beneath(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

bool is_include(const std::string& name) {
  return name == "include.path" || (name.starts_with("includeif.") && name.ends_with(".path"));
}

// The settings files in git's order, each followed into what it includes.
class SettingsWalk {
 public:
  explicit SettingsWalk(std::optional<fs::path> home) : home_(std::move(home)) {}

  void file(const fs::path& path, int depth) {
    if (depth > kDeepestInclude || read_.size() >= kMostSettingsFiles) return;
    if (std::find(read_.begin(), read_.end(), path) != read_.end()) return;
    read_.push_back(path);
    auto text = files::read_bytes(path, kSettingsFileBytes + 1);
    if (!text || text->size() > kSettingsFileBytes) return;
    for (const GitSetting& setting : read_git_settings(*text)) {
      if (!setting.value) continue;
      if (is_include(setting.name)) {
        if (auto included = named_path(*setting.value, home_, path.parent_path())) file(*included, depth + 1);
      } else if (setting.name == "core.excludesfile" || setting.name == "core.attributesfile") {
        // A relative one lies in the work tree.
        if (auto named = named_path(*setting.value, home_, std::nullopt)) named_.push_back(*named);
      }
    }
  }

  std::vector<fs::path> reads() const {
    std::vector<fs::path> all = read_;
    all.insert(all.end(), named_.begin(), named_.end());
    return all;
  }

 private:
  std::optional<fs::path> home_;
  std::vector<fs::path> read_;
  std::vector<fs::path> named_;
};

}  // namespace

std::vector<GitSetting> read_git_settings(std::string_view text) { return SettingsText(text).read(); }

std::optional<fs::path> git_config_folder() {
  const auto config = env::text("XDG_CONFIG_HOME");
  if (config && fs::path(*config).is_absolute()) return fs::path(*config).lexically_normal() / "git";
  if (auto home = home_folder()) return *home / ".config" / "git";
  return std::nullopt;
}

std::vector<fs::path> git_settings_reads() {
  const std::optional<fs::path> home = home_folder();
  const std::optional<fs::path> folder = git_config_folder();
  SettingsWalk walk(home);
  walk.file("/etc/gitconfig", 0);
  if (folder) walk.file(*folder / "config", 0);
  if (home) walk.file(*home / ".gitconfig", 0);
  std::vector<fs::path> reads;
  if (folder) reads.push_back(*folder);
  for (fs::path& path : walk.reads()) {
    // The system's file lies in /etc, which every confined process reads;
    // the git folder's files are read with the folder. A setting that names
    // a folder (a slip, `excludesFile = ~`) opens nothing more: git reads
    // files.
    if (path == "/etc/gitconfig" || (folder && beneath(*folder, path))) continue;
    std::error_code error;
    if (fs::is_directory(path, error)) continue;
    if (std::find(reads.begin(), reads.end(), path) == reads.end()) reads.push_back(std::move(path));
  }
  return reads;
}

}  // namespace orvane::runtime
