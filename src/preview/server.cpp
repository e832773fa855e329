#include "preview/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "preview/siphash.h"
#include "util/fd.h"
#include "util/mime.h"
#include "util/files.h"
#include "util/request_server.h"
#include "util/socket.h"
#include "util/text.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::preview {

const std::string_view kPageScript =
    "<script data-orvane-preview>(()=>{try{parent.postMessage({orvanePreview:location.href},'*')}catch(e){}"
    "let s=null;const t=()=>fetch('/__orvane/stamp',{cache:'no-store'}).then(r=>r.text()).then(v=>{"
    "if(s!==null&&v!==s)location.reload();s=v}).catch(()=>{}).finally(()=>setTimeout(t,1000));t()})()</script>";

namespace {

constexpr std::size_t kReadSize = 2048;
constexpr std::size_t kLargestHead = 32768;
constexpr int kReceiveTimeoutSeconds = 10;
constexpr std::string_view kStampRoute = "/__orvane/stamp";
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
constexpr int kStampDepth = 8;
constexpr std::size_t kStampEntries = 5000;

// Whether a request's head is all there: the blank line has come, or more
// than the largest head (then answered 431).
bool head_received(std::string_view received) {
  return received.size() > kLargestHead || received.find("\r\n\r\n") != std::string_view::npos;
}

std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Request Header Fields Too Large";
  }
}

std::string head_text(std::uint16_t status, std::string_view content_type, std::uint64_t length) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
      status, reason(status), content_type, length);
}

// Writes `first` then `second` with as few system calls as the socket allows;
// a peer that left is a failed write, never a SIGPIPE.
Status write_two(int fd, std::string_view first, std::string_view second) {
  std::array<iovec, 2> pieces{iovec{const_cast<char*>(first.data()), first.size()},
                              iovec{const_cast<char*>(second.data()), second.size()}};
  std::size_t index = 0;
  while (index < pieces.size()) {
    if (pieces[index].iov_len == 0) {
      ++index;
      continue;
    }
    msghdr message{};
    message.msg_iov = pieces.data() + index;
    message.msg_iovlen = pieces.size() - index;
    const ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("write: ") + std::strerror(errno));
    }
    auto left = static_cast<std::size_t>(written);
    while (index < pieces.size() && left >= pieces[index].iov_len) {
      left -= pieces[index].iov_len;
      ++index;
    }
    if (index < pieces.size()) {
      pieces[index].iov_base = static_cast<char*>(pieces[index].iov_base) + left;
      pieces[index].iov_len -= left;
    }
  }
  return {};
}


// The request's lines, split at CR LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// The value of the first line that names "host" before its first ":",
// trimmed and ASCII-lower-cased.
std::optional<std::string> host_value(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (!text::ascii_iequals(text::trim(lines[i].substr(0, colon)), "host")) continue;
    return text::ascii_lower(text::trim(lines[i].substr(colon + 1)));
  }
  return std::nullopt;
}

bool refused_segment(std::string_view segment) {
  return segment.starts_with('.') || segment.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos ||
         segment == "node_modules";
}

// Whether canonical `file` lies inside canonical `root` (the root itself
// included), compared component by component.
bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto file_part = file.begin();
  for (auto root_part = root.begin(); root_part != root.end(); ++root_part, ++file_part) {
    if (root_part->empty()) continue;  // a trailing separator adds no component
    if (file_part == file.end() || *file_part != *root_part) return false;
  }
  return true;
}

// Sends all of `data`; a peer that left is a failed write, never a SIGPIPE.
void send_all(int connection, std::string_view data) { (void)write_two(connection, data, {}); }

// `path` with every byte that may not stand in a header value or a URL (the
// controls, blank and DEL) written as %XX: a folder's name must never end
// the header or start another.
std::string header_safe(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte != 0x7f) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

