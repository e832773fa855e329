// The local AI relay offered to the students' apps: a small HTTP server on
// 127.0.0.1, guarded by a key made at run time, that forwards GET /v1/models
// and POST /v1/chat/completions to the class server's model API under
// "/api/v1/" with the student's sign-in cookies, and passes each answer back
// as it arrives (server-sent events included). The app never sees the
// cookies; request and answer bodies pass unchanged.
//
// One loop for the run reads the requests of every connection at once
// (util/request_server); a request that has arrived is answered by a task.
// Each connection carries one request and one answer, then closes. No lock of ours
// is held while a request is read, forwarded or answered.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devserver/state.h"
#include "shell/app.h"
#include "util/result.h"
#include "util/url.h"

namespace orvane::devserver {

// Starts the relay and gives its two variables, ORVANE_AI_URL
// ("http://127.0.0.1:{port}/v1") and ORVANE_AI_KEY (32 lowercase hex digits,
// a version-4 UUID in simple form), in this order; nothing when the listener
// or the key cannot be made (the caller tries again at its next start).
// Called under DevState's relay lock, only while no relay runs.
std::optional<EnvPairs> start_relay(const shell::App& app);

// One request as the app sent it.
struct Request {
  std::string method;  // the request line's first word, case kept
  std::string target;  // its second word: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names' case kept
  std::string body;
};

inline constexpr std::size_t kMaxHead = 65'536;
inline constexpr std::size_t kMaxBody = 8'388'608;
inline constexpr std::size_t kReadPiece = 8'192;

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the
// data, or the read's error.
using Reader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads one request: the head up to CR LF CR LF (searched before each read;
// more than 65,536 bytes without it: "header too large"; the end of the data
// before it: "closed"), then a body of the length of the first
// Content-Length header (any case; an optional "+" and digits, else 0; above
// 8,388,608: "body too large") read until that length or the end of the
// data, and cut to it. Reads at most 8,192 bytes at a time.
Result<Request> read_request(const Reader& read);

// Where one request goes: the base URL (the class server with the path
// "/api/v1/") and the Cookie text of the student's sign-in there.
struct Upstream {
  url::Url base;
  std::string cookies;
};

using UpstreamSettings = std::function<Result<Upstream>()>;

// The settings, computed anew for every request: home::current_server parsed
// (its error is the parser's message), joined with "/api/v1/", and the
// cookies of agent::session_cookies (waited for with its own limit).
UpstreamSettings relay_env(const shell::App& app);

// How many bytes the request begun in `received` takes in all: its head and
// the body its Content-Length declares, known once the head is there (at once
// for a head or body that read_request refuses); nullopt before.
std::optional<std::size_t> request_size(std::string_view received);

// Handles one connection with `key` and the settings: read (the bytes already
// `received` first), route, key check, forward. Closes nothing itself (the
// caller's Fd does).
void serve_connection(int connection, const std::string& key, const UpstreamSettings& settings,
                      std::string_view received = {});

// Writes one complete JSON answer ({"error":{"message":…}} bodies made by the
// JSON library) with Content-Length and the standard reason; a write failure
// is ignored.
void reply(int connection, int status, std::string_view json_text);

// {"error":{"message":message}}, compact.
std::string error_body(std::string_view message);

}  // namespace orvane::devserver
