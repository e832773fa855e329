// A stored conversation (.orvane/chat.json, possibly cut short by a crash or
// edited by hand) through the loader, then written back the way the store
// writes it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/chat_store.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = fuzzing::scratch().root() / "activity";
  fuzzing::put(orvane::agent::chat_path(folder), std::string_view(reinterpret_cast<const char*>(data), size));
  auto messages = orvane::agent::load_chat(folder);
  if (!messages) return 0;
  orvane::agent::trim(*messages);
  (void)orvane::agent::chat_text(*messages);
  return 0;
}