// Answers a folder requested without its trailing "/". A leading run of "/"
// becomes one: "//host" in a Location would send the browser to another host.
void redirect(int connection, std::string_view raw_path) {
  const std::size_t slashes = raw_path.find_first_not_of('/');
  const std::string_view location =
      slashes == std::string_view::npos || slashes <= 1 ? raw_path : raw_path.substr(slashes - 1);
  const std::string reply = "HTTP/1.1 301 Moved Permanently\r\nLocation: " + header_safe(location) +
                            "/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send_all(connection, reply);
}

void not_found(int connection, std::string_view target, bool head_only) {
  const std::string name = url::percent_decode_strict(target.substr(0, target.find('?'))).value_or("");
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>404</title><body style=\""
      "font:14px -apple-system,'Segoe UI',sans-serif;color:#71717a;padding:24px\"><b style=\"color:#09090b\">"
      "404</b> · 파일이 없어요: <code>" +
      html_escape(name) + "</code>";
  (void)respond(connection, 404, kTextHtml, inject(page), head_only);
}

// A client that leaves while a file is sent must cost a failed write, not the
// process, and sendfile has no flag for that: SIGPIPE is blocked for this
// thread while it sends, and a pending one (only a failed send with EPIPE
// makes one) is taken back before the mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~SigpipeBlocked() {
    const timespec no_wait{0, 0};
    while (broken_pipe && ::sigtimedwait(&pipe_signal_, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  bool broken_pipe = false;

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
};

// Files up to this size are read whole and leave with their head in one
// send, which needs no signal mask; larger ones go by sendfile in pieces.
constexpr std::uint64_t kReadWhole = 64 * 1024;

// The bytes of the open regular file of `status`, read in one call while the
// file is the size its status says: a read of a regular file that comes
// short has met its end, so no second read is needed to find it.
std::optional<std::string> read_regular(int fd, const struct stat& status) {
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (true) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
    if (filled < bytes.size()) break;
    bytes.resize(bytes.size() * 2);  // it grew since its status
  }
  bytes.resize(filled);
  return bytes;
}

// Sends the open regular file `opened` of `status`. A page is read whole (the
// script goes in before its last closing body tag); anything else larger
// than kReadWhole is sent in pieces, so that a large file never lies in
// memory whole. A read failure before the head gets no reply; one after it
// ends the connection short of its Content-Length.
void send_file(int connection, const Fd& opened, const struct stat& status, std::string_view content_type,
               bool head_only) {
  if (content_type.starts_with("text/html")) {
    auto page = read_regular(opened.get(), status);
    if (!page) return;
    (void)respond(connection, 200, content_type, inject(*page), head_only);
    return;
  }
  const auto length = static_cast<std::uint64_t>(status.st_size);
  if (length <= kReadWhole) {
    auto bytes = read_regular(opened.get(), status);
    if (!bytes) return;
    (void)respond(connection, 200, content_type, *bytes, head_only);
    return;
  }
  const std::string head = head_text(200, content_type, length);
  if (head_only) return send_all(connection, head);
  // MSG_MORE: the head leaves together with the file's first bytes.
  for (std::size_t sent_head = 0; sent_head < head.size();) {
    const ssize_t sent =
        ::send(connection, head.data() + sent_head, head.size() - sent_head, MSG_MORE | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    sent_head += static_cast<std::size_t>(sent);
  }
  SigpipeBlocked quiet;
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < length) {
    const ssize_t sent = ::sendfile(connection, opened.get(), &offset, length - static_cast<std::uint64_t>(offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EPIPE) quiet.broken_pipe = true;
    if (sent <= 0) return;
  }
}

// Opens `relative` below the open folder `folder` through real folders and
// files only: a symbolic link anywhere, or a way out, fails (ELOOP, EXDEV).
// Non-blocking, so that a FIFO cannot hold the connection.
Fd open_plain(int folder, const char* relative) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  while (true) {
    const long fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return Fd(static_cast<int>(fd));
  }
}

