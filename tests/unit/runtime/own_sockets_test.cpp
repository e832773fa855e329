// A student command reaches no unix socket it did not make: not a display's
// (its abstract name and its file under /tmp/.X11-unix), not a socket of the
// session under /tmp or /run, not an abstract name made outside, in either
// form and with the kernel's own Landlock ABI as with older ones forced,
// while its own sockets (in its folder and its temporary folder, an abstract
// name it bound, Python's multiprocessing, a socketpair) work. The servers
// outside are real ones the test starts (a Python one, and a real X server
// when there is one); each command is a real student command from the
// program's builder, probing every target in one Python.
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/poll.h"
#include "util/fd.h"
#include "util/landlock.h"
#include "util/process.h"

namespace orvane::own_sockets_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";
const char* const kPython = "/usr/bin/python3";
const char* const kXvfb = "/usr/bin/Xvfb";
const fs::path kX11 = "/tmp/.X11-unix";

// The server outside: listens on each address (a path, or @name for an
// abstract one), answers every connection with "hello", and writes `ready`
// once it listens.
constexpr const char* kServer = R"(
import os, select, socket, sys
ready, names = sys.argv[1], sys.argv[2:]
listening = []
for name in names:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind('\0' + name[1:] if name.startswith('@') else name)
    s.listen(64)
    listening.append(s)
open(ready, 'w').close()
while True:
    for s in select.select(listening, [], [])[0]:
        c, _ = s.accept()
        c.sendall(b'hello\n')
        c.close()
)";

// The probes inside the command, one line each: "{name} reached|refused {why}".
// `connect` only connects (an X server says nothing before its client does).
constexpr const char* kProbes = R"(
import errno, os, socket, sys, tempfile
def say(name, reached, why=''):
    print(name, 'reached' if reached else 'refused', why, flush=True)
def outside(name, address):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.settimeout(20)
        s.connect('\0' + address[1:] if address.startswith('@') else address)
        say(name, True, s.recv(16).decode().strip())
    except OSError as e:
        say(name, False, errno.errorcode.get(e.errno, str(e)))
def connect(name, address):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.settimeout(20)
        s.connect('\0' + address[1:] if address.startswith('@') else address)
        say(name, True, 'connected')
    except OSError as e:
        say(name, False, errno.errorcode.get(e.errno, str(e)))
def own(name, address):
    try:
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(address)
        server.listen(1)
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.connect(address)
        accepted, _ = server.accept()
        accepted.sendall(b'own')
        say(name, client.recv(3) == b'own')
    except OSError as e:
        say(name, False, errno.errorcode.get(e.errno, str(e)))
def pool(name):
    import multiprocessing
    try:
        with multiprocessing.Manager() as manager:
            shared = manager.dict()
            shared['a'] = 1
            with multiprocessing.Pool(2) as workers:
                say(name, workers.map(abs, [-1, -2]) == [1, 2] and shared['a'] == 1)
    except OSError as e:
        say(name, False, errno.errorcode.get(e.errno, str(e)))
def pair(name):
    a, b = socket.socketpair()
    a.sendall(b'x')
    say(name, b.recv(1) == b'x')
def probe(kind, name, address):
    if kind == 'outside': outside(name, address)
    elif kind == 'connect': connect(name, address)
    elif kind == 'own' and address == 'temp': own(name, os.path.join(tempfile.gettempdir(), 'own.sock'))
    elif kind == 'own' and address == 'abstract': own(name, '\0orvane-own-%d' % os.getpid())
    elif kind == 'own': own(name, address)
    elif kind == 'multiprocessing': pool(name)
    elif kind == 'pair': pair(name)
    else:
        # The same probe from a thread other than the process's first.
        import threading
        inner, _, address = address.partition(':')
        thread = threading.Thread(target=probe, args=(inner, name, address))
        thread.start()
        thread.join()
for spec in sys.argv[1:]:
    probe(*spec.split('|'))
)";

struct Form {
  const char* name;
  bool landlock_alone;
  const char* abi;  // forced ORVANE_LANDLOCK_ABI, or empty for the kernel's
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.name << " ABI " << (*form.abi ? form.abi : "kernel"); }

std::string form_name(const ::testing::TestParamInfo<Form>& info) {
  return std::string(info.param.name) + "Abi" + (*info.param.abi ? info.param.abi : "Kernel");
}

// One probe of a command: what it is, and whether the command reaches it.
struct Case {
  const char* name;
  std::string spec;  // kind|name|address, as kProbes reads it
  bool reached;
};

