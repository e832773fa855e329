// The run-time opening of libgit2: threads that ask at once share one opened
// table, libgit2's set-up ran once for all of them, and the library opened is
// the one these tests link to build their fixtures (one copy, one state).
#include <git2.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "gitsync/git_library.h"

namespace orvane::gitsync {
namespace {

TEST(GitLibrary, OpensOnceForThreadsThatAskTogether) {
  constexpr int kThreads = 8;
  std::vector<const Result<GitLibrary>*> seen(kThreads, nullptr);
  {
    std::vector<std::jthread> threads;
    for (int at = 0; at < kThreads; ++at) threads.emplace_back([&seen, at] { seen[at] = &git_library(); });
  }
  const std::set<const Result<GitLibrary>*> distinct(seen.begin(), seen.end());
  ASSERT_EQ(distinct.size(), 1u);
  ASSERT_TRUE(**distinct.begin()) << (**distinct.begin()).error();
  // The count of set-ups in the one loaded copy: the opening's and this one.
  EXPECT_EQ(::git_libgit2_init(), 2);
  EXPECT_EQ(::git_libgit2_shutdown(), 1);
}

}  // namespace
}  // namespace orvane::gitsync