// What the direct way through real folders found.
enum class Direct {
  served,     // answered (a file, a redirect or the 404 page)
  not_found,  // nothing there
  by_links,   // a link or something unusual on the way: resolve by path
};

// Serves the request's path when neither the root nor the path holds a link:
// the file is opened below the root's descriptor, with no canonical paths
// made and no name resolved twice. Then the requested name is the canonical
// name, so the answer is the one the resolving way would give.
Direct serve_direct(int connection, const std::filesystem::path& canonical_root, const std::string& relative,
                    std::string_view path, bool head_only) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const Fd root(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, canonical_root.c_str(), &how, sizeof how)));
  if (!root) return Direct::by_links;
  Fd opened = open_plain(root.get(), relative.empty() ? "." : relative.c_str());
  if (!opened) return errno == ENOENT || errno == ENOTDIR ? Direct::not_found : Direct::by_links;
  struct stat status{};
  if (::fstat(opened.get(), &status) != 0) return Direct::by_links;
  std::string_view name = relative;
  if (S_ISDIR(status.st_mode)) {
    if (!path.ends_with('/')) {
      redirect(connection, path);
      return Direct::served;
    }
    opened = open_plain(opened.get(), "index.html");
    if (!opened) return errno == ENOENT || errno == ENOTDIR ? Direct::not_found : Direct::by_links;
    if (::fstat(opened.get(), &status) != 0) return Direct::by_links;
    name = "index.html";
  }
  if (!S_ISREG(status.st_mode)) return Direct::not_found;
  send_file(connection, opened, status, mime(std::filesystem::path(name.substr(name.rfind('/') + 1))), head_only);
  return Direct::served;
}