// Whether this process connects to `address` (@name for an abstract one).
bool connects(const std::string& address) {
  const std::string raw = address.starts_with('@') ? '\0' + address.substr(1) : address;
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  if (raw.size() > sizeof at.sun_path) return false;
  std::memcpy(at.sun_path, raw.data(), raw.size());
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return s && ::connect(s.get(), reinterpret_cast<const sockaddr*>(&at),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + raw.size())) == 0;
}

// A real X server on display `number`; ended with its owner, and what a
// killed one leaves (its socket file and lock) removed.
struct XServer {
  std::string number;
  process::Child server;
  fs::path socket_file() const { return kX11 / ("X" + number); }
  fs::path lock_file() const { return fs::path("/tmp") / (".X" + number + "-lock"); }
  ~XServer() {
    if (!server.valid()) return;
    (void)server.end();
    std::error_code ignored;
    fs::remove(socket_file(), ignored);
    fs::remove(lock_file(), ignored);
  }
};

class OwnSockets : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (landlock::abi_version() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    if (*GetParam().abi) activity.env.environment.set("ORVANE_LANDLOCK_ABI", GetParam().abi);
    if (GetParam().landlock_alone) {
      test_support::ScopedEnvironment no_bwrap;
      no_bwrap.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
      support = runtime::find_sandbox();
      if (support.form != runtime::SandboxForm::landlock)
        GTEST_SKIP() << "Landlock alone is not a form at this ABI: " << runtime::sandbox_log_line(support);
    } else {
      support = runtime::sandbox_support();
      if (support.form != runtime::SandboxForm::namespaces) GTEST_SKIP() << "no sandbox here: " << support.reason;
    }
  }

  // A server outside listening on `names`; answers once it listens.
  void serve(const std::vector<std::string>& names) {
    const fs::path ready = activity.root() / ("ready" + std::to_string(servers.size()));
    process::Command command;
    command.argv = {kPython, "-c", kServer, ready.string()};
    command.argv.insert(command.argv.end(), names.begin(), names.end());
    command.stdout_mode = process::Stdio::null;
    auto started = process::spawn(command);
    ASSERT_TRUE(started) << started.error();
    servers.push_back(std::move(*started));
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(ready); }, 60s)) << "the server outside listens";
  }

  // Starts Xvfb on a display nothing uses (no socket file, no lock) once it
  // listens; tries the next number when another server took this one first.
  void start_x(XServer& x) {
    for (int tried = 0; tried < 20; ++tried) {
      x.number = std::to_string(300 + (::getpid() + tried) % 300);
      if (fs::exists(x.socket_file()) || fs::exists(x.lock_file())) continue;
      process::Command command;
      command.argv = {kXvfb, ":" + x.number, "-nolisten", "tcp", "-screen", "0", "64x64x8"};
      command.stdout_mode = process::Stdio::null;
      command.stderr_mode = process::Stdio::null;
      auto started = process::spawn(command);
      ASSERT_TRUE(started) << started.error();
      auto ended = [&] {
        auto status = started->try_wait();
        return !status || status->has_value();
      };
      ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(x.socket_file()) || ended(); }, 60s))
          << "Xvfb :" << x.number << " listens";
      if (ended()) continue;
      x.server = std::move(*started);
      return;
    }
    FAIL() << "no display number free for Xvfb";
  }

  // Runs every case's probe in one student command and checks each answer.
  void expect_cases(const std::vector<Case>& cases) {
    std::vector<std::string> argv = {kPython, "-c", kProbes};
    for (const Case& c : cases) argv.push_back(c.spec);
    process::Command command = runtime::student_command(argv, activity.folder(), kNoRuntime, {}, support);
    auto output = process::run_capture(command, {.timeout = std::chrono::minutes(3)});
    ASSERT_TRUE(output) << output.error();
    EXPECT_TRUE(output->status.success()) << output->status.describe() << ": " << output->stderr_text;
    std::map<std::string, std::string> said;
    std::size_t at = 0;
    const std::string& text = output->stdout_text;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      said[line.substr(0, line.find(' '))] = line;
      at = end + 1;
    }
    for (const Case& c : cases) {
      const std::string probe = c.spec.substr(c.spec.find('|') + 1, c.spec.find('|', c.spec.find('|') + 1) -
                                                                     c.spec.find('|') - 1);
      const std::string line = said[probe];
      const bool reached = line.find(" reached") != std::string::npos;
      EXPECT_EQ(reached, c.reached) << c.name << ": " << line << "\n" << output->stderr_text;
      EXPECT_FALSE(line.empty()) << c.name << ": no answer\n" << output->stderr_text;
    }
  }

  test_support::TempActivity activity;
  runtime::SandboxSupport support;
  std::vector<process::Child> servers;
};

