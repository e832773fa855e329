/*
 * Converts the team records between JSON text and C++ structs. The read functions parse the whole
 * text with parse_reply, then a matching reader wraps each object in Fields and takes out typed
 * members, with nested records going through required_record and optional_record. TRY passes the
 * first failure up as an error text, so a caller gets a complete record or none. A repeated key
 * leaves a mark in its object, which Fields::of refuses and clean strips from values passed on
 * unread. In the other direction the to_json overloads build ordered objects, and optional_json
 * writes absent members as null.
 */
#include "team/records.h"

#include <fmt/format.h>

#include <utility>

#include "util/json_reader.h"

namespace orvane::team {
namespace {

// Replies are read with a key given twice marked, not refused: the record
// readers refuse such an object while opaque values are merely cleaned.
constexpr std::string_view kDuplicate = json_reader::kDuplicateMark;
// Also bounds the recursion of clean, which walks only values that parse_reply has let through.
constexpr std::size_t kMaxDepth = 512;

// Nesting that is too deep gets a text naming the limit; other faults pass on the parser's detail,
// or "parse error" when that is empty.
Result<json> parse_reply(std::string_view text) {
  auto value =
      json_reader::read<json>(text, {.max_depth = kMaxDepth, .duplicates = json_reader::DuplicateKeys::mark});
  if (value) return std::move(*value);
  if (value.error().fault == json_reader::Fault::too_deep)
    return std::unexpected(fmt::format("nesting deeper than {} levels", kMaxDepth));
  return std::unexpected(value.error().detail.empty() ? std::string("parse error") : value.error().detail);
}

// The value without duplicate marks, for values passed on unchanged.
json clean(json value) {
  // The mark is an ordinary member of the object, so it is erased before the members are walked.
  // Each child is moved into the call and assigned back, which avoids copying whole subtrees at
  // every level.
  if (value.is_object()) {
    value.erase(std::string(kDuplicate));
    for (auto& [name, item] : value.items()) item = clean(std::move(item));
  } else if (value.is_array()) {
    for (auto& item : value) item = clean(std::move(item));
  }
  return value;
}

// The message names the key but not its record, so a wrong userId reads the same under "me" and
// "holder".
std::string type_error(std::string_view key, std::string_view expected) {
  return fmt::format("key \"{}\": expected {}", key, expected);
}

// One record object being read.
class Fields {
 public:
  // The constructor is private, so a Fields made here is known to hold an object with no repeated
  // key of its own. Only this level is checked: a repeated key inside a member is found when that
  // member is itself read as a record.
  static Result<Fields> of(const json& value, std::string_view record) {
    if (!value.is_object()) return std::unexpected(fmt::format("{}: expected an object", record));
    if (value.contains(std::string(kDuplicate))) return std::unexpected(fmt::format("{}: a key given twice", record));
    return Fields(value);
  }

  // The pointer leads into the object being read and is valid only as long as that object is.
  const json* find(std::string_view key) const {
    auto at = object_->find(std::string(key));
    return at == object_->end() ? nullptr : &*at;
  }