// Serves the file or folder that the request's path names (`path` is the
// target before its "?" or "#", `target` the whole target).
void serve_path(int connection, const RootPaths& root, std::string_view path, std::string_view target,
                bool head_only) {
  if (path.empty() || !path.starts_with('/')) return not_found(connection, target, head_only);
  const auto decoded = url::percent_decode_strict(path);
  if (!decoded) return not_found(connection, target, head_only);

  std::string relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (refused_segment(segment)) return not_found(connection, target, head_only);
    if (!relative.empty()) relative += '/';
    relative += segment;
  }

  if (!root.canonical.empty()) {
    const Direct direct = serve_direct(connection, root.canonical, relative, path, head_only);
    if (direct == Direct::served) return;
    if (direct == Direct::not_found) return not_found(connection, target, head_only);
  }

  // The resolving way, for links: both paths made canonical, the file kept
  // only inside the root.
  std::filesystem::path file = root.path;
  if (!relative.empty()) file /= relative;
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) {
    if (!path.ends_with('/')) return redirect(connection, path);
    file /= "index.html";
  }

  const auto canonical_file = std::filesystem::canonical(file, error);
  if (error) return not_found(connection, target, head_only);
  const auto canonical_root = root.canonical.empty() ? std::filesystem::canonical(root.path, error) : root.canonical;
  if (error || !inside(canonical_file, canonical_root) || !std::filesystem::is_regular_file(canonical_file, error)) {
    return not_found(connection, target, head_only);
  }
  const Fd opened(::open(canonical_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status{};
  if (!opened || ::fstat(opened.get(), &status) != 0) return;
  send_file(connection, opened, status, mime(canonical_file), head_only);
}

// Ends a connection after its reply. A client may still be sending (a head
// past the size limit, a body nobody reads): closing with unread bytes would
// reset the connection and could destroy the reply before the client reads
// it, so then the rest is read and dropped first, for a bounded time. A
// plain request (nothing after its head) closes at once.
void close_after_reply(int connection, bool more_may_come) {
  int pending = 0;
  if (!more_may_come && (::ioctl(connection, FIONREAD, &pending) != 0 || pending == 0)) return;
  ::shutdown(connection, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::array<char, 4096> sink;
  for (std::size_t drained = 0; drained < 1024 * 1024;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd watch{connection, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t got = ::recv(connection, sink.data(), sink.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    drained += static_cast<std::size_t>(got);
  }
}

// Reads the request head: the bytes received up to and with the read that
// brought the blank line, or past the size limit. nullopt when the peer
// closed, a read failed or timed out: the connection then ends without a
// reply.
std::optional<std::string> read_head(int connection) {
  std::string buffer;
  std::array<char, kReadSize> piece;
  while (!head_received(buffer)) {
    const ssize_t got = ::recv(connection, piece.data(), piece.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(piece.data(), static_cast<std::size_t>(got));
  }
  return buffer;
}

// How a connection ends after answer().
enum class Ending {
  silent,  // no reply: close at once
  replied,
  replied_early,  // the client may still be sending: drain before closing
};

// Answers the request whose head is in `raw` (as head_received took it).
Ending answer(int connection, const SharedRoot& shared_root, std::uint16_t port, const std::string& raw) {
  if (raw.size() > kLargestHead) {
    (void)respond(connection, 431, kTextPlain, "request too large", false);
    return Ending::replied_early;
  }
  const Ending replied = raw.ends_with("\r\n\r\n") ? Ending::replied : Ending::replied_early;

  const std::string text = utf8::decode_lossy(raw);
  const auto lines = split_lines(text);
  const std::string_view request_line = lines.front();
  const std::size_t first_space = request_line.find(' ');
  const std::string_view method = request_line.substr(0, first_space);
  std::string_view target;
  if (first_space != std::string_view::npos) {
    target = request_line.substr(first_space + 1);
    target = target.substr(0, target.find(' '));
  }

  const auto host = host_value(lines);
  const std::string port_text = std::to_string(port);
  if (!host || (*host != "127.0.0.1:" + port_text && *host != "localhost:" + port_text)) {
    (void)respond(connection, 403, kTextPlain, "forbidden", false);
    return replied;
  }
  if (method != "GET" && method != "HEAD") {
    (void)respond(connection, 405, kTextPlain, "method not allowed", false);
    return replied;
  }
  const bool head_only = method == "HEAD";
  const RootPaths root = shared_root.paths();

  if (target.substr(0, target.find('?')) == kStampRoute) {
    (void)respond(connection, 200, kTextPlain, std::to_string(stamp(root.path)), head_only);
    return replied;
  }
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  serve_path(connection, root, path, target, head_only);
  return replied;
}

void finish(int connection, Ending ending) {
  if (ending != Ending::silent) close_after_reply(connection, ending == Ending::replied_early);
}

struct CloseListing {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// The stamp's walk: entries hashed by their own metadata, depth first.
class StampWalk {
 public:
  explicit StampWalk(std::string root) : path_(std::move(root)) {}

  std::uint64_t run() {
    ++entries_;
    struct stat status{};
    if (::lstat(path_.c_str(), &status) == 0) feed(status);
    // The root is listed through a link when it is one.
    Fd folder(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) walk(std::move(folder), 1);
    return hasher_.finish();
  }

 private:
  void feed(const struct stat& status) {
    hasher_.write_u64(path_.size());
    hasher_.write(path_);
    hasher_.write_u64(static_cast<std::uint64_t>(status.st_size));
    if (status.st_mtim.tv_sec < 0) {
      hasher_.write_u8(0);
    } else {
      hasher_.write_u8(1);
      hasher_.write_u64(static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000ULL +
                        static_cast<std::uint64_t>(status.st_mtim.tv_nsec));
    }
  }

  static bool left_out(std::string_view name) {
    return name.starts_with('.') || name == "venv" || name == "dist" || name == "build" || name == "__pycache__" ||
           name == "node_modules";
  }

  // Visits the entries of the open folder `folder`, which lie `depth` levels
  // below the root.
  void walk(Fd folder, int depth) {
    DIR* listing = ::fdopendir(folder.get());
    if (listing == nullptr) return;
    folder.release();  // the listing owns it now
    std::unique_ptr<DIR, CloseListing> owned(listing);
    const int folder_fd = ::dirfd(listing);
    while (entries_ < kStampEntries) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) return;
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || left_out(name)) continue;
      ++entries_;
      const std::size_t parent_length = path_.size();
      path_ += '/';
      path_ += name;
      struct stat status{};
      const bool known = ::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
      if (known) feed(status);
      const bool is_folder = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && known && S_ISDIR(status.st_mode));
      if (is_folder && depth < kStampDepth) {
        Fd child(::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child) walk(std::move(child), depth + 1);
      }
      path_.resize(parent_length);
    }
  }

  SipHasher13 hasher_;
  std::string path_;
  std::size_t entries_ = 0;
};

}  // namespace

namespace {

// The canonical form of a root, made once when the root is set; empty when
// it cannot be made (a root that is not there yet is then resolved on each
// request).
std::filesystem::path canonical_or_empty(const std::filesystem::path& folder) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(folder, error);
  return error ? std::filesystem::path() : canonical;
}

}  // namespace