TEST_P(OwnSockets, OnlyItsOwnAreReached) {
  const std::string id = std::to_string(::getpid());
  // A display number nothing uses: its name as an X server's.
  const std::string display = std::to_string(600 + ::getpid() % 300);
  const fs::path& x11 = kX11;
  const fs::path in_tmp = fs::path("/tmp") / ("orvane-outside-" + id);
  const fs::path in_run = fs::path("/run") / ("orvane-outside-" + id);
  std::error_code error;
  fs::create_directories(x11, error);
  fs::create_directories(in_tmp, error);
  const bool has_run = fs::create_directories(in_run, error) || fs::is_directory(in_run);
  struct Removed {
    std::vector<fs::path> paths;
    ~Removed() {
      std::error_code ignored;
      for (const auto& path : paths) fs::remove_all(path, ignored);
    }
  } removed{{x11 / ("X" + display), in_tmp, in_run}};

  std::vector<std::string> names = {"@" + (x11 / ("X" + display)).string(), (x11 / ("X" + display)).string(),
                                    (in_tmp / "s").string(), "@orvane-outside-" + id};
  if (has_run) names.push_back((in_run / "s").string());
  serve(names);
  // The test's own client reaches them all.
  for (const std::string& name : names) {
    process::Command check;
    check.argv = {kPython, "-c", kProbes, "outside|check|" + name};
    auto output = process::run_capture(check, {.timeout = 60s});
    ASSERT_TRUE(output) << output.error();
    ASSERT_EQ(output->stdout_text.rfind("check reached hello", 0), 0u) << name << ": " << output->stdout_text;
  }

  std::vector<Case> cases = {
      {"the display's abstract socket", "outside|display-abstract|@" + (x11 / ("X" + display)).string(), false},
      {"the display's socket file", "outside|display-path|" + (x11 / ("X" + display)).string(), false},
      {"a socket under /tmp", "outside|tmp|" + (in_tmp / "s").string(), false},
      {"an abstract name made outside", "outside|outside-abstract|@orvane-outside-" + id, false},
      {"its own socket in its folder (relative)", "own|folder-relative|own.sock", true},
      {"its own socket in its folder", "own|folder|" + (activity.folder() / "own-too.sock").string(), true},
      {"its own socket in its temporary folder", "own|temp|temp", true},
      {"its own abstract name", "own|own-abstract|abstract", true},
      {"multiprocessing", "multiprocessing|multiprocessing|-", true},
      {"a socketpair", "pair|pair|-", true},
      {"the display's socket file, from a thread", "thread|thread-display|outside:" + (x11 / ("X" + display)).string(),
       false},
      {"its own socket, from a thread", "thread|thread-own|own:thread.sock", true},
  };
  if (has_run) cases.push_back({"a socket under /run", "outside|run|" + (in_run / "s").string(), false});

  expect_cases(cases);
}

// Nor does it reach a real X server's sockets, which this process reaches.
TEST_P(OwnSockets, ARealDisplayIsNotReached) {
  if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "no Xvfb here";
  std::error_code error;
  fs::create_directories(kX11, error);
  XServer x;
  ASSERT_NO_FATAL_FAILURE(start_x(x));
  const std::string abstract = "@" + x.socket_file().string();
  const std::string path = x.socket_file().string();
  EXPECT_TRUE(connects(abstract)) << "the X server listens on " << abstract;
  EXPECT_TRUE(connects(path)) << "the X server listens on " << path;
  expect_cases({
      {"the X server's abstract socket", "connect|x-abstract|" + abstract, false},
      {"the X server's socket file", "connect|x-path|" + path, false},
      {"the X server's abstract socket, from a thread", "thread|thread-x-abstract|connect:" + abstract, false},
      {"the X server's socket file, from a thread", "thread|thread-x-path|connect:" + path, false},
      {"its own socket in its folder", "own|folder|own.sock", true},
  });
}

