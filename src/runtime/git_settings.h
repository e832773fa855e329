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

#include "util/result.h"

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
// folder `folder`/.git, with the folder's real path and as it is written:
// ".git" itself is never followed, so a link put there leads nowhere): "gitdir:"
// and "gitdir/i:" evaluated as git evaluates them ("~/" the home folder,
// "./" the includer's real folder, a pattern not starting with "/", "~/" or
// "./" found at any depth, a trailing "/" meaning everything below it);
// "onbranch:" and "hasconfig:" may hold at some time and are taken; any
// other condition never holds. Reads the environment (HOME) and resolves
// links of the paths; never fails.
bool include_condition_holds(std::string_view condition, const std::filesystem::path& includer,
                             const std::filesystem::path& folder);

// What git reads of the student's settings for the repository of `folder`,
// as files to be readable, in git's order: /etc/gitconfig,
// git_global_settings, every file these include (include.path, and
// includeIf.*.path where include_condition_holds; "~/" and relative paths
// taken as git takes them, 10 includes deep and 100 files at most), the
// files named by core.excludesFile and core.attributesFile, and the git
// folder's ignore and attributes files where no such setting names another
// (git's defaults). Never a credential store (~/.git-credentials, the git
// folder's credentials), whatever names it, nor a folder. A path may be
// missing or a link; each settings file is read up to 1 MiB (a longer one is
// listed but what it includes is not). Reads the environment (HOME,
// XDG_CONFIG_HOME, GIT_CONFIG_GLOBAL) and those files; never fails.
std::vector<std::filesystem::path> git_settings_reads(const std::filesystem::path& folder);

// The text git reads back as `settings`, in their order: a section line
// where the section changes ("[name]", or `[name "sub"]` where the name has a
// subsection that is not plain), then each key with its value quoted and
// escaped. read_git_settings of it gives `settings` again.
std::string write_git_settings(const std::vector<GitSetting>& settings);

// The files git reads as the student's global settings for the repository
// of `folder`: the one GIT_CONFIG_GLOBAL names where it is set (none where it
// is empty, a relative one taken from `folder`, where git runs), else the
// git folder of the configuration home's config and ~/.gitconfig. Reads the
// environment; never fails.
std::vector<std::filesystem::path> git_global_settings(const std::filesystem::path& folder);

// The name of the mirror's file that git reads as its global settings.
inline constexpr const char* kGitSettingsTop = "config";

// A copy of the student's global settings for git in a student command of
// `folder`, kept in the folder `mirror` (see write_git_settings_mirror).
// Each settings file git reads is copied as write_git_settings writes it,
// named by a hash of its text ("{16 hex digits}.inc"), with each include in
// its place naming the copy of the file it includes: a path or a condition
// written with "~/" or "./" then means what it means to the student's own
// git, whatever HOME is. A gitdir condition is decided here for `folder`
// (include_condition_holds): an include whose condition holds is written
// plain, one whose condition cannot hold is left out; an onbranch: or
// hasconfig: one is kept for git to decide. core.excludesFile and
// core.attributesFile written with "~/" are written out. The top
// (kGitSettingsTop) names git's own ignore and attributes files of the
// configuration home first, then includes the copy of each of
// git_global_settings in order. The copies hold the settings' values as the
// student's files do. Never a credential store, a folder, a file
// past 1 MiB; includes 10 deep and 100 copies at most. Reads the environment
// and the files; never fails.
struct MirroredFile {
  std::string name;
  std::string text;
};
struct GitSettingsMirror {
  std::string top;
  std::vector<MirroredFile> files;
};
GitSettingsMirror mirror_git_settings(const std::filesystem::path& folder, const std::filesystem::path& mirror);

// Writes mirror_git_settings(folder, mirror) into `mirror` (made, owner
// only): each copy not there yet, then the top replaced where its text
// changed, so that a git reading it sees the old set or the new one, then
// the files no longer named removed once a minute old (a start writing the
// folder at the same time may name them). The folder itself is never
// replaced: a command confined by Landlock keeps it as it was granted, and
// its git reads the settings of the latest start. Errors: the failed step
// and its path, e.g. "write {path}: {reason}".
Status write_git_settings_mirror(const std::filesystem::path& folder, const std::filesystem::path& mirror);

}  // namespace orvane::runtime
