// An application built on the headless platform, as start-up builds the
// real one: the program's state objects (or the ones a test chooses), the
// program's arguments and the program's install step of updates.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/headless.h"
#include "shell/app.h"
#include "shell/app_builder.h"

namespace orvane::test_support {

struct HeadlessApp {
  std::shared_ptr<shell::HeadlessPlatform> platform;
  std::shared_ptr<shell::Application> application;
  shell::App app;
};

// Registers state objects on the builder.
using ManageStates = std::function<void(shell::AppBuilder&)>;

// The program's eight state objects, as start-up registers them.
void program_states(shell::AppBuilder& builder);

// The stall watch's limit in the tests' applications: a command call or a
// run-on-main work that holds its thread longer fails the test.
inline constexpr std::chrono::milliseconds kStallLimit{250};

// Builds the application; `manage` (when set) registers its state objects,
// and its platform's stall watch is on at kStallLimit. Throws when the
// build fails.
HeadlessApp headless_app(const ManageStates& manage = program_states,
                         std::vector<std::string> arguments = {"orvane"},
                         std::shared_ptr<shell::HeadlessPlatform> platform = nullptr);

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
