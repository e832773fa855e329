// search_files with the model's pattern over a scratch activity: the input's
// first line is the pattern, the rest the one file searched. Covers the
// pattern's compile, the match with its work limits and the result listing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/search.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view file = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const auto& root = fuzzing::scratch().root();
  fuzzing::put(root / "activity" / "src" / "app.js", file);
  (void)orvane::agent::search_files(root / "activity", pattern, ".", std::nullopt);
  (void)orvane::agent::search_files(root / "activity", pattern, "src", std::optional<std::string>("*.js"));
  return 0;
}
