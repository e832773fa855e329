// Edge coverage for libFuzzer when the tree is built with GCC, which emits
// only -fsanitize-coverage=trace-pc calls (and trace-cmp, which libFuzzer
// takes as they are). Each call site's address is hashed into a table of
// 8-bit counters that libFuzzer reads as its coverage. Part of the core
// library in a GCC fuzz build, so it comes before libFuzzer's runtime (whose
// own trace-pc entry only aborts) on a harness's link line; in a unit test
// of that build, without libFuzzer, the counters are just not read.
#include <cstddef>
#include <cstdint>

extern "C" [[gnu::weak]] void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 16;
std::uint8_t counters[kSlots];

[[gnu::constructor, gnu::no_sanitize_coverage]] void register_counters() {
  if (__sanitizer_cov_8bit_counters_init != nullptr) __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
}

}  // namespace

// Not instrumented itself, or every call would call it again.
extern "C" [[gnu::no_sanitize_coverage, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & (kSlots - 1)];
}

// GCC's trace-cmp also reports floating-point comparisons, which libFuzzer
// has no use for and does not define.
extern "C" [[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" [[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpd(double, double) {}
