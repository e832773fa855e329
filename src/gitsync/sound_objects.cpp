#include "gitsync/sound_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "gitsync/gitsync.h"
#include "runtime/paths.h"
#include "runtime/student_shell.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/mutex.h"

namespace orvane::gitsync {
namespace {

namespace fs = std::filesystem;

// A record's fields in order after the id, each 8 bytes in this machine's
// order (the file never leaves it), then the check.
constexpr std::size_t kStampFields = 7;
constexpr std::size_t kCheckAt = GIT_OID_RAWSZ + kStampFields * 8;
static_assert(kCheckAt + 4 == kSoundRecordBytes);

std::uint32_t check_of(const char* bytes) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes), kCheckAt));
}

// The memory of this process, with the file it keeps it in. Process-wide:
// the helper lives with its folder and answers its steps in turn.
class SoundObjects {
 public:
  bool holds(const git_oid& id, const FileStamp& stamp) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto found = stamps_.find(id);
    return found != stamps_.end() && found->second == stamp;
  }
  // Whether enough waits to be written now.
  bool add(const git_oid& id, const FileStamp& stamp) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (stamps_.size() >= kMostSoundObjects) {
      stamps_.clear();
      waiting_.clear();
      start_anew_ = true;
    }
    stamps_[id] = stamp;
    if (!file_) return false;
    waiting_ += sound_record_bytes({id, stamp});
    return waiting_.size() >= kWriteAt;
  }
  std::size_t load(const std::vector<SoundRecord>& records) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (const SoundRecord& record : records) {
      if (stamps_.size() >= kMostSoundObjects) break;
      stamps_[record.id] = record.stamp;
    }
    return stamps_.size();
  }
  // The whole memory as the file's text, under `header`.
  std::string whole(const std::string& header) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::string text = header;
    text.reserve(text.size() + stamps_.size() * kSoundRecordBytes);
    for (const auto& [id, stamp] : stamps_) text += sound_record_bytes({id, stamp});
    return text;
  }
  // Kept open for the process's life: a step's thread may be writing.
  void keep_in(Fd file, std::string header) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    kept_ = std::move(file);
    header_ = std::move(header);
    file_ = kept_.get() >= 0;
  }
  // What waits to be written, and to which file (-1: none). `anew`: the
  // file is to be emptied first and `header` written.
  struct Waiting {
    int file = -1;
    std::string text;
    bool anew = false;
    std::string header;
  };
  Waiting take() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    Waiting waiting{file_ ? kept_.get() : -1, std::move(waiting_), start_anew_, header_};
    waiting_.clear();
    start_anew_ = false;
    return waiting;
  }
  void stop_writing() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    file_ = false;
    waiting_.clear();
  }

 private:
  static constexpr std::size_t kWriteAt = std::size_t{1} << 20;
  mutable Mutex mutex_;
  std::unordered_map<git_oid, FileStamp, IdHash> stamps_ GUARDED_BY(mutex_);
  std::string waiting_ GUARDED_BY(mutex_);
  bool start_anew_ GUARDED_BY(mutex_) = false;
  bool file_ GUARDED_BY(mutex_) = false;
  Fd kept_ GUARDED_BY(mutex_);
  std::string header_ GUARDED_BY(mutex_);
};

// Never destroyed: a step's thread may still look while the process ends.
SoundObjects& sound_objects() {
  static SoundObjects* const objects = new SoundObjects();
  return *objects;
}

// Empties the open file and writes `text` in it.
Status write_anew(int file, std::string_view text) {
  if (::ftruncate(file, 0) != 0) return fail(std::strerror(errno));
  return write_all(file, text, "sound objects");
}

