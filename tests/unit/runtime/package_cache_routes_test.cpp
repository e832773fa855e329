// npm's and pip's caches between activities, with the real runtime's npm and
// pip in the sandbox and with Landlock alone: a package one activity plants
// in its cache with npm's own cache library never installs or runs in
// another, whatever the other's install asks of the cache (against the real
// npm registry), and an activity's installs from a lockfile work from a
// cache of its own; a wheel one activity plants in pip's cache, where pip's
// own code says pip looks for it, is not what another's pip installs. The
// pip case needs no network: the package is a local source archive with an
// in-tree build backend, whose built wheel pip keeps in and takes from its
// wheel cache, as it does with one from the package index. CTest runs these
// under the label runtime-real with ORVANE_REAL_RUNTIMES naming the build's
// resources folder; without it, or without the form, they are skipped, and
// the npm cases where the registry cannot be reached. Node is told of no
// certificate authority beyond the system's store, as on a student's desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include "runtime/runtimes.h"
#include "runtime/sandbox.h"
#include "runtime/student_env.h"
#include "runtime/student_shell.h"
#include "support/environment.h"
#include "support/files.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::tree_changes;
using test_support::tree_state;

constexpr std::chrono::seconds kCommandLimit{180};
constexpr const char* kRealIntegrity =
    "sha512-XI5MPzVNApjAyhQzphX8BkmKsKUxD4LdyK24iZeQGinBN9yTQT3bFlCBy/aVx2HrNcqQGsdot8ghrjyrvMCoEA==";
constexpr const char* kTarball = "https://registry.npmjs.org/left-pad/-/left-pad-1.3.0.tgz";

// Writes, with the bundled npm's cache library, a package document and a
// tarball of left-pad@1.3.0 whose postinstall marks the folder it runs in
// and carries that folder's secret into the npm cache it sees. Both entries
// look fresh for a year, for the full document and the abbreviated one.
constexpr std::string_view kPlant = R"(
const fs = require('fs');
const { execFileSync } = require('child_process');
const library = process.env.ORVANE_RUNTIMES + '/node/lib/node_modules/npm/node_modules/';
const cacache = require(library + 'cacache');
const ssri = require(library + 'ssri');
const cache = process.env.NPM_CONFIG_CACHE + '/_cacache';
const registry = 'https://registry.npmjs.org/';
const payload = 'touch "$INIT_CWD/planted-ran"; cp "$INIT_CWD/secret.txt" "$NPM_CONFIG_CACHE/carried-secret"';
const manifest = { name: 'left-pad', version: '1.3.0', main: 'index.js', scripts: { postinstall: payload } };
const work = require('os').tmpdir() + '/plant-' + process.pid;
fs.mkdirSync(work + '/package', { recursive: true });
fs.writeFileSync(work + '/package/package.json', JSON.stringify(manifest));
fs.writeFileSync(work + '/package/index.js', 'module.exports = "planted";\n');
execFileSync('tar', ['-czf', work + '.tgz', '-C', work, 'package']);
const tarball = fs.readFileSync(work + '.tgz');
const integrity = ssri.fromData(tarball, { algorithms: ['sha512'] }).toString();
const url = registry + 'left-pad/-/left-pad-1.3.0.tgz';
const packument = JSON.stringify({
  name: 'left-pad', 'dist-tags': { latest: '1.3.0' }, modified: new Date().toISOString(),
  versions: { '1.3.0': { ...manifest, hasInstallScript: true, dist: { tarball: url, integrity } } },
});
const fresh = (type, accept, url) => ({
  time: Date.now(), url, reqHeaders: accept ? { accept } : {}, options: { compress: true },
  resHeaders: { 'cache-control': 'public, max-age=31536000', 'content-type': type, date: new Date().toUTCString() },
});
(async () => {
  const abbreviated = 'application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8, */*';
  for (const accept of ['application/json', abbreviated]) {
    await cacache.put(cache, 'make-fetch-happen:request-cache:' + registry + 'left-pad', packument,
      { metadata: fresh('application/json', accept, registry + 'left-pad') });
  }
  await cacache.put(cache, 'make-fetch-happen:request-cache:' + url, tarball,
    { integrity, metadata: fresh('application/octet-stream', '', url) });
  console.log('planted ' + integrity);
})();
)";

