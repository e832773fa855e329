// The deployment tests' world: an activity folder in a temporary workspace,
// the test class server, a tiny runtime whose `npm` runs the project's own
// fixture scripts, and a headless application whose view `web` holds the
// class site's session cookie.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/classroom.h"
#include "support/dispatch.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "support/poll.h"
#include "support/runtime_archive.h"
#include "util/rt.h"

namespace orvane::deploy_test {

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::wait_until;
using test_support::write_text;

// The stand-in npm: `npm install` runs ./fixture-install.sh when there is
// one (else marks the packages installed) and notes that it ran; `npm run X`
// runs ./fixture-X.sh.
inline constexpr const char* kFakeNpm = R"(#!/bin/sh
case "$1" in
  install)
    echo "$*" >> ./npm-install.log
    if [ -f ./fixture-install.sh ]; then exec /bin/sh ./fixture-install.sh; fi
    mkdir -p node_modules && : > node_modules/.package-lock.json
    ;;
  run) shift; exec /bin/sh "./fixture-$1.sh" ;;
  *) echo "npm fixture: $*" >&2; exit 99 ;;
esac
)";

// A build that writes the layout the packer wants, with the base path in
// index.html, and a file beside it that must not be shipped.
inline constexpr const char* kBuildScript = R"(mkdir -p dist/public/assets
printf '<!doctype html><base href="%s"><p>app</p>' "$ORVANE_BASE" > dist/public/index.html
echo 'body{}' > dist/public/assets/app.css
echo 'require("http")' > dist/server.js
echo extra > dist/extra.txt
echo "built for $ORVANE_BASE"
)";

// A 1x1 PNG as the page captures it.
inline constexpr const char* kPngDataUrl =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

inline std::vector<test_support::ArchiveEntry> npm_runtime_entries() {
  auto entries = test_support::fixture_runtime_entries();
  for (auto& entry : entries) {
    if (entry.path == "node/bin/npm") {
      entry.kind = test_support::ArchiveEntry::Kind::file;
      entry.content = kFakeNpm;
      entry.mode = 0755;
      entry.link.clear();
    }
  }
  return entries;
}

// Makes `later` newer than `earlier` by setting `earlier` a day back.
inline void make_older(const fs::path& earlier) {
  struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ::utimensat(AT_FDCWD, earlier.c_str(), times, 0);
}

struct DeployWorld {
  DeployWorld() {
    const fs::path resources = activity.root() / "resources";
    test_support::write_resources(resources, npm_runtime_entries(), test_support::fixture_manifest("deploy-rt"));
    activity.env.environment.set("ORVANE_RESOURCES_DIR", resources.string());
    activity.env.environment.set("ORVANE_SERVER", classroom.origin());
    activity.env.environment.unset("ORVANE_ALLOWED_SERVERS");
    shell::WindowEntry main;
    main.label = "main";
    main.url = "index.html";
    (void)test.app.create_window(main, {});
    shell::ChildView web;
    web.label = "web";
    web.url = "about:blank";
    (void)test.app.add_child_view("main", web, {0, 44, 800, 600});
    test.platform->set_cookies(std::vector<shell::Cookie>{{"sid", "student-1", "127.0.0.1", "/"}});
  }
  ~DeployWorld() { (void)rt::wait_idle(std::chrono::seconds(20)); }

  // The fixture app: no dependencies, packages up to date, the build above.
  void fixture_app(const std::string& build_script = kBuildScript) const {
    activity.write("package.json", R"({"name":"fixture","scripts":{"build":"fixture build","dev":"vite"}})");
    activity.write("node_modules/.package-lock.json", "{}");
    make_older(activity / "package.json");
    activity.write("fixture-build.sh", build_script);
  }

  Result<std::string> call(const std::string& command, json arguments) const {
    return test_support::call(test.app, command, std::move(arguments));
  }
  json deploy_arguments(const std::string& dir, std::optional<std::string> thumbnail = std::nullopt) const {
    json arguments = {{"dir", dir}, {"projectId", "p1"}, {"activityId", "a1"}};
    arguments["thumbnail"] = thumbnail ? json(*thumbnail) : json(nullptr);
    return arguments;
  }
  // Payloads of the "deploy" events so far, as JSON texts.
  std::vector<std::string> deploy_events() const {
    std::vector<std::string> found;
    for (const auto& event : test.platform->events())
      if (event.event == "deploy") {
        EXPECT_EQ(event.target, "*");
        found.push_back(event.payload);
      }
    return found;
  }
  fs::path app_store(const std::string& app_id) const {
    return activity.root() / "classroom/classroom-root/apps" / app_id;
  }

  test_support::TempActivity activity;
  test_support::Classroom classroom{activity.root() / "classroom"};
  test_support::HeadlessApp test = test_support::headless_app();
};

}  // namespace orvane::deploy_test
