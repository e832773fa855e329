// The student's own git settings as git finds them: the system's file, the
// git folder of the configuration home's settings, ~/.gitconfig, every file
// they include for a given repository and the ignore and attributes files
// they name. A process allowed to read only what it is given (the repository
// helper, a student command) is given these, read-only, so that it reads the
// settings as git itself would and nothing else of those folders.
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

// Whether git would take in a file named under [includeIf "{condition}"]
// of the settings file `includer` for the repository of `folder` (its git
// folder `folder`/.git, as its real path and as it is written): "gitdir:"
// and "gitdir/i:" evaluated as git evaluates them ("~/" the home folder,
// "./" the includer's real folder, a pattern not starting with "/", "~/" or
// "./" found at any depth, a trailing "/" meaning everything below it);
// "onbranch:" and "hasconfig:" may hold at some time and are taken; any
// other condition never holds. Reads the environment (HOME) and resolves
// links of the paths; never fails.
bool include_condition_holds(std::string_view condition, const std::filesystem::path& includer,
                             const std::filesystem::path& folder);

// What git reads of the student's settings for the repository of `folder`,
// as files to be readable, in git's order: /etc/gitconfig, the git folder's
// config, ~/.gitconfig, every file these include (include.path, and
// includeIf.*.path where include_condition_holds; "~/" and relative paths
// taken as git takes them, 10 includes deep and 100 files at most), the
// files named by core.excludesFile and core.attributesFile, and the git
// folder's ignore and attributes files where no such setting names another
// (git's defaults). Never a credential store (~/.git-credentials, the git
// folder's credentials), whatever names it, nor a folder. A path may be
// missing or a link; each settings file is read up to 1 MiB (a longer one is
// listed but what it includes is not). Reads the environment (HOME,
// XDG_CONFIG_HOME) and those files; never fails.
std::vector<std::filesystem::path> git_settings_reads(const std::filesystem::path& folder);

// A settings file for git to read in place of the student's global ones
// (GIT_CONFIG_GLOBAL) for the repository of `folder` where HOME is another
// folder, so that git reads the student's settings as with their own HOME:
// it includes the git folder's config and ~/.gitconfig by their full paths,
// and after each every file they include (where its condition can hold, as
// git_settings_reads takes it) by a path or a condition written with "~/"
// (git would look for that beside the other HOME), written out in full, a
// gitdir condition decided here for `folder` and an onbranch: or hasconfig:
// one kept; then the last core.excludesFile and core.attributesFile that
// files read whatever the branch set, written out in full, else the git
// folder's ignore and attributes files. It names files and holds no value
// of theirs but those two paths. Reads the environment (HOME,
// XDG_CONFIG_HOME) and the files; never fails.
std::string git_settings_elsewhere(const std::filesystem::path& folder);

}  // namespace orvane::runtime