  // Missing or null fail.
  Result<std::string> required_text(std::string_view key) const {
    const json* value = find(key);
    if (!value) return std::unexpected(fmt::format("missing key \"{}\"", key));
    if (!value->is_string()) return std::unexpected(type_error(key, "a string"));
    return value->get<std::string>();
  }
  // Missing or null give none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(type_error(key, "a string or null"));
    return std::optional<std::string>(value->get<std::string>());
  }
  // Missing or null give the empty text.
  Result<std::string> defaulted_text(std::string_view key) const {
    auto text = TRY(optional_text(key));
    return text.value_or(std::string());
  }
  // Missing gives `missing`; null gives `null_value` or fails.
  Result<bool> flag(std::string_view key, std::optional<bool> missing, std::optional<bool> null_value) const {
    // The two defaults set how strict a key is: cancelRequested takes missing and null as false,
    // deleted takes missing as false but fails on null, and leader has no default, so it must be
    // true or false.
    const json* value = find(key);
    if (!value) {
      if (missing) return *missing;
      return std::unexpected(fmt::format("missing key \"{}\"", key));
    }
    if (value->is_null() && null_value) return *null_value;
    if (!value->is_boolean()) return std::unexpected(type_error(key, "true or false"));
    return value->get<bool>();
  }
  // Missing gives `missing`; null fails; only a plain non-negative integer.
  Result<std::uint64_t> count(std::string_view key, std::uint64_t missing) const {
    const json* value = find(key);
    if (!value) return missing;
    if (!value->is_number_unsigned()) return std::unexpected(type_error(key, "a non-negative integer"));
    return value->get<std::uint64_t>();
  }
  // Missing or null give the empty list; elements are taken unchanged.
  Result<std::vector<json>> values(std::string_view key, bool null_fails = false) const {
    const json* value = find(key);
    std::vector<json> list;
    if (!value || (value->is_null() && !null_fails)) return list;
    if (!value->is_array()) return std::unexpected(type_error(key, "an array"));
    // Elements may be of any JSON type; clean keeps the duplicate marks from travelling on with
    // them.
    for (const auto& item : *value) list.push_back(clean(item));
    return list;
  }