std::filesystem::path SharedRoot::get() const {
  std::shared_lock lock(mutex);
  return path;
}

RootPaths SharedRoot::paths() const {
  std::shared_lock lock(mutex);
  return RootPaths{.path = path, .canonical = canonical};
}

void SharedRoot::set(std::filesystem::path folder) {
  auto resolved = canonical_or_empty(folder);
  std::unique_lock lock(mutex);
  path = std::move(folder);
  canonical = std::move(resolved);
}

Result<Server> start(std::filesystem::path root) {
  Fd listener = TRY(socket::listen_loopback(0, socket::kListenQueue));
  const std::uint16_t port = TRY(socket::local_port(listener.get()));
  auto shared_root = std::make_shared<SharedRoot>();
  shared_root->set(std::move(root));
  const socket::RequestLimits limits{.silence = std::chrono::seconds(kReceiveTimeoutSeconds), .read_size = kReadSize};
  auto size = [](std::string_view received) -> std::optional<std::size_t> {
    if (head_received(received)) return received.size();
    return std::nullopt;
  };
  TRY_STATUS(socket::serve_requests(std::move(listener), "preview", limits, size,
                                    [shared_root, port](Fd connection, std::string received) {
                                      finish(connection.get(), answer(connection.get(), *shared_root, port, received));
                                    }));
  return Server{.root = std::move(shared_root), .port = port};
}

void handle(int connection, const SharedRoot& root, std::uint16_t port) {
  const timeval timeout{kReceiveTimeoutSeconds, 0};
  if (::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return;
  const auto raw = read_head(connection);
  if (!raw) return;
  finish(connection, answer(connection, root, port, *raw));
}

Status respond(int connection, std::uint16_t status, std::string_view content_type, std::string_view body,
               bool head_only) {
  const std::string head = head_text(status, content_type, body.size());
  return write_two(connection, head, head_only ? std::string_view() : body);
}

std::uint64_t stamp(const std::filesystem::path& root) { return StampWalk(root.native()).run(); }

std::string_view mime(const std::filesystem::path& path) {
  return mime::served_of_extension(mime::extension_of(path.native())).value_or("application/octet-stream");
}

std::string inject(std::string_view page) {
  const std::size_t at = text::ascii_lower(page).rfind("</body>");
  std::string out;
  out.reserve(page.size() + kPageScript.size());
  if (at == std::string::npos) {
    out.append(page).append(kPageScript);
  } else {
    out.append(page.substr(0, at)).append(kPageScript).append(page.substr(at));
  }
  return out;
}

std::string html_escape(std::string_view text) { return text::html_escape(text); }

}  // namespace orvane::preview
