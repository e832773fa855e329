// What the model calls and the tool calls of one step of a run need: where
// the class server is, the cookie, the activity folder, the runtimes, the
// request's undo snapshot folder, the run's HTTP client and three flags. The
// step loop builds one per step and gives every tool task its own copy; the
// HTTP client is shared by the copies, never copied.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.h"

namespace orvane::agent {

// One HTTP client's settings, applied to every request made through it (the
// HTTP layer opens a connection handle per request, so this record is what
// is shared).
struct HttpClient {
  std::string user_agent;  // empty: none of its own
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest wait for response data (no byte for this long ends the call).
  std::optional<std::chrono::seconds> read_timeout{};
  // A limit on the whole request; none for model calls.
  std::optional<std::chrono::milliseconds> total_timeout{};

  // A request to `url` with these settings.
  http::Request request(std::string method, std::string url) const {
    http::Request built;
    built.method = std::move(method);
    built.url = std::move(url);
    built.user_agent = user_agent;
    built.connect_timeout = connect_timeout;
    built.total_timeout = total_timeout;
    if (read_timeout) {
      built.low_speed_time = *read_timeout;
      built.low_speed_bytes = 1;
    }
    return built;
  }
};

struct CallEnv {
  // The model endpoint, "/api/v1/chat/completions" on the class server.
  // Other class-server paths are joined to it as absolute paths, so it also
  // serves as the class server's address.
  std::string chat_url;
  std::string cookie;  // empty when there is none
  std::filesystem::path folder;        // the activity folder
  std::filesystem::path runtime_root;  // the unpacked runtimes
  std::filesystem::path undo_dir;      // the request's undo snapshot folder
  std::shared_ptr<const HttpClient> client;
  bool plan = false;       // Plan mode
  bool images = false;     // the model accepts images
  bool truncated = false;  // the reply that made these calls hit its output limit

  // A copy for one tool task; the client stays shared.
  CallEnv clone() const { return *this; }
};

}  // namespace orvane::agent
