/*
 * Turns each team API call into one blocking HTTP exchange and its reply into a typed record, and
 * keeps the device's id on disk. An endpoint method builds its query or JSON body and names a
 * reader; send passes them through exchange, which adds the stored cookie and sorts the outcome
 * into text, transport error or answer error. refresh replaces the cookie beforehand, so a caller
 * that wants a current session calls it first, as TeamLoop does in each pass. The mutex is held
 * just to copy or replace the cookie, not during a request.
 */
#include "team/api.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "agent/session_cookies.h"
#include "home/server.h"
#include "runtime/paths.h"
#include "util/files.h"
#include "util/http.h"
#include "util/rt.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace orvane::team {
namespace {

constexpr std::chrono::milliseconds kConnectLimit{10'000};
constexpr std::chrono::milliseconds kTotalLimit{20'000};
// The team API's replies carry orders with their steps; anything beyond this
// is no reply of the class server.
constexpr std::size_t kMaxReplyBytes = 64u << 20;
constexpr std::size_t kRefusalChars = 200;
// The most of `device-id` read: an id of 64 characters with blanks around.
constexpr std::uint64_t kDeviceIdFileLimit = 4096;

// A byte below 32 other than TAB, or DEL, cannot stand in a header value.
bool header_value_allowed(std::string_view value) {
  // Read as unsigned: where char is signed, the bytes of a non-ASCII character would be negative,
  // count as below 32 and be refused.
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

json body_of(std::initializer_list<std::pair<const std::string, json>> pairs) { return json(json::object_t(pairs)); }

}  // namespace

std::string ApiError::text() const {
  if (kind == Kind::transport) return message;
  if (message.empty()) return fmt::format("HTTP {}", status);
  return fmt::format("HTTP {}: {}", status, message);
}

// Parses without exceptions; a body that is not JSON is treated like null and gives an empty
// message, so ApiError::text shows the bare status. {"error":{"message":"no lease"}} gives no
// lease, {"error":"busy"} gives busy, and [1,2] gives its own text.
std::string refusal_message(std::string_view body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) value = nullptr;
  if (value.is_object()) {
    const json* error = member(value, "error");
    if (error) {
      if (const std::string* text = string_member(*error, "message")) return *text;
      if (error->is_string()) return error->get<std::string>();
    }
    if (const std::string* text = string_member(value, "message")) return *text;
  }
  if (value.is_null()) return {};
  return std::string(utf8::first_chars(body, kRefusalChars));
}

Result<std::shared_ptr<HttpApi>> HttpApi::make(std::string_view base, CookieSource source) {
  auto parsed = TRY(url::parse(base));
  return std::shared_ptr<HttpApi>(new HttpApi(std::move(parsed), std::move(source)));
}

Result<std::shared_ptr<HttpApi>> HttpApi::for_app(const shell::App& app) {
  auto server = home::current_server(app);
  auto base = TRY(url::parse(server));
  // Holds the app weakly, so a client does not keep it alive; once the app is gone the source
  // answers an empty string and exchange sends no Cookie header. base is copied here because it is
  // moved into the client below.
  CookieSource source = [weak = app.weak(), base] {
    auto held = weak.lock();
    return held ? agent::session_cookies(*held, base) : std::string();
  };
  return std::shared_ptr<HttpApi>(new HttpApi(std::move(base), std::move(source)));
}

void HttpApi::refresh() {
  if (!source_) return;
  try {
    // The source runs on the blocking pool while this thread waits; mutex_ is not held meanwhile,
    // so requests on other threads can still copy the old cookie. An empty answer replaces the
    // cookie too.
    auto fetched = rt::spawn_blocking([source = source_] { return source(); }).get();
    set_cookie(std::move(fetched));
  } catch (...) {
    // The fetch was lost: the stored cookie stays.
  }
}

std::string HttpApi::cookie() const {
  std::lock_guard lock(mutex_);
  return cookie_;
}

void HttpApi::set_cookie(std::string cookie) {
  std::lock_guard lock(mutex_);
  cookie_ = std::move(cookie);
}

// The query of the joined URL is replaced by `query`, or removed when that is empty, so one
// written into `path` would be lost. An answer error means the server replied, a transport error
// that no usable reply came; TeamLoop::on_error treats the two differently.
ApiResult<std::pair<std::uint16_t, std::string>> HttpApi::exchange(std::string_view path, const Query& query,
                                                                   const std::optional<json>& body) const {
  auto target = url::join(base_, path);
  if (!target) return std::unexpected(ApiError::transport(target.error()));
  if (query.empty()) {
    target->query.reset();
  } else {
    target->query = url::form_encode(query);
  }
  target->fragment.reset();

  http::Request request;
  request.url = target->serialize();
  request.user_agent = std::string(kUserAgent);
  request.connect_timeout = kConnectLimit;
  request.total_timeout = kTotalLimit;
  // A redirect therefore comes back as its own 3xx status, which ends as an answer error, and the
  // Cookie header is not carried to another address.
  request.follow_redirects = false;
  if (body) {
    request.method = "POST";
    request.body = dump_json(*body);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  auto cookie = this->cookie();
  if (!cookie.empty()) {
    // A line break in the cookie would end the header early, so such a value stops the request
    // before anything is sent.
    if (!header_value_allowed(cookie)) return std::unexpected(ApiError::transport("invalid header \"Cookie\""));
    request.headers.push_back({"Cookie", std::move(cookie)});
  }
  auto response = http::send(request, {.max_body_bytes = kMaxReplyBytes});
  if (!response) return std::unexpected(ApiError::transport(response.error()));
  auto status = static_cast<std::uint16_t>(response->status);
  auto text = utf8::decode_lossy(response->body);
  if (!response->ok()) return std::unexpected(ApiError::answer(status, refusal_message(text)));
  return std::pair{status, std::move(text)};
}

ApiResult<BuildState> HttpApi::fetch_state(const TeamIds& ids) const {
  return send("/api/desktop/build/state", {{"projectId", ids.project_id}, {"activityId", ids.activity_id}},
              std::nullopt, read_build_state);
}

// TeamLoop renews with all three flags false, sets release when it stops, and sets force only
// together with takeover.
ApiResult<LeaseReply> HttpApi::lease(const TeamIds& ids, bool release, bool takeover, bool force) const {
  return send("/api/desktop/build/lease", {},
              body_of({{"projectId", ids.project_id},
                       {"activityId", ids.activity_id},
                       {"deviceId", ids.device_id},
                       {"release", release},
                       {"takeover", takeover},
                       {"force", force}}),
              read_lease_reply);
}

ApiResult<Claimed> HttpApi::claim_plan(const TeamIds& ids) const {
  return send("/api/desktop/build/orders/claim-plan", {},
              body_of({{"projectId", ids.project_id}, {"activityId", ids.activity_id}, {"deviceId", ids.device_id}}),
              read_claimed);
}

// TeamLoop takes a 409 from here as the loss of the lead; claim_plan, by contrast, is called by
// followers too.
ApiResult<Claimed> HttpApi::claim(const TeamIds& ids) const {
  return send("/api/desktop/build/orders/claim", {},
              body_of({{"projectId", ids.project_id}, {"activityId", ids.activity_id}, {"deviceId", ids.device_id}}),
              read_claimed);
}

ApiResult<json> HttpApi::post_progress(const TeamIds& ids, const std::string& order_id,
                                       const std::vector<json>& steps) const {
  return send("/api/desktop/build/orders/progress", {},
              body_of({{"projectId", ids.project_id},
                       {"activityId", ids.activity_id},
                       {"deviceId", ids.device_id},
                       {"orderId", order_id},
                       {"steps", json(steps)}}),
              read_any);
}

// commitSha is sent as null when there is no commit, rather than left out.
ApiResult<Order> HttpApi::finish(const TeamIds& ids, const std::string& order_id, const std::string& status,
                                 const std::string& result, const std::optional<std::string>& commit_sha,
                                 const std::vector<json>& steps) const {
  return send("/api/desktop/build/orders/finish", {},
              body_of({{"projectId", ids.project_id},
                       {"activityId", ids.activity_id},
                       {"deviceId", ids.device_id},
                       {"orderId", order_id},
                       {"status", status},
                       {"result", result},
                       {"commitSha", commit_sha ? json(*commit_sha) : json(nullptr)},
                       {"steps", json(steps)}}),
              read_order);
}

ApiResult<json> HttpApi::post_board(const TeamIds& ids, const json& board, const std::string& order_id) const {
  return send("/api/desktop/build/board", {},
              body_of({{"projectId", ids.project_id},
                       {"activityId", ids.activity_id},
                       {"deviceId", ids.device_id},
                       {"board", board},
                       {"orderId", order_id}}),
              read_any);
}

ApiResult<Cancelled> HttpApi::cancel_order(const TeamIds& ids, const std::string& order_id) const {
  return send("/api/desktop/build/orders/cancel", {},
              body_of({{"projectId", ids.project_id},
                       {"activityId", ids.activity_id},
                       {"deviceId", ids.device_id},
                       {"orderId", order_id}}),
              read_cancelled);
}

ApiResult<Steps> HttpApi::order_steps(const TeamIds& ids, const std::string& order_id) const {
  return send("/api/desktop/build/orders/steps",
              {{"projectId", ids.project_id}, {"activityId", ids.activity_id}, {"orderId", order_id}}, std::nullopt,
              read_steps);
}

// ---- The device id -------------------------------------------------------------

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads one byte more than the limit, so that an overlong file shows itself: of 5000 bytes, 4097
// are read, which is above 4096, and the file is refused. A missing or invalid id leads to a new
// one.
std::string load_device_id(const std::filesystem::path& data_dir) {
  auto file = data_dir / "device-id";
  // Only a regular file, opened without waiting (a pipe put there must not
  // hang the caller, which may be the window's thread); a file too long to
  // hold an id is no id.
  if (auto text = files::read_bytes(file, kDeviceIdFileLimit + 1);
      text && text->size() <= kDeviceIdFileLimit && utf8::is_valid(*text)) {
    auto id = text::trim(*text);
    if (valid_id(id)) return std::string(id);
  }
  auto id = uuid::v4();
  // When the write fails, the id still serves this process, but the next one makes another.
  if (files::make_dirs(data_dir)) (void)files::write_file_atomic(file, id);
  return id;
}

std::string device_id() {
  static std::once_flag once;
  static std::string id;
  // Concurrent first callers wait here for the one that loads, so the process sees a single id
  // even when it could not be stored.
  std::call_once(once, [] { id = load_device_id(runtime::data_dir()); });
  return id;
}

}  // namespace orvane::team