 private:
  explicit Fields(const json& object) : object_(&object) {}
  // Not owned: the JSON value must outlive this object. read_text keeps the parsed value alive
  // until its reader has returned.
  const json* object_;
};

// Reads an optional record: missing or null give none.
template <typename Read>
auto optional_record(const Fields& fields, std::string_view key, Read read)
    -> Result<std::optional<typename std::invoke_result_t<Read, const json&>::value_type>> {
  using T = typename std::invoke_result_t<Read, const json&>::value_type;
  // A value that is present but malformed fails the outer record; it does not count as none.
  const json* value = fields.find(key);
  if (!value || value->is_null()) return std::optional<T>();
  auto record = TRY(read(*value));
  return std::optional<T>(std::move(record));
}

// Reads a required record: missing or null fail.
template <typename Read>
auto required_record(const Fields& fields, std::string_view key, Read read) -> std::invoke_result_t<Read, const json&> {
  // A null is not reported as missing: it reaches the reader, whose Fields::of answers, for
  // example, "holder: expected an object".
  const json* value = fields.find(key);
  if (!value) return std::unexpected(fmt::format("missing key \"{}\"", key));
  return read(*value);
}

// Only id, text and status must be present. For authorId, authorName, mode and createdAt a missing
// value becomes empty text and can no longer be told from an empty one, while the optional members
// keep that difference.
Result<Order> order_of(const json& value) {
  auto fields = TRY(Fields::of(value, "order"));
  Order order;
  order.id = TRY(fields.required_text("id"));
  order.author_id = TRY(fields.defaulted_text("authorId"));
  order.author_name = TRY(fields.defaulted_text("authorName"));
  order.text = TRY(fields.required_text("text"));
  order.mode = TRY(fields.defaulted_text("mode"));
  order.status = TRY(fields.required_text("status"));
  order.result = TRY(fields.optional_text("result"));
  order.commit_sha = TRY(fields.optional_text("commitSha"));
  order.steps = TRY(fields.values("steps"));
  order.revert_of = TRY(fields.optional_text("revertOf"));
  order.revert_sha = TRY(fields.optional_text("revertSha"));
  order.runner_device_id = TRY(fields.optional_text("runnerDeviceId"));
  order.cancel_requested = TRY(fields.flag("cancelRequested", false, false));
  order.created_at = TRY(fields.defaulted_text("createdAt"));
  order.started_at = TRY(fields.optional_text("startedAt"));
  order.finished_at = TRY(fields.optional_text("finishedAt"));
  return order;
}

// Values are matched to the struct's members by position. name and email have the same type, so
// swapping them in Me would still compile and mix them up.
Result<Me> me_of(const json& value) {
  auto fields = TRY(Fields::of(value, "me"));
  return Me{TRY(fields.required_text("userId")), TRY(fields.optional_text("name")), TRY(fields.optional_text("email"))};
}

Result<TeamInfo> team_of(const json& value) {
  auto fields = TRY(Fields::of(value, "team"));
  return TeamInfo{TRY(fields.required_text("id")), TRY(fields.optional_text("name"))};
}

Result<RepoInfo> repo_of(const json& value) {
  auto fields = TRY(Fields::of(value, "repo"));
  return RepoInfo{TRY(fields.required_text("path")), TRY(fields.optional_text("head"))};
}

Result<Holder> holder_of(const json& value) {
  auto fields = TRY(Fields::of(value, "holder"));
  return Holder{TRY(fields.required_text("userId")), TRY(fields.optional_text("name"))};
}

Result<TakeoverPending> takeover_of(const json& value) {
  auto fields = TRY(Fields::of(value, "takeoverPending"));
  return TakeoverPending{TRY(fields.required_text("userId"))};
}

Result<Lease> lease_of(const json& value) {
  auto fields = TRY(Fields::of(value, "lease"));
  Lease lease;
  lease.holder = TRY(required_record(fields, "holder", holder_of));
  lease.takeover_pending = TRY(optional_record(fields, "takeoverPending", takeover_of));
  return lease;
}

// All three counts have one type, so their order here must follow the members of AiStats.
Result<AiStats> ai_of(const json& value) {
  auto fields = TRY(Fields::of(value, "ai"));
  return AiStats{TRY(fields.count("active", 0)), TRY(fields.count("queued", 0)), TRY(fields.count("maxConcurrent", 0))};
}

Result<BuildState> build_state_of(const json& value) {
  auto fields = TRY(Fields::of(value, "state"));
  BuildState state;
  state.me = TRY(required_record(fields, "me", me_of));
  state.team = TRY(required_record(fields, "team", team_of));
  state.repo = TRY(required_record(fields, "repo", repo_of));
  state.lease = TRY(optional_record(fields, "lease", lease_of));
  // A missing list gives no orders, but null fails, unlike "steps" inside an order. One unreadable
  // order fails the whole state.
  if (const json* orders = fields.find("orders")) {
    if (!orders->is_array()) return std::unexpected(type_error("orders", "an array"));
    for (const auto& item : *orders) state.orders.push_back(TRY(order_of(item)));
  }
  // A null board counts as absent; any other value is kept whatever its shape, without its
  // duplicate marks.
  if (const json* board = fields.find("board"); board && !board->is_null()) state.board = clean(*board);
  state.ai = TRY(optional_record(fields, "ai", ai_of));
  return state;
}

Result<LeaseReply> lease_reply_of(const json& value) {
  auto fields = TRY(Fields::of(value, "lease reply"));
  LeaseReply reply;
  reply.leader = TRY(fields.flag("leader", std::nullopt, std::nullopt));
  reply.lease = TRY(optional_record(fields, "lease", lease_of));
  // A reply without ttlSeconds counts as 30, the same as the default in LeaseReply.
  reply.ttl_seconds = TRY(fields.count("ttlSeconds", 30));
  return reply;
}

// A missing or null order is still a successful reply, so callers must test the optional before
// using it.
Result<Claimed> claimed_of(const json& value) {
  auto fields = TRY(Fields::of(value, "claim"));
  return Claimed{TRY(optional_record(fields, "order", order_of))};
}

Result<Steps> steps_of(const json& value) {
  auto fields = TRY(Fields::of(value, "steps reply"));
  return Steps{TRY(fields.values("steps"))};
}

Result<Cancelled> cancelled_of(const json& value) {
  auto fields = TRY(Fields::of(value, "cancel reply"));
  return Cancelled{TRY(fields.flag("deleted", false, std::nullopt))};
}

// The parsed value lives only until this returns, so a reader must copy what it keeps and not hand
// back pointers into it.
template <typename Read>
auto read_text(std::string_view text, Read read) -> std::invoke_result_t<Read, const json&> {
  auto value = TRY(parse_reply(text));
  return read(value);
}

// The branch is chosen by type at compile time: text and 32-bit numbers go in as they are, json is
// converted to ordered_json, and any other type needs a to_json overload.
template <typename T>
ordered_json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::uint32_t>) {
    return *value;
  } else if constexpr (std::is_same_v<T, json>) {
    return ordered_json(*value);
  } else {
    return to_json(*value);
  }
}

}  // namespace

