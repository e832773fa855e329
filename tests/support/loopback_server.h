// A tiny HTTP/1.1 server on 127.0.0.1 for the client's tests: one thread per
// connection, one request per connection (or, when asked, every request the
// client sends on it), replies written by the test's handler as raw bytes.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/fd.h"
#include "util/rt.h"
#include "util/socket.h"

namespace orvane::test_support {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::size_t on_connection = 1;  // 1 for the first request of its connection
};

// What a connection serves: one request and then it closes, or requests until
// the client closes it (or the handler shuts it down).
enum class Connections { one_request, kept_alive };

class LoopbackServer {
 public:
  // `handler` answers one request by writing to the connection; it should
  // wait with rt::sleep_for(..., stop()) so the server can end promptly.
  using Handler = std::function<void(int connection, const ReceivedRequest& request, const rt::CancelToken& stop)>;

  explicit LoopbackServer(Handler handler, Connections connections = Connections::one_request)
      : handler_(std::move(handler)), connections_(connections) {
    listener_ = std::move(*socket::listen_loopback());
    port_ = *socket::local_port(listener_.get());
    accept_thread_ = std::move(*rt::spawn_thread("test-accept", [this] { accept_loop(); }));
  }

  ~LoopbackServer() {
    stop_.cancel();
    accept_thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& thread : connection_threads_) thread.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Connections accepted so far.
  std::size_t accepted() const {
    std::lock_guard lock(mutex_);
    return connection_threads_.size();
  }

 private:
  void accept_loop() {
    while (true) {
      auto connection = socket::accept_connection(listener_.get(), stop_);
      if (!connection || !connection->has_value()) return;
      auto shared = std::make_shared<Fd>(std::move(**connection));
      auto thread = rt::spawn_thread("test-connection", [this, shared] { serve(shared->get()); });
      std::lock_guard lock(mutex_);
      if (thread) connection_threads_.push_back(std::move(*thread));
    }
  }

  void serve(int connection) {
    std::string data;  // bytes received and not yet taken by a request
    for (std::size_t served = 1;; ++served) {
      auto request = read_request(connection, data);
      if (!request) return;
      request->on_connection = served;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      handler_(connection, *request, stop_);
      if (connections_ == Connections::one_request) return;
    }
  }

  // More bytes from the connection into `data`; false when the client closed
  // it or the server stops (a kept connection may idle until then).
  bool receive(int connection, std::string& data) {
    char buffer[65536];
    pollfd waiting{.fd = connection, .events = POLLIN, .revents = 0};
    while (!stop_.is_cancelled()) {
      if (::poll(&waiting, 1, 50) == 0) continue;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    return false;
  }

  // The next request from `data` and the connection; none when the client
  // closed it first.
  std::optional<ReceivedRequest> read_request(int connection, std::string& data) {
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
      if (!receive(connection, data)) return std::nullopt;
    ReceivedRequest request;
    std::string head = data.substr(0, head_end);
    data.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    request.method = request_line.substr(0, request_line.find(' '));
    const std::size_t target_start = request.method.size() + 1;
    request.target = request_line.substr(target_start, request_line.rfind(' ') - target_start);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers[name] = value;
    }
    const std::size_t length = request.headers.contains("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (data.size() < length)
      if (!receive(connection, data)) return std::nullopt;
    request.body = data.substr(0, length);
    data.erase(0, length);
    return request;
  }

  Handler handler_;
  Connections connections_;
  Fd listener_;
  std::uint16_t port_ = 0;
  rt::CancelToken stop_;
  rt::Thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<rt::Thread> connection_threads_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
