#include "preview/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

#include "util/fd.h"
#include "util/mime.h"
#include "util/files.h"
#include "util/http.h"
#include "util/request_server.h"
#include "util/siphash.h"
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

// A status without a standard phrase gets an empty one, as HTTP allows.
std::string head_text(std::uint16_t status, std::string_view content_type, std::uint64_t length) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
      status, http::reason_phrase(status), content_type, length);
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

using socket::Reply;

// Where an answer is made: on the request loop's thread, which must not wait
// long (what would is left to a worker), or on a worker, which may.
enum class Where { loop, worker };

// An answer made where it was asked; nullopt: leave it to a worker (only
// ever on the loop).
using Answer = std::optional<Reply>;

// A whole reply with `body` in memory (the head of GET when `head_only`).
Reply reply_of(std::uint16_t status, std::string_view content_type, std::string_view body, bool head_only) {
  Reply reply;
  reply.bytes = head_text(status, content_type, body.size());
  if (!head_only) reply.bytes.append(body);
  return reply;
}

// Answers a folder requested without its trailing "/". A leading run of "/"
// becomes one: "//host" in a Location would send the browser to another host.
Reply redirect(std::string_view raw_path) {
  const std::size_t slashes = raw_path.find_first_not_of('/');
  const std::string_view location =
      slashes == std::string_view::npos || slashes <= 1 ? raw_path : raw_path.substr(slashes - 1);
  Reply reply;
  reply.bytes = "HTTP/1.1 301 Moved Permanently\r\nLocation: " + header_safe(location) +
                "/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return reply;
}

Reply not_found(std::string_view target, bool head_only) {
  const std::string name = url::percent_decode_strict(target.substr(0, target.find('?'))).value_or("");
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>404</title><body style=\""
      "font:14px -apple-system,'Segoe UI',sans-serif;color:#71717a;padding:24px\"><b style=\"color:#09090b\">"
      "404</b> · 파일이 없어요: <code>" +
      html_escape(name) + "</code>";
  return reply_of(404, kTextHtml, inject(page), head_only);
}

// Files up to this size are read whole and leave with their head in one
// send; larger ones go by sendfile in pieces.
constexpr std::uint64_t kReadWhole = 64 * 1024;
// The loop answers pages up to kReadWhole and other files up to this size
// itself; a larger file, whose reading may wait on the disk for long, goes to
// a worker.
constexpr std::uint64_t kSentFromLoop = 1024 * 1024;

// The bytes of the open regular file of `status`, read in one call while the
// file is the size its status says: a read of a regular file that comes
// short has met its end, so no second read is needed to find it. nullopt
// when a read fails, or on the loop when the file has grown since its
// status (a worker reads it then: the loop's reads stay bounded).
std::optional<std::string> read_regular(int fd, const struct stat& status, Where where) {
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (true) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
    if (filled < bytes.size()) break;
    if (where == Where::loop) return std::nullopt;
    bytes.resize(bytes.size() * 2);  // it grew since its status
  }
  bytes.resize(filled);
  return bytes;
}