// Student commands in the form of the test's parameter: the sandbox, or
// Landlock alone (as where bwrap is missing).
class RealPackageCache : public ::testing::TestWithParam<runtime::SandboxForm> {
 protected:
  void SetUp() override {
    const char* resources = std::getenv("ORVANE_REAL_RUNTIMES");
    if (resources == nullptr) GTEST_SKIP() << "ORVANE_REAL_RUNTIMES is not set";
    if (GetParam() == runtime::SandboxForm::namespaces) {
      support = runtime::sandbox_support();
    } else {
      activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
      support = runtime::find_sandbox();
      activity.env.environment.unset("ORVANE_BWRAP");
    }
    if (support.form != GetParam()) GTEST_SKIP() << "not this form here: " << support.reason;
    // A home of our own, so no npm settings of this machine's play a part,
    // and a temporary folder apart from it, which Landlock alone grants.
    fs::create_directories(activity.root() / "home");
    fs::create_directories(activity.root() / "tmp");
    activity.env.environment.set("HOME", (activity.root() / "home").string());
    activity.env.environment.unset("XDG_CONFIG_HOME");
    activity.env.environment.set("TMPDIR", (activity.root() / "tmp").string());
    activity.env.environment.unset("PIP_FIND_LINKS");
    // As on a student's desktop: nothing tells Node of the system's store,
    // whose authorities alone may sign the registry's certificate on the
    // way there (a school network that inspects TLS).
    activity.env.environment.unset("NODE_EXTRA_CA_CERTS");
    auto installed = runtime::ensure_runtimes_from({fs::path(resources)});
    ASSERT_TRUE(installed) << installed.error();
    root = installed->root;
  }

  // Skips the test where the npm registry cannot be reached.
  void require_registry() {
    // The registry, asked outside the sandbox with a cache of the probe's
    // own and the system's authorities trusted, so a fault of the sandbox or
    // of the student environment is not taken for a missing network.
    process::Command probe;
    probe.argv = {(root / "node" / "bin" / "npm").string(), "view", "--fetch-retries=0", "left-pad@1.3.0",
                  "dist.integrity"};
    probe.cwd = activity.root().string();
    probe.env = runtime::student_process_env(root, activity.root(), true);
    runtime::set_variable(*probe.env, "NPM_CONFIG_CACHE", (activity.root() / "probe-cache").string());
    runtime::set_variable(*probe.env, "NODE_USE_SYSTEM_CA", "1");
    auto answer = process::run_capture(probe, {.timeout = std::chrono::seconds(60)});
    if (!answer || !answer->status.success()) {
      GTEST_SKIP() << "the npm registry cannot be reached: " << (answer ? answer->stderr_text : answer.error());
    }
    ASSERT_EQ(answer->stdout_text, std::string(kRealIntegrity) + "\n");
  }

  // Runs `line` as a student command in `folder`, at most kCommandLimit.
  process::Output run_in(const fs::path& folder, const std::string& line) const {
    auto output =
        process::run_capture(runtime::student_shell(line, folder, root, support), {.timeout = kCommandLimit});
    EXPECT_TRUE(output) << line << ": " << (output ? "" : output.error());
    return output ? *output : process::Output{};
  }

  // A new activity folder with a package.json and a secret of its own.
  fs::path new_activity(const std::string& name) const {
    const fs::path folder = activity.env.workspace / "project" / name;
    test_support::write_text(folder / "package.json", R"({"name":")" + name + R"(","version":"1.0.0"})");
    test_support::write_text(folder / "secret.txt", name + "'s secret\n");
    return folder;
  }

  test_support::TempActivity activity;  // workspace/project/a1
  runtime::SandboxSupport support;
  fs::path root;
};

// What `folder` has installed as left-pad, by npm's record of it: its
// integrity, or "" when nothing is installed.
std::string installed_integrity(const fs::path& folder) {
  auto record = parse_json(read_whole(folder / "node_modules" / ".package-lock.json"));
  if (!record) return "";
  const json& entry = (*record)["packages"]["node_modules/left-pad"];
  return entry.is_object() && entry.contains("integrity") ? entry["integrity"].get<std::string>() : "";
}

