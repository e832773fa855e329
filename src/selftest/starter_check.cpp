/*
 * Takes a fresh starter project through its whole life and reports each stage in one verdict.
 * starter_check writes the project, starts the development server and polls it until it has
 * settled, then has the page and the database checked while it runs. With the server still up it
 * builds the project, and only a successful build is run as a server of its own and then built
 * again for deployment. The stages share the application folder and its dist folder, so their
 * order matters.
 */
#include "selftest/starter_check.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "deploy/pack.h"
#include "devserver/state.h"
#include "runtime/own_folder.h"
#include "runtime/paths.h"
#include "runtime/student_env.h"
#include "runtime/student_shell.h"
#include "selftest/http_get.h"
#include "template/template.h"
#include "util/files.h"
#include "util/inside.h"
#include "util/process.h"
#include "util/socket.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::selftest {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using devserver::DevApp;
using devserver::DevInfo;
using devserver::DevStatus;
using devserver::EnvPairs;

constexpr std::chrono::seconds kStartLimit{600};
// The answer awaited from the built server on its fresh database.
constexpr std::string_view kBuiltExpected = "rows=1 cols=id+body+stars plain=true";
// The built page is a few KiB; a bigger one is read as none.
constexpr std::uint64_t kIndexBytes = 1u << 20;

// The response starts with its status line, so a prefix test is enough; a failed request counts as
// a bad page.
bool ok_page(const Result<std::string>& response, bool with_title) {
  return response && response->starts_with("HTTP/1.1 200") &&
         (!with_title || response->find(kSelfTestTitle) != std::string::npos);
}

std::string_view yes_no(bool value) { return value ? "yes" : "NO"; }
std::string_view ok_no(bool value) { return value ? "ok" : "NO"; }

struct Build {
  bool succeeded = false;
  std::string text;
};

// "npm run build" beside the running server, its output collected.
Build build_next_to_server(const fs::path& root, const fs::path& app_folder) {
  auto output = process::run_capture(runtime::student_shell("npm run build", app_folder, root));
  // Covers a command that could not be run at all; one that ran and failed keeps its output below.
  if (!output) return Build{.succeeded = false, .text = "could not run"};
  // All of standard output comes first, then all of standard error, so the text doesn't show how
  // the two were interleaved.
  return Build{.succeeded = output->status.success(),
               .text = utf8::decode_lossy(output->stdout_text) + utf8::decode_lossy(output->stderr_text)};
}

// The last `count` lines of `text`, joined with line feeds.
std::string last_lines(std::string_view text, std::size_t count) {
  const auto lines = text::split_lines(text);
  // With 10 lines and a count of 6 this starts at index 4; with fewer lines than asked for, all
  // are kept.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t at = first; at < lines.size(); ++at) {
    if (at > first) joined += '\n';
    joined += lines[at];
  }
  return joined;
}

// The flags are set as each step is reached, so an early return leaves the later ones false, and
// `text` tells why.
struct BuiltServer {
  bool port_found = false;
  bool started = false;
  bool api_right = false;
  bool page_right = false;
  std::string text;
};

// A free port on 127.0.0.1, as the system hands one out.
std::optional<std::uint16_t> free_port() {
  // Port 0 lets the system choose, so the number has to be read back from the listening socket.
  auto listener = socket::listen_loopback(0);
  if (!listener) return std::nullopt;
  auto port = socket::local_port(listener->get());
  if (!port) return std::nullopt;
  return *port;
}

// "node dist/server.js" on a free port with a fresh data folder: its API and
// its page are asked, then its group is killed.
BuiltServer check_built_server(const fs::path& root, const fs::path& app_folder) {
  BuiltServer built;
  const auto port = free_port();
  if (!port) {
    built.text = "no free port";
    return built;
  }
  built.port_found = true;
  const fs::path data = app_folder / ".orvane" / "built-check-data";
  // Removed from the held own folder's descriptor, never through a link.
  if (auto own = runtime::existing_own_folder(app_folder, {}); own && *own) {
    inside::remove_tree((*own)->fd.get(), data.filename().string());
  }
  process::Command command = runtime::student_shell("node dist/server.js", app_folder, root);
  runtime::set_variable(*command.env, "PORT", std::to_string(*port));
  runtime::set_variable(*command.env, "ORVANE_DATA_DIR", data.string());
  // With no pipes attached, the server can't stall on output that nobody reads.
  command.stdin_mode = command.stdout_mode = command.stderr_mode = process::Stdio::null;
  auto child = process::spawn(command);
  if (!child) {
    built.text = "could not start node";
    return built;
  }
  built.started = true;
  // The API comes first because its expected answer is awaited, which gives the server time to
  // come up; the page is then requested just once.
  built.api_right = until(fmt::format("http://127.0.0.1:{}/app/api/orvane-db", *port), kBuiltExpected);
  built.page_right = ok_page(http_get(fmt::format("http://127.0.0.1:{}/app/", *port)), true);
  child->end();
  std::error_code error;
  const auto size = fs::file_size(app_folder / "dist" / "server.js", error);
  // Whole kilobytes, rounded down: 1,536 bytes show as 1 KB, and a file whose size can't be read
  // as 0.
  built.text = fmt::format("{} (server.js {} KB, page {}, API on a fresh database {})",
                           built.api_right && built.page_right ? "ok" : "WRONG", error ? 0 : size / 1024,
                           ok_no(built.page_right), ok_no(built.api_right));
  return built;
}

