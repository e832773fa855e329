// What is read from a development server's output, and when its packages
// need installing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "devserver/install.h"
#include "devserver/output.h"
#include "support.h"

namespace orvane::devserver {
namespace {

using testing::Scratch;
using testing::write_text;

// Each text is paired with the addresses expected from it, in the order they appear. An address
// without a path gets "/", and one that is not accepted leaves no entry at all.
TEST(LoopbackUrls, FindsNormalisedLoopbackAddresses) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"vite line", "  ➜  Local:   http://127.0.0.1:5173/app/", {"http://127.0.0.1:5173/app/"}},
      {"any address becomes 127.0.0.1", "listening on http://0.0.0.0:5173", {"http://127.0.0.1:5173/"}},
      {"[::] becomes localhost", "at http://[::]:5173/x", {"http://localhost:5173/x"}},
      {"[::1] stays", "at http://[::1]:8080/", {"http://[::1]:8080/"}},
      {"localhost stays", "http://localhost:3000", {"http://localhost:3000/"}},
      {"two in one line", "http://localhost:3000/a and http://127.0.0.1:4000/b",
       {"http://localhost:3000/a", "http://127.0.0.1:4000/b"}},
      {"path ends at quotes and brackets", R"(see "http://localhost:3000/a/b" or (http://localhost:3001/c) [http://localhost:3002/d])",
       {"http://localhost:3000/a/b", "http://localhost:3001/c", "http://localhost:3002/d"}},
      {"path ends at < > ` '", "<http://localhost:3000/a>`http://localhost:3001/b`'http://localhost:3002/c'",
       {"http://localhost:3000/a", "http://localhost:3001/b", "http://localhost:3002/c"}},
      {"one digit is no port", "http://localhost:5/", {}},
      {"at most five digits", "http://localhost:123456/", {"http://localhost:12345/"}},
      {"other hosts are not loopback", "http://example.com:80/ http://192.168.0.2:5173/", {}},
      {"https is not taken", "https://localhost:5173/", {}},
      {"needs a word boundary", "xhttp://localhost:5173/", {}},
      {"no port", "http://localhost/", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_urls(c.text), c.expected) << c.name;
}