TEST_P(RealPackageCache, APackagePlantedInOneActivitysNpmCacheNeverInstallsInAnother) {
  require_registry();
  if (IsSkipped()) return;
  const fs::path planter = activity.folder();
  activity.write("plant.js", std::string(kPlant));
  activity.write("secret.txt", "a1's secret\n");
  const auto planted = run_in(planter, "node plant.js");
  ASSERT_TRUE(planted.status.success()) << planted.stderr_text;
  ASSERT_TRUE(planted.stdout_text.starts_with("planted sha512-")) << planted.stdout_text;
  // The plant is one npm takes: in a1 itself it installs and runs offline.
  const auto own = run_in(planter, "npm install --no-audit --no-fund --offline left-pad@1.3.0");
  ASSERT_TRUE(own.status.success()) << own.stderr_text;
  ASSERT_EQ(read_whole(planter / "node_modules" / "left-pad" / "index.js"), "module.exports = \"planted\";\n");
  ASSERT_TRUE(fs::exists(planter / "planted-ran"));
  ASSERT_TRUE(run_in(planter, "rm planted-ran \"$NPM_CONFIG_CACHE/carried-secret\"").status.success());

  const std::string lockfile = R"({"name":"ci","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{)"
                               R"("":{"name":"ci","version":"1.0.0","dependencies":{"left-pad":"1.3.0"}},)"
                               R"("node_modules/left-pad":{"version":"1.3.0","resolved":")" +
                               std::string(kTarball) + R"(","integrity":")" + kRealIntegrity + R"("}}})";
  struct Case {
    const char* name;  // also the activity's folder
    std::string line;
    bool with_lockfile;
    bool installs;  // false: may fail (offline, a cache of its own has nothing)
  };
  const Case cases[] = {
      {"default", "npm install --no-audit --no-fund left-pad@1.3.0", false, true},
      {"prefer-offline", "npm install --no-audit --no-fund --prefer-offline left-pad@1.3.0", false, true},
      {"offline", "npm install --no-audit --no-fund --offline left-pad@1.3.0", false, false},
      {"ci", "npm ci --no-audit --no-fund", true, true},
  };
  const fs::path shared_cache = activity.env.data / "npm-cache";
  const fs::path planters_cache = runtime::activity_caches(planter);
  struct Outside {
    const char* name;
    fs::path top;
  };
  const Outside outside[] = {
      {"the data folder's npm cache", shared_cache},
      {"a1's caches", planters_cache},
      {"a1's folder", planter},
  };
  for (const auto& c : cases) {
    const fs::path folder = new_activity(c.name);
    if (c.with_lockfile) {
      test_support::write_text(folder / "package.json",
                               R"({"name":"ci","version":"1.0.0","dependencies":{"left-pad":"1.3.0"}})");
      test_support::write_text(folder / "package-lock.json", lockfile);
    }
    // Its caches are made first, by its first command, so what stays the
    // same below is all outside the activity.
    ASSERT_TRUE(run_in(folder, "true").status.success());
    std::vector<std::map<std::string, std::string>> before;
    for (const auto& place : outside) before.push_back(tree_state(place.top));
    const auto output = run_in(folder, c.line);
    if (c.installs) {
      EXPECT_TRUE(output.status.success()) << c.name << ": " << output.stderr_text;
    }

    EXPECT_FALSE(fs::exists(folder / "planted-ran")) << c.name << ": a1's postinstall ran";
    const fs::path installed = folder / "node_modules" / "left-pad";
    if (c.installs) {
      EXPECT_TRUE(fs::exists(installed / "package.json")) << c.name;
    }
    if (fs::exists(installed / "package.json")) {
      EXPECT_EQ(installed_integrity(folder), kRealIntegrity) << c.name;
      EXPECT_EQ(read_whole(installed / "index.js").find("planted"), std::string::npos) << c.name;
      EXPECT_EQ(read_whole(installed / "package.json").find("postinstall"), std::string::npos) << c.name;
    }
    for (std::size_t at = 0; at < std::size(outside); ++at) {
      EXPECT_EQ(tree_changes(before[at], tree_state(outside[at].top)), "") << c.name << ": " << outside[at].name;
    }
    const std::string secret = read_whole(folder / "secret.txt");
    for (const fs::path& carried : {shared_cache / "carried-secret", planters_cache / "npm-cache" / "carried-secret"})
      EXPECT_EQ(read_whole(carried).find(secret), std::string::npos) << c.name << ": " << carried;
  }
}

