// The records of team mode: what the class server's team API answers
// (BuildState, LeaseReply, Claimed, Steps, Cancelled and their parts), the
// Order that comes inside them and goes to the page, and the TeamState the
// page is shown.
//
// Readers are strict: the whole text is one JSON value; a record's object
// names a key at most once (keys inside skipped or opaque values, such as a
// board or a step, are not looked at); unknown keys are skipped; an unsigned
// integer is a plain non-negative integer ("12.0", "1e2" and "-5" fail).
// Writers give every key in the record's order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane::team {

struct Order {
  std::string id{};
  std::string author_id{};
  std::string author_name{};
  std::string text{};
  std::string mode{};
  std::string status{};
  std::optional<std::string> result{};
  std::optional<std::string> commit_sha{};
  std::vector<json> steps{};
  std::optional<std::string> revert_of{};
  std::optional<std::string> revert_sha{};
  std::optional<std::string> runner_device_id{};
  bool cancel_requested = false;
  std::string created_at{};
  std::optional<std::string> started_at{};
  std::optional<std::string> finished_at{};
};

struct Me {
  std::string user_id{};
  std::optional<std::string> name{};
  std::optional<std::string> email{};
};

struct TeamInfo {
  std::string id{};
  std::optional<std::string> name{};
};

struct RepoInfo {
  std::string path{};
  std::optional<std::string> head{};
};

struct Holder {
  std::string user_id{};
  std::optional<std::string> name{};
};

struct TakeoverPending {
  std::string user_id{};
};

struct Lease {
  Holder holder{};
  std::optional<TakeoverPending> takeover_pending{};
};

struct AiStats {
  std::uint64_t active = 0;
  std::uint64_t queued = 0;
  std::uint64_t max_concurrent = 0;
};

struct BuildState {
  Me me{};
  TeamInfo team{};
  RepoInfo repo{};
  std::optional<Lease> lease{};
  std::vector<Order> orders{};
  std::optional<json> board{};
  std::optional<AiStats> ai{};
};

struct LeaseReply {
  bool leader = false;
  std::optional<Lease> lease{};
  std::uint64_t ttl_seconds = 30;
};

struct Claimed {
  std::optional<Order> order{};
};

struct Steps {
  std::vector<json> steps{};
};

struct Cancelled {
  bool deleted = false;
};

struct Person {
  std::string user_id{};
  std::string name{};
};

struct SyncState {
  std::string status = "idle";  // "idle", "syncing", "synced", "error"
  std::optional<std::string> head{};
  std::optional<std::string> message{};
  std::optional<std::string> at{};
  std::optional<std::string> backup_at{};
};

struct TeamState {
  std::string activity_id{};
  std::string mode = "connecting";  // "connecting", "team", "solo"
  std::optional<std::string> role{};  // "leader", "follower"
  std::optional<Person> holder{};
  std::optional<Person> me{};
  std::optional<TeamInfo> team{};
  std::vector<Order> orders{};
  std::optional<std::string> running_order_id{};
  std::optional<std::uint32_t> agent_request_id{};
  SyncState sync{};
  std::optional<std::string> error{};
  std::optional<json> board{};
  std::optional<std::string> takeover_pending{};
  std::optional<AiStats> ai{};
};

// ---- Readers: the record, or the JSON reader's description of the failure ----

Result<BuildState> read_build_state(std::string_view text);
Result<LeaseReply> read_lease_reply(std::string_view text);
Result<Claimed> read_claimed(std::string_view text);
Result<Steps> read_steps(std::string_view text);
Result<Cancelled> read_cancelled(std::string_view text);
Result<Order> read_order(std::string_view text);
// Any one JSON value (the replies nobody looks at).
Result<json> read_any(std::string_view text);

// ---- Writers ----

ordered_json to_json(const Order& order);
ordered_json to_json(const TeamState& state);
ordered_json to_json(const SyncState& sync);
ordered_json to_json(const Person& person);
ordered_json to_json(const TeamInfo& team);
ordered_json to_json(const AiStats& ai);

}  // namespace orvane::team
