// The loose objects the repository helper found sound (inflated whole, their
// header and length right: loose_check.h), each with the identity its file
// had then (device, inode, size, modification and change times): while a
// file keeps that identity it is not inflated again. An object file cut or
// written over since has another identity and is checked anew.
//
// The memory outlives the helper, which ends after an idle minute: it is
// kept in a file of the program's data folder for each activity
// (sound_objects_folder), where no command of the student's can write, and
// read by the next helper of the same boot before it confines itself. The
// helper that holds the file's lock appends what it finds; another (a
// backup's export beside it) only reads. The file is a cache: one that cannot be read, or holds
// damaged records, costs only the inflating of what it would have spared.
#pragma once

#include <git2.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::gitsync {

// A loose object's file as told apart from a later one at the same name.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const struct stat& info);

struct SoundRecord {
  git_oid id{};
  FileStamp stamp{};
};

// The most objects remembered; past it the memory starts anew.
inline constexpr std::size_t kMostSoundObjects = 262'144;

// The memory's file: a header (kSoundHeader, then the id of the system's
// boot it was written in and a newline), then records of 80 bytes (the id,
// the stamp, a CRC-32 of the rest). A power loss can leave an object file
// with its size and times but not its data: what was found sound before the
// computer last started is never taken at its word.
inline constexpr std::string_view kSoundHeader = "orvane-sound-v1\n";
inline constexpr std::size_t kSoundRecordBytes = 80;
std::string sound_header(std::string_view boot);
std::string sound_record_bytes(const SoundRecord& record);

// The id of the system's current boot (/proc/sys/kernel/random/boot_id).
// Error: the read's, or "not a boot id".
Result<std::string> current_boot();

// The records of a memory file's bytes written in the boot `boot`, as many
// as there are whole ones with a right check; `damaged` when any was not (or
// the file ends inside one). Errors: "not a memory of sound objects"
// (another header), "written before the computer last started", "more than
// {n} records".
struct SoundRecords {
  std::vector<SoundRecord> records;
  bool damaged = false;
};
Result<SoundRecords> read_sound_records(std::string_view bytes, std::string_view boot);

// Whether `id` was found sound while its file had `stamp`.
bool remembered_sound(const git_oid& id, const FileStamp& stamp);
// Remembers `id` found sound with `stamp` (kept in the file at the next
// keep_sound_objects, or once many are waiting).
void remember_sound(const git_oid& id, const FileStamp& stamp);

// The folder of the memory of the activity in `folder`: {data
// folder}/activity-objects/ and the 16 hex digits of its caches
// (runtime/student_shell.h, activity_caches). Creates nothing.
std::filesystem::path sound_objects_folder(const std::filesystem::path& folder);
// The memory's file in it.
std::filesystem::path sound_objects_file(const std::filesystem::path& folder);

// For the helper's start, before it confines itself: reads the memory of
// the activity in `folder` (making its folder and file when missing) and
// keeps the file open to append to when no other process holds it; a file
// past its bound, of another kind, or damaged is written anew. Errors (the
// helper then remembers for its own life only): the system's.
Status recall_sound_objects(const std::filesystem::path& folder);

// Appends what was remembered since the last call to the file (at a step's
// end). Nothing without a file; a failed write ends the appending.
void keep_sound_objects();

}  // namespace orvane::gitsync