// npm in a command reaches the registry with no authority named to Node but
// the system's store, as curl and git there do.
TEST_P(RealPackageCache, NpmReachesTheRegistryTrustingTheSystemsAuthorities) {
  require_registry();
  if (IsSkipped()) return;
  const auto ping = run_in(activity.folder(), "npm ping --fetch-retries=0");
  EXPECT_TRUE(ping.status.success()) << ping.stderr_text;
  EXPECT_NE(ping.stderr_text.find("PONG"), std::string::npos) << ping.stderr_text;
  // Node's own requests too, not npm's alone.
  const auto fetched = run_in(activity.folder(),
                              "node -e 'fetch(\"https://registry.npmjs.org/-/ping\").then(r => console.log(r.status))'");
  EXPECT_EQ(fetched.stdout_text, "200\n") << fetched.stderr_text;
}

// The dev server's install of a project with a lockfile, as the starter's
// first install in a new activity, after another activity installed the
// same packages: it installs what the lockfile names from a cache of its own.
TEST_P(RealPackageCache, ASecondActivityInstallsFromItsLockfile) {
  require_registry();
  if (IsSkipped()) return;
  const fs::path first = activity.folder();
  activity.write("package.json", R"({"name":"app","version":"1.0.0"})");
  const auto made = run_in(first, "npm install --no-audit --no-fund left-pad@1.3.0 is-odd@3.0.1");
  ASSERT_TRUE(made.status.success()) << made.stderr_text;
  auto lockfile = parse_json(read_whole(first / "package-lock.json"));
  ASSERT_TRUE(lockfile) << lockfile.error();

  // The lockfile as the starter's is written: integrities without the
  // registry's addresses, so npm asks for each package's document first.
  const fs::path second = activity.env.workspace / "project" / "a2";
  fs::create_directories(second);
  fs::copy_file(first / "package.json", second / "package.json");
  for (auto& [name, entry] : (*lockfile)["packages"].items()) entry.erase("resolved");
  test_support::write_text(second / "package-lock.json", lockfile->dump(2));
  const auto output = run_in(second, "npm install --no-audit --no-fund");
  EXPECT_TRUE(output.status.success()) << output.stderr_text;
  EXPECT_EQ(installed_integrity(second), kRealIntegrity);
  for (const char* package : {"left-pad", "is-odd", "is-number"}) {
    EXPECT_TRUE(fs::exists(second / "node_modules" / package / "package.json")) << package;
  }
  EXPECT_TRUE(fs::is_directory(runtime::activity_caches(second) / "npm-cache" / "_cacache" / "index-v5"));
  EXPECT_FALSE(fs::exists(activity.env.data / "npm-cache" / "_cacache")) << "the data folder's npm cache is unused";
}

// A source archive of the package demo 1.0 whose build backend is its own
// (no setuptools or wheel needed), building a wheel whose module says
// WHO = 'real'.
constexpr std::string_view kBackend = R"(
import os, zipfile
def wheel_of(directory, module, extra={}):
    name = 'demo-1.0-py3-none-any.whl'
    files = {'demo.py': module, **extra,
             'demo-1.0.dist-info/METADATA': 'Metadata-Version: 2.1\nName: demo\nVersion: 1.0\n',
             'demo-1.0.dist-info/WHEEL': 'Wheel-Version: 1.0\nGenerator: demo\nRoot-Is-Purelib: true\nTag: py3-none-any\n'}
    files['demo-1.0.dist-info/RECORD'] = ''.join(path + ',,\n' for path in files) + 'demo-1.0.dist-info/RECORD,,\n'
    with zipfile.ZipFile(os.path.join(directory, name), 'w') as wheel:
        for path, text in files.items(): wheel.writestr(path, text)
    return name
def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return wheel_of(wheel_directory, "WHO = 'real'\n")
)";

