// Loose objects that cannot be read back: a file cut short by a power loss
// after an unsynced write (or by a command), garbage, a pipe or a link at an
// object's name. libgit2 1.5 spins without end inflating a stream cut short,
// takes the rest at their word when a save only asks whether they exist, and
// a save would then answer a backup that cannot be restored.
//
// A backend of the repository's object database, above libgit2's own, looks
// at a loose object before libgit2 reads it: opened below the objects folder
// without following a link or waiting, only a regular file, inflated by
// pieces to its end with its header and length checked (zlib's checksum
// covers the rest), and answers an error for a bad one at once. What was
// found sound is remembered by the file's identity (device, inode, size,
// modification and change times), across the helper's lives
// (sound_objects.h), so each file is inflated once while it stays the same.
#pragma once

#include <git2.h>

#include <string>

#include "gitsync/owners.h"
#include "util/result.h"

namespace orvane::gitsync {

// What the open file of a loose object holds, read and inflated by pieces to
// its end (its content kept in `content` when given): its type and length.
// Error (the cause): "empty", "cut short", "not compressed as git stores
// objects", "its compressed data is corrupt", "it has no valid header", "it
// is longer than its header says", "it is shorter than its header says", or
// the system's error.
struct LooseObject {
  git_object_t type = GIT_OBJECT_INVALID;
  std::size_t size = 0;
};
Result<LooseObject> read_loose_object(int fd, std::string* content = nullptr);

// Adds the checking backend to the repository's object database (once).
// Error: "{context}: {libgit2's message}".
Status check_loose_objects(git_repository* repository, std::string_view context);

// Tells the checking backend of `odb` that this process has just written
// the loose object `id` whole (its file renamed into place): it is
// remembered sound without being inflated again.
void note_written(git_odb* odb, const git_oid& id);

// Before a tree of the work tree (a save's or a backup's) is written from
// `index`: every blob or link it names whose loose object is bad or that is
// in no object store is set aside (set_aside.h,
// `.git/orvane-damaged-objects`) and stored again from the work tree's file
// (staged anew if that changed meanwhile), or, for a regular file over
// size_limit, left out of the index as the staging leaves such a file out;
// each gets a line in the activity log (step_log.h). Errors: "{context}: the
// stored copy of {path} cannot be read ({cause}) and the file is not in the
// folder to store again", "{context}: .git/objects/{name}: {system error}"
// for an object that cannot be opened, libgit2's (through `err`).
Status restore_unreadable_blobs(git_repository* repository, git_index* index, std::string_view context);

}  // namespace orvane::gitsync
