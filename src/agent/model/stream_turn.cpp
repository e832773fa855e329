/*
 * Sends one request and sorts its reply through callbacks: the head is stored first, then chunks
 * go to a bounded error body or to the TurnReader, depending on the status. A callback stops the
 * transfer by failing with a fixed text, and the code after the transfer compares that text to
 * tell a wanted stop from a broken connection. The outcome is then decided in order: no head, an
 * error status, and last the reader's own result.
 */
#include "agent/model/stream_turn.h"

#include <optional>

#include "agent/model/turn_reader.h"
#include "agent/model/errors.h"
#include "util/http.h"

namespace orvane::agent {
namespace {

// Texts a chunk handler answers to stop the transfer on purpose; told apart
// from the HTTP client's own failures afterwards.
constexpr std::string_view kStopEndMark = "model stream: end mark";
constexpr std::string_view kStopCancelled = "model stream: cancelled";
constexpr std::string_view kStopErrorBody = "model stream: error body limit";

}  // namespace

HttpClient model_client(bool with_user_agent) {
  HttpClient client;
  if (with_user_agent) client.user_agent = std::string(kModelUserAgent);
  client.connect_timeout = std::chrono::seconds(10);
  client.read_timeout = std::chrono::seconds(180);
  client.total_timeout = std::nullopt;
  return client;
}

TurnResult stream_turn(const ModelEnv& env, const json& body, const DeltaHandler& on_delta,
                       const CancelCheck& cancelled) {
  const auto is_cancelled = [&] { return cancelled && cancelled(); };

  http::Request request = env.client ? env.client->request("POST", env.chat_url) : model_client(false).request("POST", env.chat_url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("x-orvane-kind", env.call_kind);
  if (!env.run_identifier.empty()) request.headers.emplace_back("x-orvane-run", env.run_identifier);
  if (!env.cookie.empty()) request.headers.emplace_back("Cookie", env.cookie);
  request.body = dump_json(body);
  request.cancelled = is_cancelled;

  std::optional<http::Response> head;
  std::string error_body;
  TurnReader reader(on_delta);

  const auto on_head = [&](const http::Response& response) -> Status {
    head = response;
    return {};
  };
  // Relies on on_head having run before, since head is read here without a check.
  const auto on_chunk = [&](std::string_view chunk) -> Status {
    if (!head->ok()) {
      // Cannot wrap below zero, because the transfer is stopped as soon as the limit is reached.
      // With 65000 bytes held, 536 more are taken and the rest of the chunk is dropped.
      const std::size_t room = kMaxErrorBodyBytes - error_body.size();
      error_body.append(chunk.substr(0, room));
      if (error_body.size() >= kMaxErrorBodyBytes) return fail(std::string(kStopErrorBody));
      return {};
    }
    // Asked before feeding, so a chunk that arrives after a cancel is no longer shown.
    if (is_cancelled()) return fail(std::string(kStopCancelled));
    reader.feed(chunk);
    // Ends the call at the mark instead of waiting for the server to close the connection.
    if (reader.end_mark_seen()) return fail(std::string(kStopEndMark));
    if (reader.event_too_long()) return fail(kEventTooLong);
    return {};
  };

  const Result<http::Response> sent = http::stream(request, on_head, on_chunk);

  // Without a head no status exists, so the failure carries 0, unless a cancel explains the
  // missing reply.
  if (!head) {
    if (is_cancelled()) return Turn::empty_complete();
    return std::unexpected(CallError{0, "서버에 연결하지 못했어요: " + (sent ? std::string("no response") : sent.error()), std::nullopt});
  }
  if (!head->ok()) {
    // A body cut short by the network counts as empty; one cut at our limit
    // keeps what was read.
    if (!sent && sent.error() != kStopErrorBody) error_body.clear();
    return std::unexpected(CallError{static_cast<std::uint16_t>(head->status), error_message(error_body),
                                     retry_after(head->headers)});
  }

  std::optional<std::string> transport_failure;
  // Stops made on purpose, cancels and an over-long event are not counted as transport failures;
  // any other error is handed to finish.
  if (!sent && sent.error() != kStopEndMark && sent.error() != kStopCancelled && sent.error() != "cancelled" &&
      sent.error() != kEventTooLong)
    transport_failure = sent.error();
  // Asked once and kept, so that flush_rest and finish go by the same answer even if a cancel
  // comes between them.
  const bool stopped_by_cancel = is_cancelled();
  if (!reader.end_mark_seen() && !stopped_by_cancel) reader.flush_rest();
  return reader.finish(stopped_by_cancel, transport_failure);
}

}  // namespace orvane::agent
