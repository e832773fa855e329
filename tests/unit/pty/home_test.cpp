// The terminal's HOME in the sandbox is the activity's own: what the student
// writes in `~` and the shell's history are there in the activity's next
// terminal, after the drawer closed the first, and never in another
// activity's.
#include <gtest/gtest.h>

#include "runtime/sandbox.h"
#include "support.h"

namespace orvane::pty {
namespace {

namespace fs = std::filesystem;
using testing::Terminals;
using testing::wait_until;

TEST(PtyHome, WhatTheStudentKeepsInHomeLastsForTheActivityAlone) {
  if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces)
    GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
  Terminals t;
  const fs::path home = t.folders.root / "home";
  fs::create_directories(home);
  t.folders.environment.set("HOME", home.string());
  const fs::path other = t.folders.workspace / "p" / "b";
  fs::create_directories(other);

  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  ASSERT_TRUE(t.write(1, "cd ~ && echo idea > notes.txt && echo WRO''TE\r"));
  ASSERT_TRUE(t.wait_output(1, "WROTE")) << t.output(1);
  // Closed as the drawer closes it.
  EXPECT_EQ(t.call("pty_kill", {{"id", 1}}), Result<std::string>("null"));
  ASSERT_TRUE(wait_until([&] { return t.exited(1); }));

  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("2"));
  ASSERT_TRUE(t.wait_output(2, "orvane"));
  ASSERT_TRUE(t.write(2, "echo NO''TE-$(cat ~/notes.txt) HISTORY-$(grep -c 'echo [i]dea' ~/.zsh_history) E''ND\r"));
  ASSERT_TRUE(t.wait_output(2, "END")) << t.output(2);
  EXPECT_EQ(t.value_after(2, "NOTE-"), "idea HISTORY-1 END") << t.output(2);

  ASSERT_EQ(t.spawn(other), Result<std::string>("3"));
  ASSERT_TRUE(t.wait_output(3, "orvane"));
  ASSERT_TRUE(t.write(3, "echo NO''TE-$(cat ~/notes.txt 2>/dev/null) FILES-$(ls -A ~ | grep -vc zsh_history) E''ND\r"));
  ASSERT_TRUE(t.wait_output(3, "END")) << t.output(3);
  EXPECT_EQ(t.value_after(3, "NOTE-"), " FILES-0 END") << t.output(3);
  EXPECT_FALSE(fs::exists(home / "notes.txt")) << "the student's own HOME is untouched";
}

}  // namespace
}  // namespace orvane::pty
