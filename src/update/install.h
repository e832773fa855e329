// Installing a verified package into the program's folder (the folder of the
// program file), whole or not at all.
//
// The package is unpacked into the staging folder `{folder}.update` beside
// the program's folder (so on its file system; a folder whose parent is
// another file system is refused): `package/` holds the unpacked files,
// `kept/` a hard link to every original a file replaces, `journal.json` what
// the install moves (journal.h). Only then is the program's folder touched:
// the missing folders are made, and every file is renamed over its target,
// the program file last. A failure before the first change removes the
// staging folder and leaves the program's folder as it was; a failure after
// it renames the kept originals back and removes the files the package added.
// A start, or the next install, finds a staging folder an interrupted install
// left and settles it: when the program file was moved, the new version is
// whole and the staging folder goes; else the old version is put back.
//
// Two installs into one folder never run at once: each holds an exclusive
// flock on the program's folder, and a start settles nothing while one runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/records.h"
#include "update/package.h"
#include "util/result.h"

namespace orvane::update {

// "{folder}.update" beside `program_folder`.
std::filesystem::path staging_folder(const std::filesystem::path& program_folder);

struct InstallOptions {
  PackageLimits limits;
  // Called after each file is moved into the program's folder, with its
  // target; an error stops the install there as any failed move does, except
  // after the program file's move, when the install has succeeded. Tests stop
  // or end an install between two moves with it.
  std::function<Status(const std::filesystem::path& target)> after_move;
};

// Installs `bytes` (a verified package) for the program file `program_file`.
// Errors: "update {version}: empty package"; read_package's and
// check_package's ("update package: …"); "update: another install into
// {folder} is running"; "update: {staging} is not on the file system of
// {folder}"; "update: {path} is in the way: it is a folder" (or "… it is not
// a folder"); and, naming the step and the path, "update: make {path}: …",
// "update: create folder {path}: …", "update: write {path}: …", "update:
// keep {path}: …", "update: move {path}: …". A failure whose putting back
// failed too adds "; putting the old files back failed: {error}" and leaves
// the staging folder for the next start to settle.
Status install_package(const std::filesystem::path& program_file, const shell::UpdateRecord& update,
                       const std::string& bytes, const InstallOptions& options = {});

// What settle_interrupted did.
enum class Settled {
  nothing,      // no staging folder, or an install is running
  removed,      // a staging folder from before the first move was removed
  rolled_back,  // the old version was put back
  completed,    // the new version was whole; the staging folder was removed
};

// Settles what an interrupted install left beside the program file's folder
// (see above). Errors: "update: settle {staging}: …" with the failed step or
// the journal's error; the staging folder is then left for a later try.
Result<Settled> settle_interrupted(const std::filesystem::path& program_file);

}  // namespace orvane::update
