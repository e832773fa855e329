// One streamed chat-completions request to the class server: sends the body,
// reads the server-sent-event stream as it arrives, hands each visible piece
// on at once and answers the whole reply or the failure. Never blocks longer
// than 200 ms without asking the cancel check.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "agent/call_env.h"
#include "agent/model/turn.h"
#include "orvane_version.h"  // generated from project(VERSION)
#include "util/json.h"

namespace orvane::agent {

// Error bodies of model calls are read up to this many bytes; the rest is
// not waited for.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

// The user agent of the step loop's model client.
inline constexpr std::string_view kModelUserAgent = "Orvane/" ORVANE_VERSION_TEXT;

// What a model call needs besides its body.
struct ModelEnv {
  std::shared_ptr<const HttpClient> client;  // required
  std::string chat_url;         // "/api/v1/chat/completions" on the class server
  std::string cookie;           // sent as Cookie when not empty
  std::string call_kind;        // sent as x-orvane-kind
  std::string run_identifier;   // sent as x-orvane-run when not empty
};

// The HTTP client of a run's model calls: 10 s to connect, 180 s for each
// wait on data, no limit on the whole call; with the user agent
// "Orvane/0.2.15" for the step loop, none for the board call.
HttpClient model_client(bool with_user_agent);

// Sends `body` (keys in ascending order) as a streamed request and assembles
// the reply. Pieces go to `on_delta` as their line completes; `cancelled` is
// asked at least every 200 ms and for every chunk. A cancel answers the reply
// so far, marked complete. Failures: status 0 "서버에 연결하지 못했어요: {}"
// when sending fails; the HTTP status with the error body's message (and
// the server's retry-after) outside 200–299; the failure reported in the
// stream when no reply came; status 0 with the read error, or "the server
// ended the reply before it began", when the body ended with nothing.
TurnResult stream_turn(const ModelEnv& env, const json& body, const DeltaHandler& on_delta,
                       const CancelCheck& cancelled);

}  // namespace orvane::agent
