// Shared pieces of the preview tests: a folder of files, a raw HTTP client
// that sends bytes exactly as written, and the parts of a reply.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "util/fd.h"
#include "util/files.h"
#include "util/socket.h"

namespace preview_test {

namespace fs = std::filesystem;

// A temporary folder with helpers to fill it.
class Folder {
 public:
  Folder() : temp_(*orvane::files::TempDir::create("orvane-preview-")) {}
  const fs::path& path() const { return temp_.path(); }
  fs::path operator/(const std::string& relative) const { return path() / relative; }

  void write(const std::string& relative, const std::string& content) const {
    const fs::path file = path() / relative;
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(orvane::files::write_file(file, content));
  }
  void mkdir(const std::string& relative) const { fs::create_directories(path() / relative); }

 private:
  orvane::files::TempDir temp_;
};

// Sends `request` to 127.0.0.1:`port` and reads until the server closes.
inline std::string send_request(std::uint16_t port, const std::string& request) {
  auto connection = orvane::socket::connect_tcp("127.0.0.1", port, std::chrono::seconds(5));
  EXPECT_TRUE(connection) << connection.error();
  if (!connection) return {};
  EXPECT_TRUE(orvane::write_all(connection->get(), request));
  auto reply = orvane::read_to_end(connection->get());
  EXPECT_TRUE(reply) << reply.error();
  return reply ? *reply : std::string();
}

inline std::string get(std::uint16_t port, const std::string& target, const std::string& method = "GET") {
  return send_request(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\n\r\n");
}

struct Reply {
  std::string head;  // up to and without the blank line
  std::string body;
  int status = 0;
};

inline Reply parse_reply(const std::string& raw) {
  Reply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12) reply.status = std::stoi(raw.substr(9, 3));
  return reply;
}

// The value of header `name` in `head` (exact case), or "".
inline std::string header(const Reply& reply, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = reply.head.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return reply.head.substr(start, reply.head.find("\r\n", start) - start);
}

}  // namespace preview_test
