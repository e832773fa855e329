#include "agent/driver.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "activity/activity_dir.h"
#include "agent/chat_store.h"
#include "agent/events.h"
#include "agent/model/model_info.h"
#include "agent/prompt.h"
#include "agent/session_cookies.h"
#include "agent/tools/undo.h"
#include "home/links.h"
#include "home/server.h"
#include "runtime/runtimes.h"
#include "runtime/paths.h"
#include "util/run_blocking.h"
#include "util/text.h"
#include "util/url.h"

namespace orvane::agent {
namespace {

// The clients of the model facts and the assignment: 15 s for the whole
// request, no user agent of ours.
HttpClient short_client() {
  HttpClient client;
  client.total_timeout = std::chrono::seconds(15);
  return client;
}

struct Prepared {
  std::string chat_url;
  std::string cookie;
  std::filesystem::path runtime_root;
  std::string system;
};

Result<Prepared> prepare(const shell::App& app, const std::string& conversation,
                         const std::filesystem::path& dir, const std::string& system, bool plan) {
  const std::string server_text = home::current_server(app);
  const url::Url server = TRY(url::parse(server_text));
  auto chat_url = on_server(server.serialize(), "/api/v1/chat/completions");
  if (!chat_url) return fail("invalid URL: the class server has no origin");

  const std::string cookie = rt::run_blocking([&app, &server] { return session_cookies(app, server); },
                                              [](std::exception_ptr) { return std::string(); });

  const Result<runtime::Installed> installed =
      rt::run_blocking([] { return runtime::ensure_runtimes(std::nullopt); }, rt::fail_with_what);
  if (!installed) return fail(installed.error());

  const std::string model_id = model_info(short_client(), *chat_url, cookie).id;
  std::optional<std::string> project_id;
  if (auto opened = home::opened_activity(app)) project_id = opened->project.id;
  const auto assignment = fetch_assignment(short_client(), server.serialize(), project_id, conversation, cookie);
  return Prepared{*chat_url, cookie, installed->root, join_prompt(system, assignment, dir, model_id, plan)};
}

}  // namespace

std::filesystem::path undo_snapshot_folder(const std::filesystem::path& activity) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return activity / ".orvane" / "undo" / std::to_string(ms);
}

DriveResult drive(const shell::App& app, const std::string& conversation, const std::filesystem::path& dir,
                  const std::string& system, std::uint32_t id, bool plan, const Observer& observer,
                  std::optional<BusyGuard> busy) {
  const AppHost host(app, conversation, new_run_identifier(), observer ? kCallOrder : kCallChat, observer, id);
  RunOutcome outcome;
  auto prepared = prepare(app, conversation, dir, system, plan);
  if (!prepared) {
    outcome = std::unexpected(RunFailure{0, prepared.error()});
  } else {
    const RunInput input{prepared->chat_url, prepared->cookie, dir,  prepared->runtime_root,
                         prepared->system,   undo_snapshot_folder(dir), plan};
    outcome = run_agent(host.clone(), input);
    while (outcome && !host.cancelled()) {
      std::vector<std::string> steering = host.take_steering();
      if (steering.empty()) break;
      for (std::string& text : steering) host.append({{"role", "user"}, {"content", std::move(text)}});
      outcome = run_agent(host.clone(), input);
    }
    const std::size_t files = settle_snapshot(input.folder, input.undo_dir, 5);
    agent::emit(app, with_run_number(event::changes(files), id));
  }

  // The marks go before the final event: a page that answers "done" with a
  // new message must find the conversation free, so that message starts a
  // new run instead of being queued into one that is over. Steering left now
  // is dropped, never run after a cancel; a text queued between the loop's
  // last look and this point is dropped too.
  DriveResult result{std::move(outcome), false};
  if (auto state = app.state<AgentState>()) {
    result.cancelled = state->contains_cancelled(id);
    (void)state->take_steering(conversation);
    state->clear_cancelled(id);
  }
  if (busy) busy->release();
  emit_observed(app, observer, id,
                result.outcome ? event::done()
                               : event::error(result.outcome.error().status, result.outcome.error().text));
  return result;
}

Result<std::string> agent_send(const shell::App& app, std::uint32_t id, const std::string& conversation,
                               const std::string& dir, const std::string& system, const std::string& text,
                               const std::optional<std::string>& mode) {
  const bool plan = mode && *mode == "plan";
  TRY_STATUS(activity::activity_dir(dir));
  if (text::trim(text).empty()) return fail(std::string(kEmptyMessage));
  auto state = app.state<AgentState>();
  if (!state) return fail("AgentState is not registered");
  if (state->insert_busy(conversation)) {
    state->push_steering(conversation, text);
    return std::string("queued");
  }
  // The mark is ours from here: the guard clears it on every path, also when
  // the driver never starts.
  BusyGuard busy(state, conversation);
  state->set_folder(conversation, dir);
  // Events sent before the answer are held by the page for the run number.
  const Applied applied = TRY(append_message(*state, conversation, json{{"role", "user"}, {"content", text}}));
  emit_unsaved(app, nullptr, id, applied);
  rt::spawn([app, conversation, dir, system, id, plan, busy = std::move(busy)]() mutable {
    drive(app, conversation, dir, system, id, plan, nullptr, std::move(busy));
  });
  return std::string("started");
}

}  // namespace orvane::agent
