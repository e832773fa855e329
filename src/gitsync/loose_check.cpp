/*
 * Decides whether a loose git object can be read back whole, and acts on the answer. look_at is
 * the shared path: it checks what kind of file lies at the object's name, asks the record of sound
 * files, and otherwise has inflate_whole compare the header with the real length. Its Look goes to
 * the backend's callbacks, which answer, pass on or refuse a libgit2 read, and to
 * restore_unreadable_blobs, which sets bad files aside and stores them again. The backend,
 * note_written and the restore share that record, so a file one of them recorded is not inflated
 * again while its stamp holds.
 */
#include "gitsync/loose_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "gitsync/gitsync.h"
#include "gitsync/inside.h"
#include "gitsync/set_aside.h"
#include "gitsync/step_log.h"
#include "gitsync/sound_objects.h"
#include "util/fd.h"

namespace orvane::gitsync {
namespace {

// Read and inflated by pieces of this size: memory does not grow with the
// object unless its content is asked for.
constexpr std::size_t kPiece = 64 * 1024;
// The longest header ("commit 1234…\0") git writes is a few dozen bytes.
constexpr std::size_t kLongestHeader = 64;

// Absent may still mean the object is in a pack. Damaged blames the file itself, so it may be set
// aside. Unreadable blames the system or memory, which says nothing about the file, so it must
// stay where it is.
enum class Verdict { absent, sound, damaged, unreadable };

// What a look at one loose object found. `type` and `size` are its header's
// when it was inflated now (not when remembered sound).
struct Look {
  Verdict verdict = Verdict::absent;
  std::string cause{};
  // False beside a sound verdict means the record answered: type and size are then unset and must
  // not be handed on.
  bool inflated = false;
  git_object_t type = GIT_OBJECT_INVALID;
  std::size_t size = 0;
};

Look damaged(std::string cause) { return Look{Verdict::damaged, std::move(cause)}; }

// The object's name below the objects folder: "ab/cdef…".
using ObjectName = std::array<char, GIT_OID_HEXSZ + 2>;
// The slash goes in after the first byte: an id starting 0x3f 0xa0 gives "3f/a0…". Twenty bytes
// make 40 digits, and the slash and the NUL fill the array's 42 places exactly.
ObjectName name_of(const git_oid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  ObjectName name{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
    if (i == 1) name[at++] = '/';
    name[at++] = kDigits[id.id[i] >> 4];
    name[at++] = kDigits[id.id[i] & 15];
  }
  name[at] = '\0';
  return name;
}
std::string object_name(const git_oid& id) { return name_of(id).data(); }

// Not copyable, because zlib's inner state belongs to this one z_stream and a copy would be ended
// twice. inflateEnd runs only after an inflateInit that succeeded.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = ::inflateInit(&stream) == Z_OK; }
  ~Inflater() {
    if (ready) ::inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Parses "{type} {size}\0": the header's length, or 0 when it is not one.
std::size_t parse_header(std::string_view header, git_object_t& type, std::size_t& size) {
  const std::size_t space = header.find(' ');
  const std::size_t end = header.find('\0');
  // Needs at least one character between the space and the NUL: "blob \0" has them at 4 and 5, and
  // 5 < 6 refuses it. A NUL ahead of the space fails the same test.
  if (space == std::string_view::npos || end == std::string_view::npos || end < space + 2) return 0;
  const std::string_view name = header.substr(0, space);
  type = name == "blob" ? GIT_OBJECT_BLOB
         : name == "tree" ? GIT_OBJECT_TREE
         : name == "commit" ? GIT_OBJECT_COMMIT
         : name == "tag" ? GIT_OBJECT_TAG
                        : GIT_OBJECT_INVALID;
  if (type == GIT_OBJECT_INVALID) return 0;
  const char* digits = header.data() + space + 1;
  const char* digits_end = header.data() + end;
  if (*digits < '0' || *digits > '9') return 0;
  const auto parsed = std::from_chars(digits, digits_end, size);
  // A size too big for size_t sets ec, and a tail such as "12x" stops the parse early, so both are
  // refused.
  if (parsed.ec != std::errc() || parsed.ptr != digits_end) return 0;
  // For "blob 12\0" the NUL is at 7, so 8 is returned: the offset of the first content byte. A
  // real header is never 0 long, which leaves 0 free to mean no header.
  return end + 1;
}

// Inflates the open object file to its end; keeps the content in `content`
// when given.
Look inflate_whole(int fd, std::string* content) {
  // What git's loose objects start with: a zlib header (deflate, a valid check).
  Inflater inflater;
  if (!inflater.ready) return Look{Verdict::unreadable, "out of memory"};
  z_stream& stream = inflater.stream;
  std::vector<unsigned char> in(kPiece);
  std::vector<unsigned char> out(kPiece);
  std::string header;
  std::size_t header_length = 0;
  Look look;
  std::size_t body = 0;
  bool first = true;
  // Each turn reads more only when zlib has used up its input, then empties at most one piece of
  // output. Only zlib's own end mark ends the loop normally; running out of file before it is
  // damage.
  for (int status = Z_OK; status != Z_STREAM_END;) {
    if (stream.avail_in == 0) {
      ssize_t got = ::read(fd, in.data(), in.size());
      while (got < 0 && errno == EINTR) got = ::read(fd, in.data(), in.size());
      if (got < 0) return Look{Verdict::unreadable, std::strerror(errno)};
      if (got == 0) return damaged(first ? "empty" : "cut short");
      // The zlib header rule: the low four bits are 8 for deflate, the top bit is clear for a
      // window of at most 32 KiB, and both bytes as one number divide by 31. 0x78 0x01 passes:
      // 0x7801 is 30721, or 31 × 991.
      if (first && (got < 2 || (in[0] & 0x8F) != 0x08 || ((in[0] << 8) | in[1]) % 31 != 0))
        return damaged("not compressed as git stores objects");
      first = false;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    status = ::inflate(&stream, Z_NO_FLUSH);
    if (status == Z_MEM_ERROR) return Look{Verdict::unreadable, "out of memory"};
    // Z_BUF_ERROR only says that this call could not go on, so it is let through and the check
    // below decides. A wrong checksum at the stream's end comes back as a data error and is caught
    // here.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return damaged("its compressed data is corrupt");
    const std::string_view produced(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    // Zlib made no progress with input left: nothing more will come of it.
    if (status == Z_BUF_ERROR && stream.avail_in != 0 && produced.empty()) return damaged("its compressed data is corrupt");
    // Counts the bytes even when nobody wants the content, so the length check works without
    // holding the object in memory.
    const auto add = [&](std::string_view part) {
      body += part.size();
      if (content != nullptr) content->append(part);
    };
    if (header_length != 0) {
      add(produced);
    } else {
      // The header can arrive over several turns, so up to 64 bytes are gathered, and some of them
      // may already be content. For "blob 100\0" and its 100 bytes, 64 are taken, the header is 9,
      // and the two add calls below count 55 and 45.
      const std::size_t taken = std::min(produced.size(), kLongestHeader - header.size());
      header.append(produced.substr(0, taken));
      header_length = parse_header(header, look.type, look.size);
      if (header_length == 0 && header.size() >= kLongestHeader) return damaged("it has no valid header");
      if (header_length == 0) continue;
      // The size is still only the header's claim here. The cap keeps a false huge number from
      // reserving that much memory; append grows the string if more really comes.
      if (content != nullptr) content->reserve(std::min<std::size_t>(look.size, size_limit));
      add(std::string_view(header).substr(header_length));
      add(produced.substr(taken));
    }
    // Checked every turn, so an overlong stream is dropped within one piece of passing its stated
    // size instead of being inflated to the end.
    if (header_length != 0 && body > look.size) return damaged("it is longer than its header says");
  }
  // Reached when the stream ends before a whole header was gathered, as with a few stray bytes
  // that were compressed properly.
  if (header_length == 0) return damaged("it has no valid header");
  if (body != look.size) return damaged("it is shorter than its header says");
  look.verdict = Verdict::sound;
  look.inflated = true;
  return look;
}

// Looks at the loose object `id` below the open objects folder.
Look look_at(int objects, const git_oid& id, std::string* content) {
  const ObjectName name = name_of(id);
  struct stat info {};
  if (::fstatat(objects, name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // ENOTDIR means something other than a folder stands at the two-digit name, so no object file
    // can be below it.
    if (errno == ENOENT || errno == ENOTDIR) return Look{};
    return Look{Verdict::unreadable, std::strerror(errno)};
  }
  if (S_ISLNK(info.st_mode)) return damaged("a link");
  if (!S_ISREG(info.st_mode)) return damaged("not a regular file");
  // The record can vouch for the file but cannot supply its bytes, so a caller that wants content
  // always goes on to inflate.
  if (content == nullptr && remembered_sound(id, file_stamp(info))) return Look{Verdict::sound};
  // The name may have changed hands since the look above: O_NOFOLLOW turns a link into ELOOP, and
  // O_NONBLOCK keeps a pipe from holding the open until a writer comes.
  const Fd file(::openat(objects, name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return Look{};
    if (errno == ELOOP) return damaged("a link");
    return Look{Verdict::unreadable, std::strerror(errno)};
  }
  // Taken again from the open file, so the kind and the stamp belong to what is inflated and not
  // to a file since replaced. The stamp is from before the reading, so a later change does not
  // match it.
  if (::fstat(file.get(), &info) != 0) return Look{Verdict::unreadable, std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return damaged("not a regular file");
  Look look = inflate_whole(file.get(), content);
  if (look.verdict == Verdict::sound) remember_sound(id, file_stamp(info));
  return look;
}

// The error code ends libgit2's search; GIT_PASSTHROUGH would let it go on to the next backend and
// read the bad file there. The message is set first because callers take their text from the last
// libgit2 error.
int refuse(const git_oid& id, const Look& look) {
  const std::string message =
      fmt::format("object {} cannot be read: .git/objects/{}: {}", to_hex(id), object_name(id), look.cause);
  git().error_set_str(GIT_ERROR_ODB, message.c_str());
  return GIT_ERROR;
}

// The backend: it holds no object of its own. A loose object it has not seen
// sound is inflated here once and answered from here; one seen sound (its
// file unchanged) is left to libgit2's loose backend; a bad one is an error.
struct CheckedLoose : git_odb_backend {
  Fd objects;

  static int read_checked(void** data, std::size_t* length, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
    auto& self = *static_cast<CheckedLoose*>(backend);
    std::string content;
    // The record is asked here because look_at skips it when content is wanted.
    const ObjectName name = name_of(*id);
    struct stat info {};
    // Remembered sound: libgit2 reads it.
    if (::fstatat(self.objects.get(), name.data(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        remembered_sound(*id, file_stamp(info)))
      return GIT_PASSTHROUGH;
    const Look look = look_at(self.objects.get(), *id, &content);
    if (look.verdict == Verdict::absent) return GIT_PASSTHROUGH;
    if (look.verdict != Verdict::sound) return refuse(*id, look);
    // libgit2 frees this buffer, so it must come from its own allocator. The extra byte holds a
    // closing NUL that the length leaves out, and gives an empty object a real allocation too.
    auto* copy = static_cast<char*>(git().odb_backend_data_alloc(backend, content.size() + 1));
    if (copy == nullptr) return GIT_ERROR;
    std::memcpy(copy, content.data(), content.size());
    copy[content.size()] = '\0';
    *data = copy;
    *length = content.size();
    *type = look.type;
    return 0;
  }

  // Inflates the whole file although only the header is wanted: a sound result is recorded, and a
  // read that follows can go straight to libgit2.
  static int header_checked(std::size_t* length, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
    const Look look = look_at(static_cast<CheckedLoose*>(backend)->objects.get(), *id, nullptr);
    if (look.verdict == Verdict::absent) return GIT_PASSTHROUGH;
    if (look.verdict != Verdict::sound) return refuse(*id, look);
    if (!look.inflated) return GIT_PASSTHROUGH;
    *length = look.size;
    *type = look.type;
    return 0;
  }

  // The C struct has no virtual destructor, so the cast back is what gets the folder's descriptor
  // destroyed too.
  static void destroy(git_odb_backend* backend) { delete static_cast<CheckedLoose*>(backend); }
};

// Above the packs (2) and the loose objects (1), below a save's known blobs.
constexpr int kCheckedPriority = 3;

// Leaves out submodule entries, whose ids name commits of another repository and would look
// missing here.
bool names_blob(const git_index_entry& entry) {
  return entry.mode == GIT_FILEMODE_BLOB || entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE ||
         entry.mode == GIT_FILEMODE_LINK;
}

}  // namespace

// Reads from the descriptor's current position and leaves the record alone. After an error
// `content` may already hold part of the object.
Result<LooseObject> read_loose_object(int fd, std::string* content) {
  const Look look = inflate_whole(fd, content);
  if (look.verdict != Verdict::sound) return fail(look.cause);
  return LooseObject{look.type, look.size};
}

Status check_loose_objects(git_repository* repository, std::string_view context) {
  git_odb* raw = nullptr;
  if (git().repository_odb(&raw, repository) != 0) return fail(err(context));
  const Odb odb(raw);
  const std::size_t backends = git().odb_num_backends(odb.get());
  for (std::size_t i = 0; i < backends; ++i) {
    git_odb_backend* backend = nullptr;
    // The backend is known by its read function, so a second call for the same database adds
    // nothing.
    if (git().odb_get_backend(&backend, odb.get(), i) == 0 && backend != nullptr &&
        backend->read == &CheckedLoose::read_checked)
      return {};
  }
  auto checked = std::make_unique<CheckedLoose>();
  const std::string objects = std::string(git().repository_path(repository)) + "objects";
  checked->objects = Fd(::open(objects.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // No objects folder yet (a repository being made): nothing to check.
  if (!checked->objects) return {};
  // Must come before the callbacks are set, since it fills the whole base struct with defaults.
  // `exists` stays unset, so this backend never answers whether an object exists.
  if (git().odb_init_backend(checked.get(), GIT_ODB_BACKEND_VERSION) != 0) return fail(err(context));
  checked->read = &CheckedLoose::read_checked;
  checked->read_header = &CheckedLoose::header_checked;
  checked->free = &CheckedLoose::destroy;
  if (git().odb_add_backend(odb.get(), checked.get(), kCheckedPriority) != 0) return fail(err(context));
  // The odb frees it (through destroy) with itself.
  checked.release();
  return {};
}

// Takes the caller's word for the content, so call it only once the file is in place: the stamp is
// read from there. Without a checking backend, or without a regular file at the name, nothing is
// recorded.
void note_written(git_odb* odb, const git_oid& id) {
  const std::size_t backends = git().odb_num_backends(odb);
  for (std::size_t i = 0; i < backends; ++i) {
    git_odb_backend* backend = nullptr;
    if (git().odb_get_backend(&backend, odb, i) != 0 || backend == nullptr ||
        backend->read != &CheckedLoose::read_checked)
      continue;
    struct stat info {};
    if (::fstatat(static_cast<CheckedLoose*>(backend)->objects.get(), name_of(id).data(), &info, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISREG(info.st_mode))
      remember_sound(id, file_stamp(info));
    return;
  }
}

Status restore_unreadable_blobs(git_repository* repository, git_index* index, std::string_view context) {
  const Folders folders = TRY(open_folders(repository, context));
  if (!folders.git) return {};
  const inside::Entered objects = inside::enter(*folders.git, "objects", false);
  if (!objects.folder) return {};
  git_odb* raw = nullptr;
  if (git().repository_odb(&raw, repository) != 0) return fail(err(context));
  const Odb odb(raw);

  // Holds copies, because the index's entries may move or go once the second pass changes it.
  struct Redo {
    std::string path;
    std::string object;
    std::string cause;
    std::string aside{};  // where the bad file went, below the activity folder
  };
  // Two passes: the first walks the index by position and sets bad files aside, the second changes
  // the index. Adding or removing during the walk would shift the positions.
  std::vector<Redo> redo;
  const std::size_t count = git().index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git().index_get_byindex(index, i);
    if (entry == nullptr || entry->path == nullptr || !names_blob(*entry)) continue;
    const Look look = look_at(objects.folder->fd.get(), entry->id, nullptr);
    if (look.verdict == Verdict::sound) continue;
    const std::string name = object_name(entry->id);
    if (look.verdict == Verdict::unreadable) return fail(fmt::format("{}: .git/objects/{}: {}", context, name, look.cause));
    if (look.verdict == Verdict::absent) {
      // No loose file is fine when a pack has the object. Otherwise the failed search's message is
      // cleared so that it does not turn up in a later error.
      if (git().odb_exists(odb.get(), &entry->id) == 1) continue;
      git().error_clear();
      redo.push_back({entry->path, name, "missing"});
      continue;
    }
    const inside::Entered fan_out = inside::enter(*objects.folder, name.substr(0, 2), false);
    if (!fan_out.folder) return fail(fmt::format("{}: .git/objects/{}: {}", context, name, std::strerror(fan_out.error)));
    // For "ab/cdef…" the folder is characters 0 and 1, and the file name starts at 3, after the
    // slash.
    auto aside = set_aside(folders, fan_out.folder->fd.get(), name.substr(3), damaged_objects_folder, to_hex(entry->id));
    if (!aside) return fail(fmt::format("{}: .git/objects/{}: {}", context, name, aside.error()));
    redo.push_back({entry->path, name, look.cause, std::move(*aside)});
  }
  for (const Redo& file : redo) {
    const std::string shown = (folders.root.path / file.path).string();
    const std::string found =
        file.aside.empty() ? fmt::format("its stored copy (.git/objects/{}) is missing", file.object)
                           : fmt::format("its stored copy (.git/objects/{}) could not be read ({}) and was set aside as {}",
                                         file.object, file.cause, file.aside);
    struct stat info {};
    if (::fstatat(folders.root.fd.get(), file.path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      note_for_activity_log(fmt::format("repository: {}: {}; the file is not in the folder to store again", shown, found));
      return fail(fmt::format(
          "{}: the stored copy of {} cannot be read ({}) and the file is not in the folder to store again", context,
          file.path, file.cause));
    }
    // The staging's size rule: a file over the limit is left out, as a save
    // leaves it out, never read whole into the repository.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > size_limit) {
      if (git().index_remove_bypath(index, file.path.c_str()) != 0) return fail(err(context));
      note_for_activity_log(fmt::format("repository: {}: {}; the file is larger than {} MiB, so it is left out as a "
                                        "save leaves out such files",
                                        shown, found, size_limit >> 20));
      continue;
    }
    // Stores the blob anew and updates the entry, whose id differs from the old one if the file
    // has changed since.
    if (git().index_add_bypath(index, file.path.c_str()) != 0) return fail(err(context));
    note_for_activity_log(fmt::format("repository: {}: {}; stored again from the file", shown, found));
  }
  // Written once, after every file is dealt with. After an earlier failure the index on disk still
  // names the old ids, and the next run finds the files already set aside as missing.
  if (!redo.empty() && git().index_write(index) != 0) return fail(err("index"));
  return {};
}

}  // namespace orvane::gitsync
