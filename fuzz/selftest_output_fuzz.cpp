// What the self-test's commands and the student's shell print (anything the
// package tools and the terminal write) through the report's plain-text pass,
// its tail, and the reading of network failures, as a failed check's detail
// is made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "selftest/explain.h"
#include "selftest/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string plain = orvane::selftest::plain_text(text);
  if (orvane::selftest::plain_text(plain) != plain) __builtin_trap();  // plain text stays as it is
  (void)orvane::selftest::tail(plain, 6);
  (void)orvane::selftest::unreachable(text, "the npm registry");
  return 0;
}