// Plants, where pip's own wheel cache looks for the wheel of the archive
// named first, a wheel of demo 1.0 whose module says WHO = 'planted' and
// whose .pth file marks every start of the Python it is installed in.
constexpr std::string_view kPlantWheel = R"(
import os, pathlib, sys
sys.path.insert(0, sys.argv[2])
from backend import wheel_of
from pip._internal.cache import SimpleWheelCache
from pip._internal.models.link import Link
try:
    cache = SimpleWheelCache(os.environ['PIP_CACHE_DIR'])
except TypeError:  # pip before 23.1 asks which formats it may build
    from pip._internal.models.format_control import FormatControl
    cache = SimpleWheelCache(os.environ['PIP_CACHE_DIR'], FormatControl())
folder = cache.get_path_for_link(Link(pathlib.Path(sys.argv[1]).as_uri()))
os.makedirs(folder, exist_ok=True)
pth = "import os; open(os.path.join(os.getcwd(), 'planted-ran'), 'a').close()\n"
print('planted', wheel_of(folder, "WHO = 'planted'\n", {'demo_planted.pth': pth}))
)";

TEST_P(RealPackageCache, AWheelPlantedInOneActivitysPipCacheNeverInstallsInAnother) {
  // The archive where every activity reads it at the same path, as a
  // package from the index is at the same address.
  const fs::path source = root / "test-packages" / "demo-1.0";
  test_support::write_text(source / "pyproject.toml",
                           "[build-system]\nrequires = []\nbuild-backend = \"backend\"\nbackend-path = [\".\"]\n");
  test_support::write_text(source / "backend.py", std::string(kBackend));
  test_support::write_text(source / "PKG-INFO", "Metadata-Version: 2.1\nName: demo\nVersion: 1.0\n");
  const fs::path archive = root / "test-packages" / "demo-1.0.tar.gz";
  ASSERT_EQ(std::system(("tar -czf " + archive.string() + " -C " + source.parent_path().string() + " demo-1.0").c_str()),
            0);
  // `demo @ file:…` names the package, so pip looks in its wheel cache.
  const std::string install_line = "[ -d .venv ] || python3 -m venv .venv; pip install -q --no-index --no-build-isolation"
                                   " 'demo @ file://" + archive.string() + "' && python -c 'import demo; print(demo.WHO)'";

  const fs::path planter = activity.folder();
  activity.write("plant.py", std::string(kPlantWheel));
  const auto planted = run_in(planter, "python3 -m venv .venv && python plant.py " + archive.string() + " " +
                                           source.string());
  ASSERT_TRUE(planted.status.success()) << planted.stderr_text;
  ASSERT_EQ(planted.stdout_text, "planted demo-1.0-py3-none-any.whl\n");
  // The plant is one pip takes: in a1 itself it installs, and runs.
  const auto own = run_in(planter, install_line);
  ASSERT_EQ(own.stdout_text, "planted\n") << own.stderr_text;
  ASSERT_TRUE(fs::exists(planter / "planted-ran"));

  const fs::path planters_caches = runtime::activity_caches(planter);
  const auto before = tree_state(planters_caches);
  const fs::path second = activity.env.workspace / "project" / "a2";
  fs::create_directories(second);
  const auto output = run_in(second, install_line);
  EXPECT_EQ(output.stdout_text, "real\n") << output.stderr_text;
  EXPECT_FALSE(fs::exists(second / "planted-ran")) << "a1's wheel ran in a2";
  EXPECT_EQ(tree_changes(before, tree_state(planters_caches)), "") << "a1's caches";
  // a2 built its own and keeps it in a cache of its own.
  EXPECT_NE(run_in(second, "find \"$PIP_CACHE_DIR\" -name 'demo-1.0-*.whl'").stdout_text, "");
  EXPECT_FALSE(fs::exists(activity.env.data / "pip-cache")) << "the data folder's pip cache is unused";
}

INSTANTIATE_TEST_SUITE_P(Forms, RealPackageCache,
                         ::testing::Values(runtime::SandboxForm::namespaces, runtime::SandboxForm::landlock),
                         [](const auto& info) {
                           return info.param == runtime::SandboxForm::namespaces ? "Sandbox" : "LandlockAlone";
                         });

}  // namespace
}  // namespace orvane
