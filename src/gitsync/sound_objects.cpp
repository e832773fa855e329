#include "gitsync/sound_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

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

// Ids compared in place: the memory is read before libgit2 is loaded, and
// looked up for every blob a step names.
struct SameId {
  bool operator()(const git_oid& a, const git_oid& b) const { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0; }
};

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
    // Held already as it is: nothing new to remember or write.
    if (const auto found = stamps_.find(id); found != stamps_.end() && found->second == stamp) return false;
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
  void expect(std::size_t records) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    stamps_.reserve(std::min(records, kMostSoundObjects));
  }
  std::size_t load(std::span<const SoundRecord> records) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (const SoundRecord& record : records) {
      if (stamps_.size() >= kMostSoundObjects) break;
      stamps_[record.id] = record.stamp;
    }
    return stamps_.size();
  }
  std::size_t size() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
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
  std::unordered_map<git_oid, FileStamp, IdHash, SameId> stamps_ GUARDED_BY(mutex_);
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

// Up to `size` bytes of the file from `at`, fewer only at its end.
Result<std::size_t> read_from(int file, char* into, std::size_t size, std::size_t at) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t read = ::pread(file, into + got, size - got, static_cast<off_t>(at + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return fail(std::strerror(errno));
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return got;
}

// The record at `bytes` (kSoundRecordBytes), or nullopt when its check is
// not right.
std::optional<SoundRecord> record_at(const char* bytes) {
  std::uint32_t check;
  std::memcpy(&check, bytes + kCheckAt, sizeof check);
  if (check != check_of(bytes)) return std::nullopt;
  SoundRecord record;
  std::memcpy(record.id.id, bytes, GIT_OID_RAWSZ);
  std::int64_t fields[kStampFields];
  std::memcpy(fields, bytes + GIT_OID_RAWSZ, sizeof fields);
  record.stamp = {static_cast<std::uint64_t>(fields[0]), static_cast<std::uint64_t>(fields[1]), fields[2], fields[3],
                  fields[4], fields[5], fields[6]};
  return record;
}

// Where a memory's bytes come from: up to `size` bytes from `at` into
// `into`, fewer only at the end.
using ReadAt = std::function<Result<std::size_t>(char* into, std::size_t size, std::size_t at)>;

// Reads a memory's records by pieces, each piece's sound ones handed to
// `take`: a fresh helper's start waits on this, and a copy of the whole
// file would cost it a page fault for every 51 records. `size_now`: the
// size it had when looked at (it may grow meanwhile). Whether any record's
// check was wrong, or it ended inside one; errors as read_sound_records'.
Result<bool> read_pieces(const ReadAt& read, std::string_view boot, std::size_t size_now,
                         const std::function<void(std::span<const SoundRecord>)>& take) {
  const std::string header = sound_header(boot);
  std::string head(header.size(), '\0');
  head.resize(TRY(read(head.data(), head.size(), 0)));
  if (!std::string_view(head).starts_with(kSoundHeader)) return fail("not a memory of sound objects");
  if (head != header) return fail("written before the computer last started");
  const std::size_t most_bytes = kMostSoundObjects * kSoundRecordBytes;
  const auto too_many = [] { return fail(fmt::format("more than {} records", kMostSoundObjects)); };
  if (size_now > header.size() + most_bytes) return too_many();
  constexpr std::size_t kPieceRecords = 512;
  std::vector<char> piece(kPieceRecords * kSoundRecordBytes);
  std::vector<SoundRecord> records;
  records.reserve(kPieceRecords);
  bool damaged = false;
  for (std::size_t at = header.size();;) {
    const std::size_t got = TRY(read(piece.data(), piece.size(), at));
    // Grown past the bound since its size was looked at.
    if (at + got - header.size() > most_bytes) return too_many();
    records.clear();
    for (std::size_t in = 0; in + kSoundRecordBytes <= got; in += kSoundRecordBytes) {
      if (auto record = record_at(piece.data() + in)) {
        records.push_back(*record);
      } else {
        damaged = true;
      }
    }
    take(records);
    at += got;
    if (got < piece.size()) return damaged || got % kSoundRecordBytes != 0;
  }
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
  SoundRecords read;
  const ReadAt from_bytes = [bytes](char* into, std::size_t size, std::size_t at) -> Result<std::size_t> {
    const std::string_view part = bytes.substr(std::min(at, bytes.size()), size);
    std::memcpy(into, part.data(), part.size());
    return part.size();
  };
  read.damaged = TRY(read_pieces(from_bytes, boot, bytes.size(), [&read](std::span<const SoundRecord> records) {
    read.records.insert(read.records.end(), records.begin(), records.end());
  }));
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
  const auto size_now = static_cast<std::size_t>(info.st_size);
  if (size_now > header.size()) sound_objects().expect((size_now - header.size()) / kSoundRecordBytes);
  const ReadAt from_file = [&file](char* into, std::size_t size, std::size_t at) {
    return read_from(file.get(), into, size, at);
  };
  std::size_t records = 0;
  const Result<bool> damaged = read_pieces(from_file, boot, size_now, [&records](std::span<const SoundRecord> piece) {
    records += piece.size();
    sound_objects().load(piece);
  });
  if (!writer) return {};
  // Written anew when it cannot be appended to as it is, or holds many
  // records of files since changed.
  const std::size_t held = sound_objects().size();
  if (!damaged || *damaged || records > 2 * held + 4096)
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
