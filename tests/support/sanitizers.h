// Whether this test binary runs under AddressSanitizer, whose shadow memory
// and quarantine make resident-size figures and address-space limits
// meaningless: tests that measure memory skip themselves there.
#pragma once

namespace orvane::testing_support {

constexpr bool kUnderAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace orvane::testing_support

// Skips the current test under AddressSanitizer.
#define SKIP_UNDER_ADDRESS_SANITIZER()                                                  \
  do {                                                                                  \
    if (::orvane::testing_support::kUnderAddressSanitizer)                              \
      GTEST_SKIP() << "measures memory, which AddressSanitizer's own memory obscures"; \
  } while (0)
