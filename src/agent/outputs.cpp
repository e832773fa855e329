/*
 * Fetches a project's saved outputs from the class server and gives back its JSON or an error text
 * to show. The server address is parsed once and serves both to choose the cookies and to build
 * the request address.
 */
#include "agent/outputs.h"

#include <chrono>

#include "agent/session_cookies.h"
#include "home/server.h"
#include "util/http.h"

namespace orvane::agent {

url::Url outputs_address(url::Url server, const std::string& activity_id,
                         const std::optional<std::string>& output_activity_id) {
  url::QueryPairs pairs = {{"activityId", activity_id}};
  if (output_activity_id) pairs.emplace_back("outputActivityId", *output_activity_id);
  // Works on the by-value copy: path, query and fragment are replaced, the rest stays. Activity 7
  // with output 9 gives the query activityId=7&outputActivityId=9.
  server.path = std::string(kOutputsPath);
  server.opaque_path = false;
  server.query = url::form_encode(pairs);
  server.fragment.reset();
  return server;
}

Result<ordered_json> project_outputs(const shell::App& app, const std::string& activity_id,
                             const std::optional<std::string>& output_activity_id) {
  const url::Url server = TRY(url::parse(home::current_server(app)));
  const std::string cookie = session_cookies(app, server);
  const url::Url address = outputs_address(server, activity_id, output_activity_id);

  http::Request request;
  request.method = "GET";
  request.url = address.serialize();
  request.total_timeout = std::chrono::seconds(20);
  if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
  // A body that breaks off fails the whole request: a cut list must not read
  // as "nothing saved".
  auto reply = http::send(request);
  if (!reply) return fail("플랫폼에 연결하지 못했어요: " + reply.error());

  // Parsed before the status is looked at, since an error reply may carry its own "error" text.
  ordered_json value = parse_ordered_json(reply->body).value_or(ordered_json(nullptr));
  if (reply->ok()) return value;
  // Comes before the body's "error" text, so a 403 gets this fixed message whatever the server
  // wrote.
  if (reply->status == 403) return fail("이 프로젝트의 팀에 속해 있지 않아서 가져올 팀 결과가 없어요");
  if (value.is_object()) {
    if (auto error = value.find("error"); error != value.end() && error->is_string()) {
      return fail(error->get<std::string>());
    }
  }
  return fail("플랫폼이 " + http::status_text(reply->status) + "로 답했어요");
}

}  // namespace orvane::agent
