// The student's own git settings as git finds them: the system's file, the
// git folder of the configuration home, ~/.gitconfig, every file they include
// and the ignore and attributes files they name. A process allowed to read
// only what it is given (the repository helper, a student command) is given
// these, read-only, so that it reads the settings as git itself would.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::runtime {

// One variable of a git settings file: its name as git compares it (section
// and key lower-cased, a subsection as written, e.g.
// "includeif.gitdir:~/work/.path") and its value with quotes and escapes
// undone; a key without "=" has none.
struct GitSetting {
  std::string name{};
  std::optional<std::string> value{};
};

// The most variables read from one file.
inline constexpr std::size_t kMostGitSettings = 10'000;

// The variables of a settings file's text, in order, up to the first line git
// would refuse (git reports that line itself when it reads the file) and at
// most kMostGitSettings of them. Never fails.
std::vector<GitSetting> read_git_settings(std::string_view text);

// The git folder of the configuration home: $XDG_CONFIG_HOME/git when that is
// absolute, else ~/.config/git; nullopt without either.
std::optional<std::filesystem::path> git_config_folder();

// What git reads of the student's settings, as paths to be readable: the git
// folder (its config, ignore and attributes files), ~/.gitconfig and
// /etc/gitconfig, every file these include (include.path and
// includeIf.*.path whatever the condition, "~/" and relative paths taken as
// git takes them, 10 includes deep and 100 files at most), and the files
// named by core.excludesFile and core.attributesFile; never a folder those
// settings name. A path may be missing or a link; each settings file is read
// up to 1 MiB (a longer one is listed but what it includes is not). Reads the environment (HOME,
// XDG_CONFIG_HOME) and those files; never fails.
std::vector<std::filesystem::path> git_settings_reads();

}  // namespace orvane::runtime