// The reply for the open regular file `opened` of `status`. A page is read
// whole (the script goes in before its last closing body tag); anything else
// larger than kReadWhole is sent from the file in pieces, so that a large
// file never lies in memory whole. A read failure gets no reply (an empty
// one); a file that shrinks while it is sent ends the connection short of its
// Content-Length. nullopt on the loop for what a worker must do.
Answer file_reply(Fd opened, const struct stat& status, std::string_view content_type, bool head_only,
                  Where where) {
  const auto length = static_cast<std::uint64_t>(status.st_size);
  if (content_type.starts_with("text/html")) {
    if (where == Where::loop && length > kReadWhole) return std::nullopt;
    auto page = read_regular(opened.get(), status, where);
    if (!page) return where == Where::loop ? Answer() : Reply();
    return reply_of(200, content_type, inject(*page), head_only);
  }
  if (length <= kReadWhole) {
    auto bytes = read_regular(opened.get(), status, where);
    if (!bytes) return where == Where::loop ? Answer() : Reply();
    return reply_of(200, content_type, *bytes, head_only);
  }
  if (where == Where::loop && length > kSentFromLoop) return std::nullopt;
  Reply reply;
  reply.bytes = head_text(200, content_type, length);
  if (head_only) return reply;
  reply.file = std::move(opened);
  reply.file_length = length;
  return reply;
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
struct Direct {
  enum class Kind {
    served,     // answered (a file, a redirect or the 404 page), or left to a worker
    not_found,  // nothing there
    by_links,   // a link or something unusual on the way: resolve below the root
  } kind;
  Answer answer;
};

bool leads_nowhere(int error) {
  return error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP || error == ENXIO;
}

// The root, opened below the folder it lies in (a link on the way followed
// only while it stays inside that folder); empty when it is not there.
Fd open_root(const RootPaths& root) {
  if (!root.within) return Fd();
  const int fd = open_beneath(root.within->fd.get(), root.within->path, root.relative,
                              O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  return Fd(fd < 0 ? -1 : fd);
}

// The path the open descriptor `fd` was reached at, as the system names it;
// `otherwise` where it cannot.
std::filesystem::path opened_path(int fd, const std::filesystem::path& otherwise) {
  std::array<char, 4096> name;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(proc.c_str(), name.data(), name.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size() || name[0] != '/') return otherwise;
  return std::filesystem::path(std::string(name.data(), static_cast<std::size_t>(length)));
}

// Answers the request's path when it holds no link: the file is opened below
// the root's descriptor through real folders only. Then the requested name is
// the canonical name, so the answer is the one the resolving way would give.
Direct serve_direct(int root, const std::string& relative, std::string_view path, bool head_only, Where where) {
  using enum Direct::Kind;
  Fd opened = open_plain(root, relative.empty() ? "." : relative.c_str());
  if (!opened) return {errno == ENOENT || errno == ENOTDIR ? not_found : by_links, {}};
  struct stat status{};
  if (::fstat(opened.get(), &status) != 0) return {by_links, {}};
  std::string_view name = relative;
  if (S_ISDIR(status.st_mode)) {
    if (!path.ends_with('/')) return {served, redirect(path)};
    opened = open_plain(opened.get(), "index.html");
    if (!opened) return {errno == ENOENT || errno == ENOTDIR ? not_found : by_links, {}};
    if (::fstat(opened.get(), &status) != 0) return {by_links, {}};
    name = "index.html";
  }
  if (!S_ISREG(status.st_mode)) return {not_found, {}};
  return {served, file_reply(std::move(opened), status, mime(std::filesystem::path(name.substr(name.rfind('/') + 1))),
                             head_only, where)};
}

// Answers the file or folder that the request's path names (`path` is the
// target before its "?" or "#", `target` the whole target).
Answer serve_path(const RootPaths& root, std::string_view path, std::string_view target, bool head_only,
                  Where where) {
  if (path.empty() || !path.starts_with('/')) return not_found(target, head_only);
  const auto decoded = url::percent_decode_strict(path);
  if (!decoded) return not_found(target, head_only);

  std::string relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (refused_segment(segment)) return not_found(target, head_only);
    if (!relative.empty()) relative += '/';
    relative += segment;
  }

  const Fd root_fd = open_root(root);
  if (!root_fd) return not_found(target, head_only);
  Direct direct = serve_direct(root_fd.get(), relative, path, head_only, where);
  if (direct.kind == Direct::Kind::served) return std::move(direct.answer);
  if (direct.kind == Direct::Kind::not_found) return not_found(target, head_only);
  // Following links takes more steps than the loop may; a worker does it.
  if (where == Where::loop) return std::nullopt;

  // The way through links, all below the root's descriptor: a link is
  // followed only while it stays inside the root.
  const std::filesystem::path root_real = opened_path(root_fd.get(), root.path);
  std::filesystem::path file = relative.empty() ? std::filesystem::path(".") : std::filesystem::path(relative);
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  int raw = open_beneath(root_fd.get(), root_real, file, kFlags);
  if (raw < 0) return leads_nowhere(-raw) ? not_found(target, head_only) : Reply();
  Fd opened(raw);
  struct stat status{};
  if (::fstat(opened.get(), &status) != 0) return Reply();
  if (S_ISDIR(status.st_mode)) {
    if (!path.ends_with('/')) return redirect(path);
    file /= "index.html";
    raw = open_beneath(root_fd.get(), root_real, file, kFlags);
    if (raw < 0) return leads_nowhere(-raw) ? not_found(target, head_only) : Reply();
    opened.reset(raw);
    if (::fstat(opened.get(), &status) != 0) return Reply();
  }
  if (!S_ISREG(status.st_mode)) return not_found(target, head_only);
  // A link is typed by the name of the file it led to.
  const std::filesystem::path reached = opened_path(opened.get(), file);
  return file_reply(std::move(opened), status, mime(reached.filename()), head_only, where);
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

// Answers a head within the size limit.
Answer answer_head(const SharedRoot& shared_root, std::uint16_t port, std::string_view raw, Where where) {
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
    return reply_of(403, kTextPlain, "forbidden", false);
  }
  if (method != "GET" && method != "HEAD") return reply_of(405, kTextPlain, "method not allowed", false);
  const bool head_only = method == "HEAD";
  const RootPaths root = shared_root.paths();

  if (target.substr(0, target.find('?')) == kStampRoute) {
    // The stamp walks up to thousands of entries: a worker's job.
    if (where == Where::loop) return std::nullopt;
    return reply_of(200, kTextPlain, std::to_string(stamp(root)), head_only);
  }
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  return serve_path(root, path, target, head_only, where);
}

// Answers the request whose head is in `raw` (as head_received took it).
// The reply lingers when the client may still be sending.
Answer answer(const SharedRoot& shared_root, std::uint16_t port, std::string_view raw, Where where) {
  if (raw.size() > kLargestHead) {
    Reply reply = reply_of(431, kTextPlain, "request too large", false);
    reply.linger = true;
    return reply;
  }
  Answer reply = answer_head(shared_root, port, raw, where);
  if (reply) reply->linger = !raw.ends_with("\r\n\r\n");
  return reply;
}

// Answers on a worker and sends the reply on the blocking `connection`.
void answer_on_worker(int connection, const SharedRoot& root, std::uint16_t port, std::string_view raw) {
  const Reply reply = answer(root, port, raw, Where::worker).value_or(Reply());  // a worker always answers
  (void)socket::send_reply(connection, reply);
  socket::close_after_reply(connection, reply.linger);
}

struct CloseListing {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// The stamp's walk: entries hashed by their own metadata, depth first.
class StampWalk {
 public:
  explicit StampWalk(std::string root) : path_(std::move(root)) {}

  // `own` is the root's own status (a link's when it is one), `folder` the
  // root opened (through a link when it is one); either may be missing.
  std::uint64_t run(const std::optional<struct stat>& own, Fd folder) {
    ++entries_;
    if (own) feed(*own);
    if (folder) walk(std::move(folder), 1);
    return hasher_.finish();
  }

 private:
  void feed(const struct stat& status) {
    hasher_.write_u64_le(path_.size());
    hasher_.write(path_);
    hasher_.write_u64_le(static_cast<std::uint64_t>(status.st_size));
    if (status.st_mtim.tv_sec < 0) {
      hasher_.write_u8(0);
    } else {
      hasher_.write_u8(1);
      hasher_.write_u64_le(static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000ULL +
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
        Fd child(::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

std::uint64_t stamp(const RootPaths& root) {
  std::optional<struct stat> own;
  Fd folder;
  if (root.within) {
    // The root's own status, a link's when it is one.
    const int raw = open_beneath(root.within->fd.get(), root.within->path, root.relative, O_PATH | O_NOFOLLOW);
    const Fd itself(raw < 0 ? -1 : raw);
    struct stat status{};
    if (itself && ::fstat(itself.get(), &status) == 0) own = status;
    folder = open_root(root);
  }
  return StampWalk(root.path.native()).run(own, std::move(folder));
}

std::filesystem::path SharedRoot::get() const {
  std::shared_lock lock(mutex);
  return path;
}

RootPaths SharedRoot::paths() const {
  std::shared_lock lock(mutex);
  return RootPaths{.path = path, .within = within, .relative = relative};
}

void SharedRoot::set(std::filesystem::path folder, const std::filesystem::path& within_folder) {
  std::filesystem::path held = within_folder.empty() ? folder : within_folder;
  std::filesystem::path below = folder.lexically_relative(held);
  if (below.empty() || *below.begin() == "..") {
    held = folder;
    below = ".";
  }
  auto opened = inside::open(held);
  auto shared = opened ? std::make_shared<const inside::Folder>(std::move(*opened)) : nullptr;
  std::unique_lock lock(mutex);
  path = std::move(folder);
  within = std::move(shared);
  relative = std::move(below);
}

Result<Server> start(std::filesystem::path root, const std::filesystem::path& within) {
  Fd listener = TRY(socket::listen_loopback(0, socket::kListenQueue));
  const std::uint16_t port = TRY(socket::local_port(listener.get()));
  auto shared_root = std::make_shared<SharedRoot>();
  shared_root->set(std::move(root), within);
  const socket::RequestLimits limits{.silence = std::chrono::seconds(kReceiveTimeoutSeconds), .read_size = kReadSize};
  auto size = [](std::string_view received) -> std::optional<std::size_t> {
    if (head_received(received)) return received.size();
    return std::nullopt;
  };
  auto on_worker = [shared_root, port](Fd connection, std::string received) {
    answer_on_worker(connection.get(), *shared_root, port, received);
  };
  auto on_loop = [shared_root, port](std::string_view received) {
    return answer(*shared_root, port, received, Where::loop);
  };
  TRY_STATUS(socket::serve_requests(std::move(listener), "preview", limits, size, on_worker, on_loop));
  return Server{.root = std::move(shared_root), .port = port};
}

void handle(int connection, const SharedRoot& root, std::uint16_t port) {
  const timeval timeout{kReceiveTimeoutSeconds, 0};
  if (::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return;
  const auto raw = read_head(connection);
  if (!raw) return;
  answer_on_worker(connection, root, port, *raw);
}

Status respond(int connection, std::uint16_t status, std::string_view content_type, std::string_view body,
               bool head_only) {
  return socket::send_reply(connection, reply_of(status, content_type, body, head_only));
}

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