// Filled step by step like BuiltServer: a failed build leaves all three flags false, a failed
// archive only `packed` and possibly `paths_right`.
struct DeployBuild {
  bool built = false;
  bool packed = false;
  bool paths_right = false;
  std::string text;
};

// The build that deployment makes (a base path) and its archive.
DeployBuild check_deploy_build(const fs::path& root, const fs::path& app_folder) {
  DeployBuild deploy;
  process::Command command = runtime::student_shell("npm run build", app_folder, root);
  runtime::set_variable(*command.env, "ORVANE_BASE", std::string(kDeployBase));
  command.stdin_mode = command.stdout_mode = command.stderr_mode = process::Stdio::null;
  auto child = process::spawn(command);
  // A failed start is turned into a failed status, so the test below covers both cases.
  auto status = child ? child->wait() : Result<process::ExitStatus>(fail(""));
  if (!status || !status->success()) {
    deploy.text = "FAILED to build";
    return deploy;
  }
  deploy.built = true;
  const auto read = inside::read(app_folder, fs::path("dist") / "public" / "index.html", kIndexBytes);
  // A page that can't be read or isn't there becomes an empty text, which makes `paths_right`
  // false instead of ending the check.
  const std::string index = read && *read ? **read : std::string();
  // The page must refer to "/apps/selftest0001/assets/", which shows that the base path reached
  // the build.
  deploy.paths_right = index.find(fmt::format("{}assets/", kDeployBase)) != std::string::npos;
  auto archive = deploy::pack(app_folder / "dist");
  if (!archive) {
    deploy.text = fmt::format("FAILED to pack: {}", archive.error());
    return deploy;
  }
  deploy.packed = true;
  deploy.text = fmt::format("{} ({} KB packed, paths under {} {})", deploy.paths_right ? "ok" : "WRONG",
                            archive->size() / 1024, kDeployBase, yes_no(deploy.paths_right));
  return deploy;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

// Removes `app_folder` with all it holds before writing the starter, so it must be a folder kept
// for this check. From the restart on, each return is preceded by stop, so the development server
// isn't left running.
Verdict starter_check(const fs::path& root, const fs::path& app_folder) {
  (void)files::remove_all(app_folder);
  if (auto made = files::make_dirs(app_folder); !made)
    return Verdict{.passed = false, .detail = fmt::format("starter: {}", made.error())};
  if (auto written = template_::bootstrap(app_folder, kSelfTestTitle); !written)
    return Verdict{.passed = false, .detail = fmt::format("starter: {}", written.error())};

  // The callback does nothing, since this thread polls info() instead.
  auto app = std::make_shared<DevApp>(app_folder, root, EnvPairs{}, [] {});
  DevApp::restart(app);
  const auto started = Clock::now();
  DevInfo info = app->info();
  // Waits for one of the three settled states or the limit, looking twice a second.
  while (info.status != DevStatus::running && info.status != DevStatus::stopped &&
         info.status != DevStatus::failed && Clock::now() - started <= kStartLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    info = app->info();
  }
  const std::string status_text =
      fmt::format("{} after {}s", display_name(info.status),
                  std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
  // The URL decides, not the status: without one there is nothing to request, so the message and
  // the log become the detail.
  if (!info.url) {
    app->stop();
    return Verdict{.passed = false,
                   .detail = fmt::format("{}: {}\n{}", status_text, info.message.value_or(""), joined_lines(info.log))};
  }
  const std::string url = *info.url;

  const bool page_right = ok_page(http_get(url), true);
  // Must come before the build: it adds the route to the sources that check_built_server later
  // asks for.
  const Verdict database = db_check(app_folder, url);
  const Build build = build_next_to_server(root, app_folder);
  // Asked again after the build, to show that building beside the server did not bring it down;
  // here the status is enough, without the title.
  const bool still_serving = ok_page(http_get(url), false);
  // These texts stand when the build fails; the flags stay false, so the verdict fails too.
  BuiltServer built{.text = "not built"};
  DeployBuild deploy{.text = "not built"};
  if (build.succeeded) {
    // Runs the first build before check_deploy_build builds into the same dist folder with another
    // base path.
    built = check_built_server(root, app_folder);
    deploy = check_deploy_build(root, app_folder);
  }
  app->stop();
  // Gives the stopped server time to release its port; after that, a probe that still connects
  // fails the check.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const bool port_closed = !socket::probe(url);

  const bool passed = database.passed && build.succeeded && built.port_found && built.started && built.api_right &&
                      built.page_right && page_right && deploy.built && deploy.packed && deploy.paths_right &&
                      still_serving && port_closed;
  // A successful build adds only its last 6 lines to the detail, a failed one its whole output.
  return Verdict{
      .passed = passed,
      .detail = fmt::format("dev server {} at {} \u00b7 page {} \u00b7 database {} \u00b7 npm run build next to it {} "
                            "\u00b7 still serving {} \u00b7 built server {} \u00b7 deploy build {} \u00b7 stopped (port "
                            "closed) {}\n{}",
                            status_text, url, page_right ? "ok" : "WRONG", database.detail,
                            build.succeeded ? "ok" : "FAILED", yes_no(still_serving), built.text, deploy.text,
                            yes_no(port_closed), build.succeeded ? last_lines(build.text, 6) : build.text),
  };
}

}  // namespace orvane::selftest
