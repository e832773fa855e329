#include "home/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runtime/info.h"
#include "runtime/paths.h"
#include "template/template.h"
#include "util/fd.h"
#include "util/run_blocking.h"

namespace orvane::home {
namespace {

// Makes `<workspace>/<project>/<activity>`, the last two one real folder at a
// time: a symbolic link standing for either would put the starter and its
// environment wherever it points, so it is refused with the workspace
// guard's text.
Status make_activity_folder(const std::filesystem::path& workspace, const std::vector<std::string>& names,
                            const std::filesystem::path& folder) {
  const auto failed = [&](int error) {
    return fail(fmt::format("create {}: {}", runtime::display(folder), std::generic_category().message(error)));
  };
  std::error_code made;
  std::filesystem::create_directories(workspace, made);
  if (made) return fail(fmt::format("create {}: {}", runtime::display(folder), made.message()));
  Fd at(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return failed(errno);
  for (const std::string& name : names) {
    FolderStep step = open_real_folder(at.get(), name, true);
    if (step.link) return fail("작업 폴더가 아니에요");
    if (!step.folder) return failed(step.error);
    at = std::move(step.folder);
  }
  return {};
}

}  // namespace

Result<ordered_json> open_activity_folder(const ActivityOpened& opened,
                                          const std::optional<std::filesystem::path>& resource_folder,
                                          const LogSink& log) {
  if (!valid_id(opened.project.id) || !valid_id(opened.activity_id)) return fail("invalid id");
  const std::filesystem::path workspace = runtime::default_workspace();
  std::filesystem::path folder = workspace / opened.project.id / opened.activity_id;
  TRY_STATUS(make_activity_folder(workspace, {opened.project.id, opened.activity_id}, folder));

  runtime::RuntimeInfo runtime_info = TRY(runtime::prepare(resource_folder, folder));

  auto written = template_::bootstrap(folder, opened.activity_name);
  if (!written) return fail("starter: " + written.error());
  if (!*written) {
    // The folder holds the student's work: only the application's own files
    // are brought up to date.
    auto refreshed = template_::refresh_owned(folder);
    if (!refreshed) {
      if (log) log(fmt::format("starter helpers not refreshed: {}", refreshed.error()));
    } else if (!refreshed->empty()) {
      if (log) log(fmt::format("starter helpers refreshed: {}", fmt::join(*refreshed, ", ")));
    }
  }

  ordered_json answer;
  answer["key"] = opened.activity_id;
  answer["projectId"] = opened.project.id;
  answer["dir"] = runtime::display(folder);
  answer["projectName"] = opened.project.name;
  answer["activityName"] = opened.activity_name;
  answer["runtime"] = runtime::to_json(runtime_info);
  return answer;
}

Result<ordered_json> workspace_open(const shell::App& app, const LogSink& log) {
  auto opened = opened_activity(app);
  if (!opened) return fail("열린 활동이 없어요");
  // The shell has no resource-folder lookup: the runtime archive is searched
  // by the environment and beside the program.
  return rt::run_blocking(
      [opened = std::move(*opened), log] { return open_activity_folder(opened, std::nullopt, log); },
      rt::fail_with_what);
}

}  // namespace orvane::home
