// The command preview_probe against a real listener.
#include "preview/probe.h"

#include <gtest/gtest.h>

#include "util/socket.h"

namespace orvane::preview {
namespace {

// Expects true for a port that is listening, though nothing here accepts or answers, and false for
// a host that is not loopback; port 0 lets the system choose a free one.
TEST(Probe, TheCommandAnswersABoolean) {
  auto listener = socket::listen_loopback(0);
  ASSERT_TRUE(listener) << listener.error();
  const std::string url = "http://127.0.0.1:" + std::to_string(*socket::local_port(listener->get())) + "/";
  EXPECT_EQ(preview_probe(url), Result<ordered_json>(ordered_json(true)));
  EXPECT_EQ(preview_probe("http://example.com/"), Result<ordered_json>(ordered_json(false)));
}

}  // namespace
}  // namespace orvane::preview
