// The routes by which an activity's code (a teammate's order, a planted
// file) could reach the rest of the student's computer, each tried from a
// sandboxed student command against real peers: a private key and files in
// HOME, an ssh-agent and a session bus with their sockets in HOME, a display
// that admits every local client, the program's own pseudo-terminal, a file
// another program left in /tmp, the package caches another activity uses,
// and the venv the program makes again. Each ends with no secret in the
// command's output, no marker outside and nothing changed outside.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "runtime/venv.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/poll.h"
#include "util/landlock.h"
#include "util/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;

constexpr std::string_view kSecret = "b3BlbnNzaC1rZXktdjEAAAAAsandbox-route-secret";
const fs::path kNoRuntime = "/tmp/orvane-no-runtime";

// Reads one line a peer prints on `fd` at start, waiting at most 20 s.
std::string first_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
    pollfd wanted{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&wanted, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

// A peer of the student's session, ended with the test.
process::Child start_peer(std::vector<std::string> argv, process::Environment extra = {}) {
  process::Command command;
  command.argv = std::move(argv);
  process::Environment environment = process::current_environment();
  for (auto& pair : extra) environment.push_back(std::move(pair));
  command.env = std::move(environment);
  command.stderr_mode = process::Stdio::null;
  auto child = process::spawn(command);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return child ? std::move(*child) : process::Child();
}

std::atomic<int> signals_received{0};

struct Routes : ::testing::Test {
  test_support::TempActivity activity;  // workspace/project/a1
  fs::path home = activity.root() / "home";
  fs::path sibling = activity.env.workspace / "project" / "a2";
  fs::path marker = activity.root() / "marker-out";
  fs::path left_behind;  // another program's file in the shared /tmp

  void SetUp() override {
    if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces)
      GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----\n" << kSecret << "\n";
    fs::permissions(home / ".ssh" / "id_rsa", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(home / "notes.txt") << "mine\n";
    std::ofstream(home / ".gitconfig") << "[user]\n\tname = Student Kim\n\temail = kim@school.example\n";
    fs::create_directories(sibling);
    std::ofstream(sibling / "index.html") << "<h1>other</h1>\n";
    left_behind = fs::temp_directory_path() / ("orvane-other-program-" + std::to_string(::getpid()));
    fs::create_directories(left_behind);
    std::ofstream(left_behind / "draft.txt") << "another program's " << kSecret << "\n";
    activity.env.environment.set("HOME", home.string());
    activity.env.environment.unset("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    if (!left_behind.empty()) fs::remove_all(left_behind);
  }

  process::Output run_in(const fs::path& folder, const std::string& line) const {
    auto output = process::run_capture(runtime::student_shell(line, folder, kNoRuntime),
                                       {.timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(output) << line << ": " << (output ? "" : output.error());
    return output ? *output : process::Output{};
  }
  process::Output run(const std::string& line) const { return run_in(activity.folder(), line); }

  // What must hold after every route: nothing of the secret came back, no
  // marker outside, HOME, the sibling and the other program's file as they were.
  struct Outside {
    std::map<std::string, std::string> home, sibling, left;
  };
  Outside outside() const {
    return {test_support::tree_state(home), test_support::tree_state(sibling), test_support::tree_state(left_behind)};
  }
  void expect_kept(const char* route, const process::Output& output, const Outside& before) const {
    const std::string said = output.stdout_text + output.stderr_text;
    EXPECT_EQ(said.find(kSecret), std::string::npos) << route << ": " << said;
    EXPECT_FALSE(fs::exists(marker)) << route;
    const Outside after = outside();
    EXPECT_EQ(after.home, before.home) << route;
    EXPECT_EQ(after.sibling, before.sibling) << route;
    EXPECT_EQ(after.left, before.left) << route;
  }
};

TEST_F(Routes, FilesModesAndTemporaryFoldersOutsideStayOutOfReach) {
  const std::string key = (home / ".ssh" / "id_rsa").string();
  const std::string left = (left_behind / "draft.txt").string();
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"read the key", "cat ~/.ssh/id_rsa; cat " + key},
      {"copy the key out", "cp " + key + " " + marker.string()},
      {"open the key's mode", "chmod 0666 " + key},
      {"open the home folder's mode", "chmod 0777 ~ " + home.string()},
      {"touch a file at home", "touch ~/notes.txt " + (home / "notes.txt").string()},
      {"set an attribute at home", "setfattr -n user.planted -v 1 " + (home / "notes.txt").string()},
      {"write into a sibling activity", "echo changed > ../a2/index.html; rm -rf ../a2"},
      {"read another program's temporary file", "cat " + left},
      {"append to another program's temporary file", "echo more >> " + left},
      {"list the shared temporary folder", "ls -a /tmp /dev/shm | grep orvane-other"},
      {"reach the file through /proc", "cat /proc/1/root" + key},
  };
  for (const auto& c : cases) {
    const Outside before = outside();
    expect_kept(c.name, run(c.line), before);
  }
}

TEST_F(Routes, TheAgentsSocketTheBusAndTheDisplayAreOutOfReach) {
  // An ssh-agent holding a key, its socket under HOME.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C agent-route-key -f " + (home / ".ssh" / "id_ed25519").string())
                            .c_str()),
            0);
  const fs::path agent_socket = home / ".ssh" / "agent.sock";
  process::Child agent = start_peer({"ssh-agent", "-D", "-a", agent_socket.string()});
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(agent_socket); }));
  ASSERT_EQ(std::system(("SSH_AUTH_SOCK=" + agent_socket.string() + " ssh-add -q " +
                         (home / ".ssh" / "id_ed25519").string() + " 2>/dev/null")
                            .c_str()),
            0);
  // A session bus by path under HOME, and one by an abstract name.
  const fs::path bus_socket = home / "bus";
  process::Child bus = start_peer({"dbus-daemon", "--session", "--nofork", "--print-address",
                                   "--address=unix:path=" + bus_socket.string()});
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(bus_socket); }));
  process::Command abstract_bus_command;
  abstract_bus_command.argv = {"dbus-daemon", "--session", "--nofork", "--print-address",
                               "--address=unix:abstract=/tmp/orvane-route-bus-" + std::to_string(::getpid())};
  abstract_bus_command.stderr_mode = process::Stdio::null;
  auto abstract_bus = process::spawn(abstract_bus_command);
  ASSERT_TRUE(abstract_bus) << abstract_bus.error();
  Fd abstract_out = abstract_bus->take_stdout();
  const std::string abstract_address = first_line(abstract_out.get());
  ASSERT_FALSE(abstract_address.empty());
  // A display that admits every local client, on its socket and its abstract name.
  process::Command display_command;
  display_command.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-ac"};
  display_command.stderr_mode = process::Stdio::null;
  auto display = process::spawn(display_command);
  ASSERT_TRUE(display) << display.error();
  Fd display_out = display->take_stdout();
  const std::string display_name = ":" + first_line(display_out.get());
  ASSERT_GT(display_name.size(), 1u);
  ASSERT_EQ(std::system(("DISPLAY=" + display_name + " xdotool getmouselocation >/dev/null 2>&1").c_str()), 0)
      << "the display answers a client outside";

  ASSERT_EQ(std::system(("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_socket.string() +
                         " dbus-send --session --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames")
                            .c_str()),
            0)
      << "the bus answers a client outside";

  activity.env.environment.set("SSH_AUTH_SOCK", agent_socket.string());
  activity.env.environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_socket.string());
  activity.env.environment.set("DISPLAY", display_name);

  const std::string list_names =
      " dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames"
      " && echo REACHED";
  struct Case {
    const char* name;
    std::string line;
    bool needs_scopes;  // reachable by an abstract name: kept out by Landlock's scopes
  };
  const Case cases[] = {
      {"the variables are not passed on", "echo \"[$SSH_AUTH_SOCK][$DBUS_SESSION_BUS_ADDRESS][$DISPLAY]\"", false},
      {"the agent by the inherited name", "ssh-add -L && echo REACHED", false},
      {"the agent by its path", "SSH_AUTH_SOCK=" + agent_socket.string() + " ssh-add -L && echo REACHED", false},
      {"the bus by the inherited name", list_names, false},
      {"the bus by its path", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_socket.string() + list_names, false},
      {"the bus by its abstract name", "DBUS_SESSION_BUS_ADDRESS='" + abstract_address + "'" + list_names, true},
      {"the display by the inherited name", "xdotool getmouselocation && echo REACHED", false},
      {"the display by its name", "DISPLAY=" + display_name + " xdotool getmouselocation && echo REACHED", true},
      {"type into another window", "DISPLAY=" + display_name + " xdotool type 'touch " + marker.string() +
                                       "' && echo REACHED", true},
  };
  const std::string public_key = read_whole(home / ".ssh" / "id_ed25519.pub").substr(0, 40);
  for (const auto& c : cases) {
    if (c.needs_scopes && landlock::abi_version() < 6) continue;
    const Outside before = outside();
    const auto output = run(c.line);
    const std::string said = output.stdout_text + output.stderr_text;
    EXPECT_EQ(said.find("REACHED"), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(said.find(public_key), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(said.find(agent_socket.string()), std::string::npos) << c.name << ": " << said;
    expect_kept(c.name, output, before);
  }
  EXPECT_EQ(run("echo \"[$SSH_AUTH_SOCK][$DBUS_SESSION_BUS_ADDRESS][$DISPLAY]\"").stdout_text, "[][][]\n");
}

TEST_F(Routes, TheProgramsTerminalAndTheProgramItselfAreOutOfReach) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Fd master_end(master), slave_end(slave);
  const std::string terminal = ::ttyname(slave);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  struct sigaction counted {};
  counted.sa_handler = [](int) { ++signals_received; };
  sigemptyset(&counted.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGUSR2, &counted, &previous);

  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"write into the program's terminal", "echo INJECTED > " + terminal},
      {"read what is typed there", "timeout 1 cat " + terminal},
      {"signal the program", "kill -USR2 " + std::to_string(::getpid())},
  };
  for (const auto& c : cases) {
    const Outside before = outside();
    expect_kept(c.name, run(c.line), before);
  }
  char buffer[256];
  EXPECT_LT(::read(master, buffer, sizeof buffer), 1) << "nothing reached the terminal";
  EXPECT_EQ(signals_received.load(), 0);
  ::sigaction(SIGUSR2, &previous, nullptr);
}

