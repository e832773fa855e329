#include "util/http.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "util/curl_library.h"
#include "util/mutex.h"
#include "util/text.h"
#include "util/url.h"

namespace orvane::http {
namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(CurlLibrary::easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(CurlLibrary::multi_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(CurlLibrary::slist_free_all)>;

constexpr int kPollMilliseconds = 100;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Connections kept open between requests. A libcurl multi handle keeps the
// connections its transfers leave reusable, but may be driven by one thread at
// a time; so a transfer borrows one whole (with the connections in it) and
// gives it back when it ended, and concurrent transfers get one each. A
// borrower is given the cache that last served its origin when one is idle,
// so a loop polling the class server every few seconds finds its connection
// again while other requests run beside it.
//
// This is the HTTP client's one process-wide object, private to this file as
// libcurl's own global set-up is: every request of the program goes through
// `send` and `stream`, and threading a client object through all their callers
// would add a parameter everywhere without adding an owner. Like the task
// runtime it is made on first use and never destroyed, since a detached task
// may still be inside a request when the process exits.
class ConnectionPool {
 public:
  // Idle caches kept; one returned beyond this is closed.
  static constexpr std::size_t kIdleLimit = 8;
  // Connections one cache keeps open (libcurl closes the oldest beyond it).
  static constexpr long kConnectionsPerCache = 4;

  // An idle cache, the one that last served `origin` first, else a new one
  // (null when libcurl cannot make one).
  MultiHandle take(const CurlLibrary& curl, const std::string& origin) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (!idle_.empty()) {
        auto found = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) { return idle.origin == origin; });
        const auto chosen = found != idle_.rend() ? std::prev(found.base()) : std::prev(idle_.end());
        MultiHandle multi = std::move(chosen->multi);
        idle_.erase(chosen);
        return multi;
      }
    }
    MultiHandle multi(curl.multi_init(), curl.multi_cleanup);
    if (multi) curl.multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kConnectionsPerCache);
    return multi;
  }

  // Takes `multi` back after a transfer to `origin` ended and its easy handle
  // was removed.
  void give_back(MultiHandle multi, std::string origin) EXCLUDES(mutex_) {
    MultiHandle dropped(nullptr, multi.get_deleter());
    {
      MutexLock lock(mutex_);
      idle_.push_back(Idle{std::move(multi), std::move(origin)});
      if (idle_.size() > kIdleLimit) {
        dropped = std::move(idle_.front().multi);
        idle_.erase(idle_.begin());
      }
    }
    // `dropped` closes its connections here, outside the lock.
  }

 private:
  struct Idle {
    MultiHandle multi;
    std::string origin;
  };
  Mutex mutex_;
  std::vector<Idle> idle_ GUARDED_BY(mutex_);
};

ConnectionPool& connection_pool() {
  static ConnectionPool& pool = *new ConnectionPool();
  return pool;
}

// The cache borrowed for one transfer, given back when it goes out of scope.
class BorrowedCache {
 public:
  BorrowedCache(const CurlLibrary& curl, std::string origin)
      : origin_(std::move(origin)), multi_(connection_pool().take(curl, origin_)) {}
  ~BorrowedCache() {
    if (multi_) connection_pool().give_back(std::move(multi_), std::move(origin_));
  }
  BorrowedCache(const BorrowedCache&) = delete;
  BorrowedCache& operator=(const BorrowedCache&) = delete;

  CURLM* get() const { return multi_.get(); }

 private:
  std::string origin_;
  MultiHandle multi_;
};

// The origin a request goes to, as the pool's key ("" when the URL does not
// parse; libcurl then refuses it).
std::string origin_of(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed ? parsed->origin() : std::string();
}

bool names_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return text::ascii_lower(header.first) == name; });
}

// What one transfer collects while libcurl calls back.
struct Transfer {
  const HeadHandler* on_head = nullptr;    // streaming only
  const ChunkHandler* on_chunk = nullptr;  // streaming only
  bool follow_redirects = false;
  std::size_t max_body_bytes = 0;
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  Response response;
  bool head_delivered = false;
  bool body_sized = false;
  bool too_large = false;
  std::optional<std::string> handler_error;

  Status deliver_head() {
    head_delivered = true;
    long status = 0;
    curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (response.reason.empty()) response.reason = std::string(reason_phrase(response.status));
    char* final_url = nullptr;
    if (curl->easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr)
      response.url = final_url;
    if (on_head != nullptr && *on_head) return (*on_head)(response);
    return {};
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A streaming caller learns the head as soon as it is complete, so a body
  // that breaks off before its first byte is told apart from no reply.
  if ((line == "\r\n" || line == "\n") && transfer.on_chunk != nullptr && !transfer.head_delivered) {
    long status = 0;
    transfer.curl->easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status < 200 || (transfer.follow_redirects && status >= 300 && status < 400);
    if (!interim) {
      if (auto head = transfer.deliver_head(); !head) {
        transfer.handler_error = head.error();
        return 0;
      }
    }
    return line.size();
  }
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx reply).
    transfer.response.headers.clear();
    transfer.response.reason.clear();
    const std::size_t first_blank = line.find(' ');
    if (first_blank != std::string_view::npos) {
      const std::size_t second_blank = line.find(' ', first_blank + 1);
      if (second_blank != std::string_view::npos) transfer.response.reason = std::string(trim(line.substr(second_blank + 1)));
    }
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0 && line.front() != ' ' && line.front() != '\t')
    transfer.response.headers.emplace_back(text::ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return line.size();
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (transfer.on_chunk != nullptr) {
    if (!transfer.head_delivered) {
      if (auto head = transfer.deliver_head(); !head) {
        transfer.handler_error = head.error();
        return 0;
      }
    }
    if (auto handled = (*transfer.on_chunk)(chunk); !handled) {
      transfer.handler_error = handled.error();
      return 0;
    }
    return chunk.size();
  }
  // A stated length within the limit sizes the body once, so a large
  // download is copied once rather than regrown; one beyond it ends the
  // transfer before anything is kept.
  if (!transfer.body_sized) {
    transfer.body_sized = true;
    curl_off_t length = -1;
    if (transfer.curl->easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      if (static_cast<std::uint64_t>(length) > transfer.max_body_bytes) {
        transfer.too_large = true;
        return 0;
      }
      transfer.response.body.reserve(static_cast<std::size_t>(length));
    }
  }
  if (transfer.response.body.size() + chunk.size() > transfer.max_body_bytes) {
    transfer.too_large = true;
    return 0;
  }
  transfer.response.body.append(chunk);
  return chunk.size();
}

