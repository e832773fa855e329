// Start-up on the headless platform: the self-test switch, the order of
// add-ons, state objects and hooks, the context thread, and the failure paths.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "agent/state.h"
#include "deploy/state.h"
#include "devserver/state.h"
#include "home/state.h"
#include "lib/run.h"
#include "preview/state.h"
#include "pty/state.h"
#include "shell/headless.h"
#include "team/registry.h"
#include "update/state.h"
#include "support/environment.h"
#include "util/process.h"

namespace orvane::lib {
namespace {

using shell::HeadlessPlatform;
using shell::RunEvent;

// Runs start-up through run_with on a headless platform, with hooks that record each step, and
// compares the order of steps, the exit status and the text on standard error. An ordinary run
// makes the context on a thread of its own, prepares the platform, calls the set-up hook and then
// reports run events, while the self-test switch leaves this path before a platform is made. The
// context used here has one window that is not created at start, so it appears when the set-up
// hook creates it. The last test starts the built program itself.
shell::AppContext small_context() {
  shell::AppContext context;
  context.product_name = "Orvane";
  context.version = "0.2.15";
  shell::WindowEntry main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.create_at_start = false;
  context.windows = {main_window};
  return context;
}

// Hooks that write down what happened, in order.
struct Recorder {
  // Guards the two lists, since the hooks do not all run on one thread. The two context fields are
  // written without it and read after run_with has returned.
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<std::vector<std::string>> self_test_calls;
  std::size_t context_stack_bytes = 0;
  std::thread::id context_thread;

  // Takes the lock itself, so it must not be called with the mutex held: std::mutex cannot be
  // locked twice by one thread.
  void note(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }

  // The hooks keep a pointer to this Recorder, so it has to outlive the run_with call they are
  // passed to.
  StartHooks hooks() {
    StartHooks hooks;
    hooks.inner = [this] {
      pthread_attr_t attributes;
      // Reads the attributes of the running thread, so the size is the stack it really has. The
      // attribute object has to be destroyed afterwards.
      pthread_getattr_np(pthread_self(), &attributes);
      pthread_attr_getstacksize(&attributes, &context_stack_bytes);
      pthread_attr_destroy(&attributes);
      context_thread = std::this_thread::get_id();
      note("inner");
      return small_context();
    };
    hooks.setup = [this](shell::App app) -> Status {
      note("setup");
      // The status of creating the window becomes the result of the set-up, so a window that
      // cannot be made ends the start-up.
      return app.create_window(small_context().windows[0], {});
    };
    hooks.invoke_handler = [this](shell::App, shell::Invocation& call) {
      note("command " + call.command);
      // Answers and then returns true, which tells the caller that the call was taken and needs no
      // answer of its own.
      call.reply(std::string("null"));
      return true;
    };
    hooks.on_run_event = [this](shell::App, RunEvent event) {
      note(event == RunEvent::ready ? "ready" : event == RunEvent::exit_requested ? "exit requested" : "exit");
    };
    hooks.self_test = [this](const std::vector<std::string>& arguments) {
      // Self-test calls go into a list of their own, so a test can demand that no ordinary step
      // was noted beside them.
      std::lock_guard lock(mutex);
      self_test_calls.push_back(arguments);
      // Differs from the 0 of an ordinary run here, so the status alone shows which path was
      // taken.
      return 1;
    };
    return hooks;
  }
};

TEST(StartUp, SelfTestSwitchIsOneWholeArgumentAnywhere) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool self_test;
  };
  // The switch counts when one argument equals it byte for byte, wherever it stands, even in the
  // place of the program's path. "--self-test=1" is a different argument. Bytes that are not UTF-8
  // must neither stop the search nor hide the switch beside them.
  const std::vector<Case> cases = {
      {"own path only", {"/usr/bin/orvane"}, false},
      {"after the path", {"orvane", "--self-test"}, true},
      {"as the program's path", {"--self-test"}, true},
      {"among others", {"orvane", "--workspace", "/tmp/w", "--self-test", "x"}, true},
      {"twice", {"orvane", "--self-test", "--self-test"}, true},
      {"with =value", {"orvane", "--self-test=1"}, false},
      {"other case", {"orvane", "--Self-Test"}, false},
      {"one hyphen", {"orvane", "-self-test"}, false},
      {"leading blank", {"orvane", " --self-test"}, false},
      {"non-UTF-8 argument beside it", {"orvane", "\xff\xfe", "--self-test"}, true},
      {"non-UTF-8 argument alone", {"orvane", "\xc3("}, false},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    bool platform_made = false;
    // The factory notes that it was called, which shows whether the switch was handled before a
    // platform was asked for.
    auto make_platform = [&] {
      platform_made = true;
      auto platform = std::make_shared<HeadlessPlatform>();
      // Ends an ordinary run with status 0 as soon as it is ready; nothing else in this test asks
      // for the exit.
      platform->exit_when_ready(0);
      return platform;
    };
    int status = run_with(make_platform, c.arguments, recorder.hooks());
    if (c.self_test) {
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_FALSE(platform_made) << c.name;
      // Asserted because the first call is indexed next.
      ASSERT_EQ(recorder.self_test_calls.size(), 1u) << c.name;
      // The self-test gets the arguments byte for byte.
      EXPECT_EQ(recorder.self_test_calls[0], c.arguments) << c.name;
      EXPECT_TRUE(recorder.steps.empty()) << c.name;
    } else {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_TRUE(platform_made) << c.name;
      EXPECT_TRUE(recorder.self_test_calls.empty()) << c.name;
    }
  }
}