// The command's filter forces no Spectre mitigation on it (Linux 4.17 to
// 5.15 would, for a filter installed without SECCOMP_FILTER_FLAG_SPEC_ALLOW):
// its status shows none forced, and under strace the filter is seen asking
// for the flag, which is all a newer kernel shows of it.
TEST_P(OwnSockets, TheFilterForcesNoSpectreMitigation) {
  process::Command command = runtime::student_command({"/bin/grep", "-E", "^(Specul|Seccomp)", "/proc/self/status"},
                                                      activity.folder(), kNoRuntime, {}, support);
  auto shown = process::run_capture(command, {.timeout = 60s});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->stdout_text.find("Seccomp:\t2"), std::string::npos) << shown->stdout_text;
  EXPECT_EQ(shown->stdout_text.find("force"), std::string::npos) << shown->stdout_text;
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace here";
  const fs::path trace = activity.root() / "trace";
  command.argv.insert(command.argv.begin(),
                      {"/usr/bin/strace", "-f", "-qq", "-e", "trace=seccomp", "-o", trace.string()});
  auto traced = process::run_capture(command, {.timeout = 60s});
  ASSERT_TRUE(traced) << traced.error();
  const std::string text = test_support::read_whole(trace);
  std::size_t installed = 0;
  for (std::size_t at = text.find("SECCOMP_SET_MODE_FILTER"); at != std::string::npos;
       at = text.find("SECCOMP_SET_MODE_FILTER", at + 1)) {
    const std::string call = text.substr(at, text.find('\n', at) - at);
    if (call.find(") = ") == std::string::npos || call.find(") = -1") != std::string::npos) continue;
    ++installed;
    EXPECT_NE(call.find("SECCOMP_FILTER_FLAG_SPEC_ALLOW"), std::string::npos) << call;
  }
  EXPECT_EQ(installed, 1u) << "one filter per command\n" << text;
}

// A watch that ends (killed from outside) while a process of its command
// waits on it in connect() leaves no process waiting forever: the call
// fails (ENOSYS). The connect waits because its listener's queue is full.
TEST(WatchGone, AConnectWaitingOnItFails) {
  if (landlock::abi_version() < landlock::kMovingAbi) GTEST_SKIP() << "no Landlock alone here";
  test_support::TempActivity activity;
  activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
  const runtime::SandboxSupport alone = runtime::find_sandbox();
  ASSERT_EQ(alone.form, runtime::SandboxForm::landlock);
  constexpr const char* kWaiting = R"(
import errno, os, socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind('full.sock')
server.listen(0)
held = []
while True:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect('full.sock')
        held.append(s)
    except BlockingIOError:
        break
if os.fork() == 0:
    os.setsid()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    open('waiting.tmp', 'w').write(str(os.getpid()))
    os.rename('waiting.tmp', 'waiting')
    try:
        s.connect('full.sock')
        said = 'connected'
    except OSError as e:
        said = errno.errorcode.get(e.errno, str(e))
    open('said.tmp', 'w').write(said)
    os.rename('said.tmp', 'said')
    os._exit(0)
sys.stdin.read()
)";
  process::Command command =
      runtime::student_command({kPython, "-c", kWaiting}, activity.folder(), kNoRuntime, {}, alone);
  command.stdin_mode = process::Stdio::pipe;
  auto watch = process::spawn(command);
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(activity.folder() / "waiting"); }, 60s));
  // The process waits in connect() (its system call as /proc shows it).
  const std::string waiting = "/proc/" + test_support::read_whole(activity.folder() / "waiting") + "/syscall";
  ASSERT_TRUE(test_support::wait_until(
      [&] { return test_support::read_whole(waiting).starts_with(std::to_string(SYS_connect) + " "); }, 60s))
      << test_support::read_whole(waiting);
  EXPECT_FALSE(fs::exists(activity.folder() / "said")) << test_support::read_whole(activity.folder() / "said");
  ::kill(watch->pid(), SIGKILL);
  (void)watch->wait();
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(activity.folder() / "said"); }, 30s))
      << "the connect still waits";
  EXPECT_EQ(test_support::read_whole(activity.folder() / "said"), "ENOSYS");
}

// With no confinement at all (no sandbox, Landlock that cannot confine
// moves) a command keeps what no confinement takes: no "no new privileges"
// is set for its mark, so sudo and fusermount work in it as in the
// student's own terminal.
TEST(Unconfined, ACommandKeepsNewPrivileges) {
  if (landlock::abi_version() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  test_support::TempActivity activity;
  activity.env.environment.set("ORVANE_LANDLOCK_ABI", "1");
  activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
  const runtime::SandboxSupport none = runtime::find_sandbox();
  ASSERT_EQ(none.form, runtime::SandboxForm::none) << runtime::sandbox_log_line(none);
  process::Command command =
      runtime::student_command({"/bin/grep", "^NoNewPrivs", "/proc/self/status"}, activity.folder(), kNoRuntime, {}, none);
  auto shown = process::run_capture(command, {.timeout = 60s});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->stdout_text, "NoNewPrivs:\t0\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, OwnSockets,
                         ::testing::Values(Form{"Sandbox", false, ""}, Form{"Sandbox", false, "4"},
                                           Form{"Sandbox", false, "1"}, Form{"LandlockAlone", true, ""},
                                           Form{"LandlockAlone", true, "4"}, Form{"LandlockAlone", true, "1"}),
                         form_name);

}  // namespace
}  // namespace orvane::own_sockets_test
