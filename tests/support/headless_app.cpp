#include "support/headless_app.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/run.h"
#include "lib/update_install.h"

namespace orvane::test_support {

void program_states(shell::AppBuilder& builder) { lib::register_states(builder); }

HeadlessApp headless_app(const ManageStates& manage, std::vector<std::string> arguments,
                         std::shared_ptr<shell::HeadlessPlatform> platform) {
  if (!platform) platform = std::make_shared<shell::HeadlessPlatform>();
  // Every command call and run-on-main work of a test's application is
  // watched; one that holds the calling thread too long fails the test.
  platform->stall_watch().watch(kStallLimit, [](const std::string& line) { ADD_FAILURE() << line; });
  shell::AppBuilder builder(platform, std::move(arguments));
  builder.installer(lib::program_installer());
  if (manage) manage(builder);
  auto built = builder.build(shell::AppContext{});
  if (!built) throw std::runtime_error("build the headless application: " + built.error());
  auto application = std::make_shared<shell::Application>(std::move(*built));
  shell::App app = application->handle();
  return {std::move(platform), std::move(application), std::move(app)};
}

}  // namespace orvane::test_support