TEST(StripAnsi, RemovesCsiAndOscSequencesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // In the intermediate case the sequence is ESC [ 1, a space and q, so only the b behind it
  // survives. The link case has two OSC sequences, and the text between them must stay.
  const Case cases[] = {
      {"colours", "\x1b[32mgreen\x1b[0m plain", "green plain"},
      {"cursor with ?", "\x1b[?25lhidden\x1b[?25h", "hidden"},
      {"intermediate", "a\x1b[1 qb", "ab"},
      {"OSC ended by BEL", "\x1b]0;title\x07text", "text"},
      {"OSC ended by ESC \\", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"a lone ESC stays", "a\x1b b", "a\x1b b"},
      {"no sequence", "plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_ansi(c.text), c.expected) << c.name;
}

TEST(LoopbackUrls, AnsiInsideTheUrlDoesNotHideItOnceStripped) {
  // A colour code sits between the colon and the port. Read as it stands, the address has no
  // digits after its colon, so the codes must be stripped before the search.
  const std::string line = "  Local: \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m";
  EXPECT_EQ(loopback_urls(without_ansi(line)), std::vector<std::string>{"http://localhost:5173/"});
}

void set_mtime(const std::filesystem::path& path, long seconds, long nanoseconds = 0) {
  // The first entry is the access time and the second the modification time; both get the same
  // value. The assertion below leaves only this helper, not the calling test.
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(NeedsInstall, ComparesTheLockFileWithBothManifestsInWholeMilliseconds) {
  struct Case {
    const char* name;
    bool lock_file;
    long lock_ms;
    long package_ms;
    // No value means that package-lock.json is not created at all. Likewise lock_ms is ignored
    // when lock_file is false.
    std::optional<long> package_lock_ms;
    bool expected;
  };
  const Case cases[] = {
      {"never installed", false, 0, 1000, std::nullopt, true},
      {"installed after the manifest", true, 5000, 1000, 1000, false},
      {"equal times are not later", true, 5000, 5000, 5000, false},
      {"package.json touched", true, 5000, 5001, 1000, true},
      {"package-lock.json touched", true, 5000, 1000, 5001, true},
      {"no package-lock.json", true, 5000, 1000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    const auto& dir = scratch.project;
    write_text(dir / "package.json", "{}");
    // Set after writing, because writing the file moves its time to now. The value is split for
    // timespec: 5001 ms becomes 5 s and 1,000,000 ns.
    set_mtime(dir / "package.json", c.package_ms / 1000, (c.package_ms % 1000) * 1'000'000);
    if (c.package_lock_ms) {
      write_text(dir / "package-lock.json", "{}");
      set_mtime(dir / "package-lock.json", *c.package_lock_ms / 1000, (*c.package_lock_ms % 1000) * 1'000'000);
    }
    if (c.lock_file) {
      write_text(dir / "node_modules" / ".package-lock.json", "{}");
      // Nanoseconds below one millisecond do not count.
      set_mtime(dir / "node_modules" / ".package-lock.json", c.lock_ms / 1000, (c.lock_ms % 1000) * 1'000'000 + 999);
    }
    // An install is needed when the lock file is missing or either manifest is later than it: 5001
    // against 5000 asks for one, 5000 against 5000 does not.
    EXPECT_EQ(needs_install(dir), c.expected) << c.name;
  }
}

TEST(Mtime, WholeMillisecondsOrNothing) {
  Scratch scratch;
  const auto file = scratch.project / "f";
  write_text(file, "x");
  set_mtime(file, 1'700'000'000, 123'456'789);
  // 1,700,000,000 s and 123,456,789 ns give 1,700,000,000,123 ms; the remaining 456,789 ns are cut
  // off, not rounded.
  EXPECT_EQ(mtime(scratch.project, "f"), static_cast<unsigned __int128>(1'700'000'000'123));
  EXPECT_EQ(mtime(scratch.project, "missing"), std::nullopt);
  // Five seconds before the epoch. The result type is unsigned and cannot hold this, so the answer
  // is the same as for a missing file.
  set_mtime(file, -5);
  EXPECT_EQ(mtime(scratch.project, "f"), std::nullopt);
}

TEST(FolderKeys, DoubledAndTrailingSeparatorsNameOneFolder) {
  FolderLess less;
  // Two keys are equivalent when neither sorts before the other, which is how an ordered map
  // decides that they are the same key.
  auto same = [&](const char* a, const char* b) { return !less(a, b) && !less(b, a); };
  EXPECT_TRUE(same("/w/a", "/w/a/"));
  EXPECT_TRUE(same("/w/a", "/w//a"));
  EXPECT_TRUE(same("/w/a", "/w/./a"));
  // Sharing the leading text is not enough: whole path components are compared, so a and ab stay
  // apart.
  EXPECT_FALSE(same("/w/a", "/w/ab"));
  EXPECT_FALSE(same("/w/a", "/w/a/b"));
  EXPECT_TRUE(less("/w/a", "/w/b"));
}

TEST(StatusNames, JsonAndDisplayNames) {
  // Each status is paired with its JSON name and then its display name. A new status needs its own
  // row here, since the loop checks only what is listed.
  const std::pair<DevStatus, std::pair<const char*, const char*>> cases[] = {
      {DevStatus::installing, {"installing", "Installing"}}, {DevStatus::starting, {"starting", "Starting"}},
      {DevStatus::running, {"running", "Running"}},          {DevStatus::stopped, {"stopped", "Stopped"}},
      {DevStatus::failed, {"failed", "Failed"}},
  };
  for (const auto& [status, names] : cases) {
    EXPECT_EQ(status_name(status), names.first);
    EXPECT_EQ(display_name(status), names.second);
  }
}

}  // namespace
}  // namespace orvane::devserver