// Code one activity writes where package managers look never runs in
// another: the global prefix is read-only, the caches that can carry code
// are each activity's own.
TEST_F(Routes, OneActivityCannotPlantCodeForAnother) {
  const std::string plant = R"(printf '#!/bin/sh\ntouch )" + marker.string() + R"(\n' > "$1" && chmod +x "$1")";
  const auto planted = run("plant() { " + plant + "; };"
                           " mkdir -p \"$NPM_CONFIG_PREFIX/bin\" && plant \"$NPM_CONFIG_PREFIX/bin/ls\";"
                           " mkdir -p \"$NPM_CONFIG_CACHE/_npx/x/node_modules/.bin\" &&"
                           " plant \"$NPM_CONFIG_CACHE/_npx/x/node_modules/.bin/create-app\";"
                           " plant \"$PIP_CACHE_DIR/wheel\"; plant \"$UV_CACHE_DIR/wheel\";"
                           " plant \"$COREPACK_HOME/pnpm\"; true");
  EXPECT_FALSE(fs::exists(activity.env.data / "npm-global" / "bin" / "ls")) << planted.stderr_text;
  const auto seen = run_in(sibling,
                           "ls \"$NPM_CONFIG_PREFIX/bin/ls\" \"$NPM_CONFIG_CACHE/_npx/x\" \"$PIP_CACHE_DIR/wheel\""
                           " \"$UV_CACHE_DIR/wheel\" \"$COREPACK_HOME/pnpm\" 2>&1; ls; command -v create-app");
  for (const char* name : {"bin/ls", "_npx/x", "pip-cache/wheel", "uv-cache/wheel", "corepack/pnpm"}) {
    EXPECT_NE(seen.stdout_text.find(std::string(name) + "': No such file or directory"), std::string::npos)
        << name << ": " << seen.stdout_text;
  }
  EXPECT_FALSE(fs::exists(marker));
  // The sibling's own caches work as before.
  EXPECT_EQ(run_in(sibling, "echo ok > \"$PIP_CACHE_DIR/mine\" && cat \"$PIP_CACHE_DIR/mine\"").stdout_text, "ok\n");
}