Result<BuildState> read_build_state(std::string_view text) { return read_text(text, build_state_of); }
Result<LeaseReply> read_lease_reply(std::string_view text) { return read_text(text, lease_reply_of); }
Result<Claimed> read_claimed(std::string_view text) { return read_text(text, claimed_of); }
Result<Steps> read_steps(std::string_view text) { return read_text(text, steps_of); }
Result<Cancelled> read_cancelled(std::string_view text) { return read_text(text, cancelled_of); }
Result<Order> read_order(std::string_view text) { return read_text(text, order_of); }
// Accepts what the record readers refuse: for {"a":1,"a":2} read_order answers "order: a key given
// twice", while this succeeds and strips the mark.
Result<json> read_any(std::string_view text) {
  auto value = TRY(parse_reply(text));
  return clean(std::move(value));
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
ordered_json to_json(const Order& order) {
  ordered_json out = ordered_json::object();
  out["id"] = order.id;
  out["authorId"] = order.author_id;
  out["authorName"] = order.author_name;
  out["text"] = order.text;
  out["mode"] = order.mode;
  out["status"] = order.status;
  out["result"] = optional_json(order.result);
  out["commitSha"] = optional_json(order.commit_sha);
  // Starting from an array makes an order without steps come out as [] and not as null.
  ordered_json steps = ordered_json::array();
  for (const auto& step : order.steps) steps.push_back(ordered_json(step));
  out["steps"] = std::move(steps);
  out["revertOf"] = optional_json(order.revert_of);
  out["revertSha"] = optional_json(order.revert_sha);
  out["runnerDeviceId"] = optional_json(order.runner_device_id);
  out["cancelRequested"] = order.cancel_requested;
  out["createdAt"] = order.created_at;
  out["startedAt"] = optional_json(order.started_at);
  out["finishedAt"] = optional_json(order.finished_at);
  return out;
}

// name is plain text here, so an unknown name can only appear as an empty string, not as null like
// a team's name.
ordered_json to_json(const Person& person) {
  ordered_json out = ordered_json::object();
  out["userId"] = person.user_id;
  out["name"] = person.name;
  return out;
}

ordered_json to_json(const TeamInfo& team) {
  ordered_json out = ordered_json::object();
  out["id"] = team.id;
  out["name"] = optional_json(team.name);
  return out;
}

ordered_json to_json(const AiStats& ai) {
  ordered_json out = ordered_json::object();
  out["active"] = ai.active;
  out["queued"] = ai.queued;
  out["maxConcurrent"] = ai.max_concurrent;
  return out;
}

ordered_json to_json(const SyncState& sync) {
  ordered_json out = ordered_json::object();
  out["status"] = sync.status;
  out["head"] = optional_json(sync.head);
  out["message"] = optional_json(sync.message);
  out["at"] = optional_json(sync.at);
  out["backupAt"] = optional_json(sync.backup_at);
  return out;
}

// holder, me, team and ai become objects through their own overloads, or null when absent.
// takeoverPending is plain text here, while the lease read from the server holds an object with a
// userId.
ordered_json to_json(const TeamState& state) {
  ordered_json out = ordered_json::object();
  out["activityId"] = state.activity_id;
  out["mode"] = state.mode;
  out["role"] = optional_json(state.role);
  out["holder"] = optional_json(state.holder);
  out["me"] = optional_json(state.me);
  out["team"] = optional_json(state.team);
  ordered_json orders = ordered_json::array();
  for (const auto& order : state.orders) orders.push_back(to_json(order));
  out["orders"] = std::move(orders);
  out["runningOrderId"] = optional_json(state.running_order_id);
  out["agentRequestId"] = optional_json(state.agent_request_id);
  out["sync"] = to_json(state.sync);
  out["error"] = optional_json(state.error);
  out["board"] = optional_json(state.board);
  out["takeoverPending"] = optional_json(state.takeover_pending);
  out["ai"] = optional_json(state.ai);
  return out;
}

}  // namespace orvane::team