// The file's bytes, at most `limit` (one more tells a longer file). Room
// is made for the size it has now, not for the bound.
Result<std::string> read_at_most(int file, std::size_t limit, std::size_t size_now) {
  std::string bytes(std::min(size_now, limit) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > limit) break;
      bytes.resize(std::min(2 * bytes.size(), limit + 1));
    }
    const ssize_t read = ::pread(file, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return fail(std::strerror(errno));
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::string sound_header(std::string_view boot) { return fmt::format("{}{}\n", kSoundHeader, boot); }

Result<std::string> current_boot() {
  std::string boot = TRY(files::read_bytes("/proc/sys/kernel/random/boot_id", 64));
  if (!boot.empty() && boot.back() == '\n') boot.pop_back();
  const bool plain = std::all_of(boot.begin(), boot.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-'; });
  if (boot.empty() || !plain) return fail("not a boot id");
  return boot;
}

FileStamp file_stamp(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), info.st_size,
          info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

std::string sound_record_bytes(const SoundRecord& record) {
  std::string bytes(kSoundRecordBytes, '\0');
  std::memcpy(bytes.data(), record.id.id, GIT_OID_RAWSZ);
  const FileStamp& s = record.stamp;
  const std::int64_t fields[kStampFields] = {static_cast<std::int64_t>(s.device), static_cast<std::int64_t>(s.inode),
                                             s.size, s.modified_seconds, s.modified_nanoseconds, s.changed_seconds,
                                             s.changed_nanoseconds};
  std::memcpy(bytes.data() + GIT_OID_RAWSZ, fields, sizeof fields);
  const std::uint32_t check = check_of(bytes.data());
  std::memcpy(bytes.data() + kCheckAt, &check, sizeof check);
  return bytes;
}

Result<SoundRecords> read_sound_records(std::string_view bytes, std::string_view boot) {
  if (!bytes.starts_with(kSoundHeader)) return fail("not a memory of sound objects");
  const std::string header = sound_header(boot);
  if (!bytes.starts_with(header)) return fail("written before the computer last started");
  bytes.remove_prefix(header.size());
  if (bytes.size() / kSoundRecordBytes > kMostSoundObjects)
    return fail(fmt::format("more than {} records", kMostSoundObjects));
  SoundRecords read;
  read.damaged = bytes.size() % kSoundRecordBytes != 0;
  read.records.reserve(bytes.size() / kSoundRecordBytes);
  for (std::size_t at = 0; at + kSoundRecordBytes <= bytes.size(); at += kSoundRecordBytes) {
    const char* record = bytes.data() + at;
    std::uint32_t check;
    std::memcpy(&check, record + kCheckAt, sizeof check);
    if (check != check_of(record)) {
      read.damaged = true;
      continue;
    }
    SoundRecord& added = read.records.emplace_back();
    std::memcpy(added.id.id, record, GIT_OID_RAWSZ);
    std::int64_t fields[kStampFields];
    std::memcpy(fields, record + GIT_OID_RAWSZ, sizeof fields);
    added.stamp = {static_cast<std::uint64_t>(fields[0]), static_cast<std::uint64_t>(fields[1]), fields[2], fields[3],
                   fields[4], fields[5], fields[6]};
  }
  return read;
}

bool remembered_sound(const git_oid& id, const FileStamp& stamp) { return sound_objects().holds(id, stamp); }

void remember_sound(const git_oid& id, const FileStamp& stamp) {
  if (sound_objects().add(id, stamp)) keep_sound_objects();
}

fs::path sound_objects_folder(const fs::path& folder) {
  return runtime::data_dir() / "activity-objects" / runtime::activity_caches(folder).filename();
}

fs::path sound_objects_file(const fs::path& folder) { return sound_objects_folder(folder) / "sound-objects"; }

Status recall_sound_objects(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(sound_objects_folder(folder), error);
  if (error) return fail(error.message());
  const fs::path path = sound_objects_file(folder);
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  // Another helper of the folder keeps it: this one only reads.
  const bool writer = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
  const std::string boot = TRY(current_boot());
  const std::string header = sound_header(boot);
  const std::size_t limit = header.size() + kMostSoundObjects * kSoundRecordBytes;
  const std::string bytes = TRY(read_at_most(file.get(), limit, static_cast<std::size_t>(info.st_size)));
  Result<SoundRecords> read = fail(fmt::format("more than {} records", kMostSoundObjects));
  if (bytes.size() <= limit) read = read_sound_records(bytes, boot);
  const std::size_t records = read ? read->records.size() : 0;
  const std::size_t held = read ? sound_objects().load(read->records) : 0;
  if (!writer) return {};
  // Written anew when it cannot be appended to as it is, or holds many
  // records of files since changed.
  if (!read || read->damaged || records > 2 * held + 4096)
    TRY_STATUS(write_anew(file.get(), sound_objects().whole(header)));
  sound_objects().keep_in(std::move(file), header);
  return {};
}

void keep_sound_objects() {
  SoundObjects::Waiting waiting = sound_objects().take();
  if (waiting.file < 0 || (waiting.text.empty() && !waiting.anew)) return;
  const Status written = waiting.anew ? write_anew(waiting.file, waiting.header + waiting.text)
                                      : write_all(waiting.file, waiting.text, "sound objects");
  if (!written) sound_objects().stop_writing();
}

}  // namespace orvane::gitsync