TEST(StartUp, AddOnsStatesAndHooksInTheirOrder) {
  Recorder recorder;
  auto platform = std::make_shared<HeadlessPlatform>();
  std::vector<std::type_index> state_order;
  bool states_empty = false;
  StartHooks hooks = recorder.hooks();
  // Saved before the hook is replaced and called at the end of the new one, so the "setup" step is
  // still noted and the window still made.
  auto record_setup = hooks.setup;
  hooks.setup = [&](shell::App app) -> Status {
    // Read inside the hook to show that the states are registered before set-up runs.
    state_order = app.state_order();
    auto pty = app.state<pty::PtyState>();
    auto agent = app.state<agent::AgentState>();
    auto dev = app.state<devserver::DevState>();
    // Looks at the states before any command could have touched them. The outcome is kept in a
    // flag and checked after the run.
    states_empty = !app.state<update::UpdateState>()->held_version() && pty->last_id() == 0 &&
                   pty->ids().empty() && !app.state<home::HomeState>()->opened_project() &&
                   agent->history_count() == 0 && agent->capture_count() == 0 &&
                   app.state<team::TeamRegistry>()->empty() &&
                   app.state<preview::PreviewState>()->server_count() == 0 && dev->server_count() == 0 &&
                   !dev->running_relay() && app.state<deploy::DeployState>()->count() == 0;
    // A command reaches the handler once the application runs.
    app.run_on_main([platform] {
      // Queued from the set-up hook but run later, which is why "ready" comes before the command
      // in the expected steps.
      auto answer = platform->invoke("current_project", json::object());
      EXPECT_EQ(answer, Result<std::string>("null"));
      // Asked for after the answer has arrived, so the exit steps come last and the run ends with
      // 0.
      platform->request_exit(0);
    });
    return record_setup(app);
  };

  int status = run_with([&] { return platform; }, {"orvane"}, hooks);

  EXPECT_EQ(status, 0);
  auto launch = platform->launch();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->add_ons, (std::vector<shell::AddOn>{shell::AddOn::deep_link, shell::AddOn::opener,
                                                        shell::AddOn::dialog, shell::AddOn::updater}));
  EXPECT_EQ(launch->arguments, std::vector<std::string>{"orvane"});
  // Compared as a list, so registering the same states in another order fails too.
  const std::vector<std::type_index> expected_states = {
      typeid(update::UpdateState), typeid(pty::PtyState),       typeid(home::HomeState),
      typeid(agent::AgentState),   typeid(team::TeamRegistry),  typeid(preview::PreviewState),
      typeid(devserver::DevState), typeid(deploy::DeployState),
  };
  EXPECT_EQ(state_order, expected_states);
  EXPECT_TRUE(states_empty);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"inner", "setup", "ready", "command current_project",
                                                      "exit requested", "exit"}));
  EXPECT_EQ(platform->windows().size(), 1u);
  // The context was made on a thread of its own with an 8 MiB stack.
  EXPECT_NE(recorder.context_thread, std::this_thread::get_id());
  // The bound is 8388608 bytes; a larger stack passes as well.
  EXPECT_GE(recorder.context_stack_bytes, 8u * 1024 * 1024);
}