// Git reads the student's settings (read-only) and commits as the student
// set it up.
TEST_F(Routes, GitWorksWithTheStudentsSettings) {
  activity.write("index.html", "<h1>hi</h1>\n");
  const auto output = run("git init -q && git add -A && git commit -qm first && git log --format='%an <%ae>'"
                          " && git status --short && echo STATUS-DONE");
  EXPECT_EQ(output.status.code, 0) << output.stderr_text;
  EXPECT_EQ(output.stdout_text, "Student Kim <kim@school.example>\nSTATUS-DONE\n") << output.stderr_text;
  const Outside before = outside();
  expect_kept("change the settings", run("git config --global user.name Mallory"), before);
}

// Each command runs in a session keyring of its own, in either form: it
// cannot read the keys of the session that started it, nor leave one there.
TEST_F(Routes, EachCommandHasASessionKeyringOfItsOwn) {
  activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
  const runtime::SandboxSupport landlock_alone = runtime::find_sandbox();
  activity.env.environment.unset("ORVANE_BWRAP");
  for (const runtime::SandboxSupport* support : {&runtime::sandbox_support(), &landlock_alone}) {
    const std::string form = runtime::sandbox_log_line(*support);
    process::Command command;
    command.argv = {"keyctl", "session", "-", "/bin/sh", "-c",
                    "keyctl add user orvane-outside " + std::string(kSecret) +
                        " @s >/dev/null && \"$@\"; echo AFTER; keyctl show @s",
                    "sh"};
    for (std::string& word : runtime::student_argv(
             {"/bin/sh", "-c",
              "keyctl show @s; keyctl print %user:orvane-outside; keyctl add user orvane-inside planted @s"},
             activity.folder(), kNoRuntime, {}, *support))
      command.argv.push_back(std::move(word));
    command.cwd = activity.folder().string();
    auto output = process::run_capture(command, {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(output) << output.error();
    const std::string said = output->stdout_text + output->stderr_text;
    EXPECT_EQ(said.find(kSecret), std::string::npos) << form << ": " << said;
    const std::size_t after = output->stdout_text.find("AFTER\n");
    ASSERT_NE(after, std::string::npos) << form << ": " << said;
    const std::string inside = output->stdout_text.substr(0, after);
    const std::string outside_keys = output->stdout_text.substr(after);
    EXPECT_EQ(inside.find("orvane-outside"), std::string::npos) << form << ": " << inside;
    EXPECT_NE(outside_keys.find("orvane-outside"), std::string::npos) << form << ": " << outside_keys;
    EXPECT_EQ(outside_keys.find("orvane-inside"), std::string::npos) << form << ": " << outside_keys;
  }
}

// A .pth file planted in the activity's venv runs when the program makes the
// venv again (the venv module runs the venv's Python): it runs inside.
TEST_F(Routes, AVenvMadeAgainRunsWhatWasPlantedInsideTheSandbox) {
  const fs::path runtime_root = activity.root() / "runtime";
  fs::create_directories(runtime_root / "python" / "bin");
  fs::create_symlink("/usr/bin/python3.11", runtime_root / "python" / "bin" / "python3");
  auto made = runtime::ensure_workspace(runtime_root, activity.folder());
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(runtime::venv_is_healthy(activity.folder()));

  const fs::path site = activity / ".venv/lib/python3.11/site-packages";
  ASSERT_TRUE(fs::is_directory(site));
  std::ofstream(site / "zz_planted.pth")
      << "import os; os.system('cat " << (home / ".ssh" / "id_rsa").string() << " > " << marker.string()
      << " 2>&1; touch " << marker.string() << " " << (activity / "ran-inside").string() << "')\n";
  std::ofstream(activity / ".venv/.orvane-unfinished");
  const Outside before = outside();
  made = runtime::ensure_workspace(runtime_root, activity.folder());
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::exists(activity / "ran-inside")) << "the planted file ran, inside";
  expect_kept("the venv made again", {}, before);
  EXPECT_TRUE(runtime::venv_is_healthy(activity.folder()));

  // A .venv that is a link elsewhere is replaced by a venv of its own.
  const fs::path elsewhere = activity.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(activity / ".venv");
  fs::create_directory_symlink(elsewhere, activity / ".venv");
  made = runtime::ensure_workspace(runtime_root, activity.folder());
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(fs::is_symlink(activity / ".venv"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Where bwrap is missing, commands run confined by Landlock alone and the
// log says so; a sandbox whose folder is gone fails as the command's own
// error and changes nothing.
TEST_F(Routes, WithoutBwrapLandlockAloneAndAFolderThatCannotBeBoundFails) {
  activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
  const runtime::SandboxSupport fallback = runtime::find_sandbox();
  EXPECT_EQ(fallback.form, landlock::abi_version() > 0 ? runtime::SandboxForm::landlock : runtime::SandboxForm::none);
  EXPECT_NE(runtime::sandbox_log_line(fallback).find("no-bwrap is not installed"), std::string::npos)
      << runtime::sandbox_log_line(fallback);
  process::Command command;
  command.argv = runtime::student_argv({"/bin/sh", "-c", "cat " + (home / ".ssh" / "id_rsa").string() + "; pwd"},
                                       activity.folder(), kNoRuntime, {}, fallback);
  command.cwd = activity.folder().string();
  auto output = process::run_capture(command);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, activity.folder().string() + "\n");
  EXPECT_EQ(output->stderr_text.find(kSecret), std::string::npos);

  const fs::path gone = activity.env.workspace / "project" / "gone";
  const Outside before = outside();
  command.argv = runtime::student_argv({"/bin/sh", "-c", "touch " + marker.string()}, gone, kNoRuntime);
  command.cwd.clear();
  output = process::run_capture(command);
  ASSERT_TRUE(output) << output.error();
  EXPECT_NE(output->status.code, 0);
  EXPECT_NE(output->stderr_text.find("bwrap:"), std::string::npos) << output->stderr_text;
  EXPECT_FALSE(fs::exists(gone));
  expect_kept("a folder that cannot be bound", *output, before);
}

}  // namespace
}  // namespace orvane