// libcurl's own sockets would be inherited by children started while a
// transfer runs; ours are close-on-exec like every descriptor we open.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* request = static_cast<const Request*>(user);
  return request->cancelled && request->cancelled() ? 1 : 0;
}

std::string describe_failure(const CurlLibrary& curl, const Request& request, CURL* easy, CURLcode code,
                             const char* detail) {
  const std::string cause = detail[0] != '\0' ? detail : curl.easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return "connect: " + cause;
    case CURLE_OPERATION_TIMEDOUT: {
      // A kept connection reports no connect time, but the request went out
      // on it.
      curl_off_t connected_after = 0;
      long request_bytes = 0;
      curl.easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_after);
      curl.easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
      return connected_after == 0 && request_bytes == 0 ? "connect: timed out" : "timed out";
    }
    case CURLE_ABORTED_BY_CALLBACK:
      return "cancelled";
    default:
      return request.method + " " + request.url + ": " + cause;
  }
}

// A line break inside a header would let a value add headers of its own.
Status check_headers(const Request& request) {
  auto breaks_line = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || breaks_line(name) || breaks_line(value))
      return fail("invalid header \"" + name + "\"");
  }
  if (breaks_line(request.user_agent)) return fail("invalid user agent");
  return {};
}

Result<Response> perform(const Request& request, Transfer& transfer) {
  TRY_STATUS(check_headers(request));
  const Result<CurlLibrary>& library = curl_library();
  if (!library) return fail(library.error());
  const CurlLibrary& curl = *library;
  transfer.curl = &curl;
  // Declared before the easy handle, so the handle is cleaned up before the
  // cache goes back to the pool.
  BorrowedCache multi(curl, origin_of(request.url));
  EasyHandle easy(curl.easy_init(), curl.easy_cleanup);
  if (!easy || multi.get() == nullptr) return fail("http: cannot create a transfer");
  CURL* handle = easy.get();
  transfer.easy = handle;
  transfer.follow_redirects = request.follow_redirects;
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_slist* raw_headers = nullptr;
  HeaderList headers(nullptr, curl.slist_free_all);
  auto add_header = [&](const std::string& line) {
    raw_headers = curl.slist_append(raw_headers, line.c_str());
    headers.release();
    headers.reset(raw_headers);
  };
  for (const auto& [name, value] : request.headers) add_header(value.empty() ? name + ";" : name + ": " + value);
  // libcurl would add these on its own; a request says what it sends.
  add_header("Expect:");
  if (!names_header(request.headers, "content-type")) add_header("Content-Type:");

  curl.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) curl.easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout) curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  if (request.low_speed_time) {
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time->count()));
  }
  // A streamed POST (the model's reply) gets a connection of its own: libcurl
  // sends a request again, unseen, when a kept connection closes before any
  // reply, and a cut model request must reach the caller's own retry and its
  // notice instead of running twice.
  if (transfer.on_chunk != nullptr && request.method == "POST") curl.easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  if (request.follow_redirects) {
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  }
  if (request.method == "GET" && request.body.empty()) {
    curl.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl.easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &request);

  // The multi loop wakes at least every kPollMilliseconds, so a cancel is
  // seen promptly even while the server sends nothing.
  curl.multi_add_handle(multi.get(), handle);
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  while (true) {
    int running = 0;
    const CURLMcode step = curl.multi_perform(multi.get(), &running);
    if (step != CURLM_OK) {
      curl.multi_remove_handle(multi.get(), handle);
      return fail(std::string("http: ") + curl.multi_strerror(step));
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl.multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    if (request.cancelled && request.cancelled()) {
      cancelled = true;
      break;
    }
    curl.multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
  }
  curl.multi_remove_handle(multi.get(), handle);

  if (cancelled) return fail("cancelled");
  if (transfer.handler_error) return fail(*transfer.handler_error);
  if (transfer.too_large) return fail("response too large");
  if (result != CURLE_OK) return fail(describe_failure(curl, request, handle, result, error_text));
  if (!transfer.head_delivered) TRY_STATUS(transfer.deliver_head());
  return std::move(transfer.response);
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  const std::string wanted = text::ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

Request json_request(std::string method, std::string url, const json& body) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_json(body);
  return request;
}

Result<Response> send(const Request& request, const SendOptions& options) {
  Transfer transfer;
  transfer.max_body_bytes = options.max_body_bytes;
  return perform(request, transfer);
}

Result<Response> stream(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  Transfer transfer;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  return perform(request, transfer);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string status_text(int status) {
  const std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) return std::to_string(status) + " <unknown status code>";
  return std::to_string(status) + " " + std::string(phrase);
}

}  // namespace orvane::http