TEST(StartUp, FailuresEndWithStatus101AndTheirLine) {
  struct Case {
    const char* name;
    // Gets both the platform and the hooks, because the first failure is planted in the platform
    // and the other two in the hooks.
    std::function<void(HeadlessPlatform&, StartHooks&)> arrange;
    const char* line;
    // Tells how far the start-up came: a failing set-up hook finds the platform prepared, a
    // failing context or a failing build does not.
    bool prepared;
  };
  const std::vector<Case> cases = {
      {"building fails",
       [](HeadlessPlatform& platform, StartHooks&) { platform.fail_prepare("no display"); },
       "error while building Orvane: no display\n", false},
      {"set-up hook fails",
       [](HeadlessPlatform&, StartHooks& hooks) {
         hooks.setup = [](shell::App) -> Status { return fail("main window config"); };
       },
       "Failed to setup app: main window config\n", true},
      {"context fails",
       [](HeadlessPlatform&, StartHooks& hooks) {
         // Thrown on the context's own thread. An exception that left that thread uncaught would
         // end the process, so run_with has to carry it over to return 101.
         hooks.inner = []() -> shell::AppContext { throw std::runtime_error("out of memory"); };
       },
       "the generated context failed while it was being created: out of memory\n", false},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    StartHooks hooks = recorder.hooks();
    auto platform = std::make_shared<HeadlessPlatform>();
    c.arrange(*platform, hooks);
    // Googletest allows one capture of standard error at a time, so each case must collect its
    // text before the next one starts.
    testing::internal::CaptureStderr();
    int status = run_with([&] { return platform; }, {"orvane"}, hooks);
    std::string error_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101) << c.name;
    // The whole text is compared: the failure prints its one line and nothing else.
    EXPECT_EQ(error_text, c.line) << c.name;
    EXPECT_EQ(platform->prepared(), c.prepared) << c.name;
    // A failed start-up reports no run event to the exit hook.
    for (const std::string& step : recorder.steps)
      EXPECT_TRUE(step != "exit" && step != "exit requested") << c.name << ": " << step;
  }
}

TEST(StartUp, WithoutAPlatformTheProgramSaysSo) {
  Recorder recorder;
  testing::internal::CaptureStderr();
  // The factory yields a null platform, which run_with must notice before use. The message has the
  // same beginning as a failed prepare, and the status is again 101.
  int status = run_with([] { return std::shared_ptr<shell::Platform>(); }, {"orvane"}, recorder.hooks());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error while building Orvane: this build has no window system layer\n");
  EXPECT_EQ(status, 101);
}

// The real program: the self-test runs before any set-up and without a
// display. A copy without its runtimes beside it fails the first check, ends
// the run there with one block, and writes its report into the data folder.
TEST(StartUp, ProgramSelfTestWithoutDisplay) {
  std::filesystem::path program = std::filesystem::path(ORVANE_BINARY_DIR) / "orvane";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built";
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                  ("orvane-selftest-" + std::to_string(::getpid()));
  std::filesystem::path data = scratch / "data";
  std::filesystem::create_directories(scratch / "alone");
  std::filesystem::copy_file(program, scratch / "alone" / "orvane");

  process::Environment environment;
  // Leaving out the display variables makes the run truly without a display. The two ORVANE_ names
  // are left out because they are added below, and each should occur once.
  for (auto& [name, value] : process::current_environment())
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "ORVANE_DATA_DIR" && name != "ORVANE_RESOURCES_DIR")
      environment.emplace_back(name, value);
  environment.emplace_back("ORVANE_DATA_DIR", data.string());
  environment.emplace_back("ORVANE_RESOURCES_DIR", "/nonexistent");
  process::Command command{.argv = {(scratch / "alone" / "orvane").string(), "--self-test"}, .env = environment};
  // The limit keeps a program that hangs from holding up the tests.
  auto output = process::run_capture(command, {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->status.code, 1);
  const std::string& out = output->stdout_text;
  const std::string report = (data / "selftest-report.txt").string();
  EXPECT_TRUE(out.starts_with("[FAIL] unpack bundled runtimes (")) << out;
  // The blank line ends the block of the failed check. The position found here is used again below
  // to cut that block out.
  const std::size_t summary = out.find("\n\n0 passed, 1 failed in ");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_EQ(out.find("[PASS]"), std::string::npos) << out;
  // Starting at 1 skips the mark at position 0, so a hit would be a second block.
  EXPECT_EQ(out.find("[FAIL]", 1), std::string::npos) << "one block only: " << out;
  EXPECT_NE(out.find(")\n    "), std::string::npos) << "the error is indented: " << out;
  EXPECT_TRUE(out.ends_with("s\nreport: " + report + "\n")) << out;
  std::ifstream written(report);
  std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  // The cut at summary + 2 keeps the block and its two newlines and stops before "0 passed". The
  // report thus repeats under its heading what was printed.
  EXPECT_TRUE(text.starts_with("Orvane self-test\n\n" + out.substr(0, summary + 2))) << text;
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace orvane::lib
