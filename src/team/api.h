// The class server's team API as one small client, `HttpApi`: one JSON
// request at a time under fixed limits (connect 10 s, total 20 s, user agent
// "Orvane/0.2.15", no redirects), the class site's cookie as `Cookie`, each
// reply read into its record. Every failure is one `ApiError`. Also the
// device's id toward the team server.
//
// A client's base, HTTP settings and cookie source never change; the stored
// cookie changes only through refresh(). Requests through one client may run
// at the same time. Header values are never logged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "team/records.h"
#include "util/json.h"
#include "util/result.h"
#include "util/url.h"

// TRY for ApiResult: returns the ApiError of a failed step.
#define TRY_API(expr)                                                   \
  ({                                                                    \
    auto try_api_ = (expr);                                             \
    if (!try_api_) return std::unexpected(std::move(try_api_).error()); \
    std::move(try_api_).value();                                        \
  })

namespace orvane::team {

inline constexpr std::string_view kUserAgent = "Orvane/0.2.15";

struct ApiError {
  enum class Kind { answer, transport };
  Kind kind = Kind::transport;
  std::uint16_t status = 0;  // answer errors
  std::string message{};     // answer: the server's message (may be empty); transport: the text

  static ApiError answer(std::uint16_t status, std::string message) {
    return {Kind::answer, status, std::move(message)};
  }
  static ApiError transport(std::string text) { return {Kind::transport, 0, std::move(text)}; }
  bool is_answer(std::uint16_t code) const { return kind == Kind::answer && status == code; }
  // The transport text; "HTTP {status}: {message}"; or "HTTP {status}" when
  // the message is empty.
  std::string text() const;
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

// The message of a refusal (a status outside 200-299): the first JSON string
// among error.message, error and message; else the body's first 200
// characters when it is JSON other than null; else "".
std::string refusal_message(std::string_view body);

// A loop's identity toward the class server.
struct TeamIds {
  std::string project_id{};
  std::string activity_id{};
  std::string device_id{};
};

class HttpApi {
 public:
  using CookieSource = std::function<std::string()>;
  using Query = std::vector<std::pair<std::string, std::string>>;

  // A client of `base` (the class server's address); error: the URL
  // parser's text.
  static Result<std::shared_ptr<HttpApi>> make(std::string_view base, CookieSource source);
  // A client of home::current_server whose cookie source is the class-site
  // view's cookies for that server.
  static Result<std::shared_ptr<HttpApi>> for_app(const shell::App& app);

  const url::Url& base() const { return base_; }
  // Replaces the stored cookie with the source's answer, fetched on the
  // blocking pool; a lost fetch leaves it. Never fails.
  void refresh();
  std::string cookie() const;
  void set_cookie(std::string cookie);

  // The one request primitive: GET without a body, else POST of the body
  // (keys in byte order). The reply of a success status is read by `read`.
  template <typename T>
  ApiResult<T> send(std::string_view path, const Query& query, const std::optional<json>& body,
                    Result<T> (*read)(std::string_view)) const {
    auto [status, text] = TRY_API(exchange(path, query, body));
    auto record = read(text);
    if (!record) return std::unexpected(ApiError::answer(status, "unexpected reply: " + record.error()));
    return std::move(*record);
  }

  ApiResult<BuildState> fetch_state(const TeamIds& ids) const;
  ApiResult<LeaseReply> lease(const TeamIds& ids, bool release, bool takeover, bool force) const;
  ApiResult<Claimed> claim_plan(const TeamIds& ids) const;
  ApiResult<Claimed> claim(const TeamIds& ids) const;
  ApiResult<json> post_progress(const TeamIds& ids, const std::string& order_id, const std::vector<json>& steps) const;
  ApiResult<Order> finish(const TeamIds& ids, const std::string& order_id, const std::string& status,
                          const std::string& result, const std::optional<std::string>& commit_sha,
                          const std::vector<json>& steps) const;
  ApiResult<json> post_board(const TeamIds& ids, const json& board, const std::string& order_id) const;
  ApiResult<Cancelled> cancel_order(const TeamIds& ids, const std::string& order_id) const;
  ApiResult<Steps> order_steps(const TeamIds& ids, const std::string& order_id) const;

 private:
  HttpApi(url::Url base, CookieSource source) : base_(std::move(base)), source_(std::move(source)) {}
  // Sends and answers (status, body as UTF-8) for a success status; an
  // answer error for any other status.
  ApiResult<std::pair<std::uint16_t, std::string>> exchange(std::string_view path, const Query& query,
                                                            const std::optional<json>& body) const;

  url::Url base_;
  CookieSource source_;
  mutable std::mutex mutex_;
  std::string cookie_;  // guarded by mutex_
};

// True for 1 to 64 bytes of ASCII letters, digits, "-" and "_" (the rule
// of team ids and device ids).
bool valid_id(std::string_view id);

// This device's id: the `device-id` file of the data folder when it is a
// regular file of at most 4096 bytes holding 1 to 64 of A-Z a-z 0-9 - _
// (blanks around trimmed), else a new version-4 UUID written there (failures
// ignored). Never waits on what is there (a pipe gives a new id). Fixed for
// the process.
std::string device_id();

// The id `device_id` reads from, or makes for, the data folder `data_dir`
// (uncached; for tests).
std::string load_device_id(const std::filesystem::path& data_dir);

}  // namespace orvane::team
