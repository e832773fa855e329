// The repository helper finds a class server by name as the system does,
// when /etc/resolv.conf is a link into /run (a resolver's stub file). Set up
// in a private mount namespace (so the machine's own /etc and /run are never
// touched): /etc bound to a copy whose resolv.conf links to a file on a
// tmpfs at /run, naming a small resolver of the test's own that answers the
// made-up name with 127.0.0.1. Needs root for the mount namespace and the
// resolver's port; skipped where either is refused.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support.h"
#include "support/classroom.h"
#include "support/orvane_cmd.h"
#include "support/poll.h"
#include "util/files.h"
#include "util/process.h"

namespace orvane {
namespace {

using gitsync_test::git;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

constexpr const char* kName = "classroom.test";

// Answers A questions for one name with 127.0.0.1 (no other address for it,
// no such name otherwise) on port 53 of the first loopback address it can
// take, which it writes to a file. Ends by itself after two minutes.
constexpr const char* kResolver = R"(
import os, socket, struct, sys
address_file, name = sys.argv[1], sys.argv[2]
server = None
for host in ("127.0.0.53", "127.0.0.153", "127.0.1.53"):
    try:
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind((host, 53))
        break
    except OSError:
        server.close()
        server = None
if server is None:
    sys.exit(3)
with open(address_file + ".part", "w") as out:
    out.write(host)
os.rename(address_file + ".part", address_file)
server.settimeout(120)
while True:
    try:
        data, peer = server.recvfrom(512)
    except socket.timeout:
        break
    if len(data) < 17:
        continue
    at, labels = 12, []
    while at < len(data) and data[at] != 0:
        labels.append(data[at + 1:at + 1 + data[at]])
        at += 1 + data[at]
    at += 1
    if at + 4 > len(data):
        continue
    kind = struct.unpack(">H", data[at:at + 2])[0]
    question = data[12:at + 4]
    asked = b".".join(labels).decode("ascii", "replace").lower()
    answer, count, code = b"", 0, 0
    if asked != name:
        code = 3
    elif kind == 1:
        answer = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        count = 1
    reply = struct.pack(">HHHHHH", data[0] << 8 | data[1], 0x8180 | code, 1, count, 0, 0) + question + answer
    server.sendto(reply, peer)
)";

// Sets up the namespace's /run and /etc, then runs the rest of its words.
constexpr const char* kSetUp = R"(set -e
scratch=$1 resolver=$2
shift 2
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/resolve
printf 'nameserver %s\noptions timeout:2 attempts:2\n' "$resolver" > /run/systemd/resolve/stub-resolv.conf
mkdir "$scratch/etc"
cp -a /etc/. "$scratch/etc"
rm -f "$scratch/etc/resolv.conf"
ln -s ../run/systemd/resolve/stub-resolv.conf "$scratch/etc/resolv.conf"
printf 'hosts: files dns\n' > "$scratch/etc/nsswitch.conf"
mount --bind "$scratch/etc" /etc
exec "$@"
)";

bool mount_namespaces_allowed() {
  if (::geteuid() != 0) return false;
  process::Command command;
  command.argv = {"unshare", "-m", "true"};
  auto ran = process::run_capture(command, {.timeout = std::chrono::seconds(30)});
  return ran && ran->status.success();
}

TEST(NameLookup, TheHelperResolvesThroughAResolverFileLinkedIntoRun) {
  if (!mount_namespaces_allowed()) GTEST_SKIP() << "needs root and unshare -m";
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  const fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  fs::create_directories(bare.parent_path());
  git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  const fs::path seed = workspace.root() / "seed";
  fs::create_directories(seed);
  git(seed, {"init", "-q", "-b", "main"});
  std::ofstream(seed / "a.txt") << "a\n";
  git(seed, {"add", "a.txt"});
  git(seed, {"commit", "-q", "-m", "first"});
  git(seed, {"push", "-q", bare.string(), "main"});
  const std::string commit = git(bare, {"rev-parse", "main"});

  const fs::path program = workspace.root() / "resolver.py";
  const fs::path address_file = workspace.root() / "resolver.address";
  std::ofstream(program) << kResolver;
  process::Command serve;
  serve.argv = {"python3", "-B", program.string(), address_file.string(), kName};
  auto resolver = process::spawn(serve);
  ASSERT_TRUE(resolver) << resolver.error();
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(address_file) || resolver->try_wait().value_or(std::nullopt); }));
  auto address = files::read_bytes(address_file, 64);
  if (!address) GTEST_SKIP() << "no loopback address could take port 53";

  const std::string url = "http://" + std::string(kName) + ":" + classroom.origin().substr(classroom.origin().rfind(':') + 1) +
                          "/git/team.git";
  int scratches = 0;
  const auto in_namespace = [&](std::vector<std::string> words) {
    const fs::path scratch = workspace.root() / ("namespace" + std::to_string(++scratches));
    fs::create_directories(scratch);
    process::Command command;
    command.argv = {"unshare", "-m", "--propagation", "private", "sh", "-c", kSetUp, "sh", scratch.string(), *address};
    command.argv.insert(command.argv.end(), words.begin(), words.end());
    command.env = process::current_environment();
    test_support::watch_stalls(command);
    auto ran = process::run_capture(command, {.timeout = std::chrono::minutes(2)});
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : process::Output{};
  };

  // The set-up itself: the git command line finds the server by that name.
  const auto control = in_namespace({"git", "-c", "http.extraHeader=Cookie: sid=s1", "ls-remote", url, "main"});
  ASSERT_TRUE(control.status.success()) << "the namespace's resolver does not work: " << control.stderr_text;
  ASSERT_EQ(control.stdout_text.substr(0, 40), commit);

  const std::string folder = workspace.folder().string();
  const auto fetched = in_namespace({std::string(ORVANE_BINARY_DIR) + "/orvane-cmd", "git", "open", folder, url, "git",
                                     "fetch", folder, url, "--header", "Cookie: sid=s1"});
  test_support::expect_no_stall(fetched.stderr_text, {"git"});
  EXPECT_TRUE(fetched.status.success()) << fetched.stdout_text << fetched.stderr_text;
  EXPECT_EQ(fetched.stdout_text, "{\"head\":null}\n\"" + commit + "\"\n") << fetched.stderr_text;
}

}  // namespace
}  // namespace orvane
