// Addresses as a student command hands them to connect(), bind() and its
// sends, read from its memory by its watch: any bytes, any length.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/unix_address.h"

namespace orvane {
namespace {

using unix_address::Kind;

std::string family(sa_family_t value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

TEST(UnixAddress, TellsTheKernelsKinds) {
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
    std::string name_read;
  };
  const std::string unix_family = family(AF_UNIX);
  const Case cases[] = {
      {"a path", unix_family + "/tmp/.X11-unix/X0" + std::string(1, '\0'), Kind::path, "/tmp/.X11-unix/X0"},
      {"a path without its NUL", unix_family + "own.sock", Kind::path, "own.sock"},
      {"a path with bytes past its NUL", unix_family + "a" + std::string(1, '\0') + "b", Kind::path, "a"},
      {"an abstract name", unix_family + std::string(1, '\0') + "/tmp/.X11-unix/X0", Kind::abstract,
       "/tmp/.X11-unix/X0"},
      {"an abstract name with NULs", unix_family + std::string(1, '\0') + "a" + std::string(2, '\0'), Kind::abstract,
       std::string("a") + std::string(2, '\0')},
      {"the automatic name", unix_family, Kind::unnamed, ""},
      {"an IP address", family(AF_INET) + std::string(14, '\1'), Kind::other_family, ""},
      {"nothing", "", Kind::other_family, ""},
      {"half a family", std::string(1, '\1'), Kind::invalid, ""},
      {"longer than a unix address", unix_family + std::string(120, 'a'), Kind::invalid, ""},
      {"longer than any address", family(AF_INET) + std::string(200, 'a'), Kind::invalid, ""},
  };
  for (const Case& c : cases) {
    const auto address = unix_address::parse(c.bytes);
    EXPECT_EQ(address.kind, c.kind) << c.name;
    EXPECT_EQ(address.name, c.name_read) << c.name;
  }
}

}  // namespace
}  // namespace orvane
