// An undo snapshot's manifest.json (cut short, hand-edited) through the
// reader agent_undo and the changing tools use, and back to its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fcntl.h>

#include "activity/snapshot.h"
#include "scratch.h"
#include "util/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto snapshot = fuzzing::scratch().root() / "snapshot";
  fuzzing::put(snapshot / "manifest.json", std::string_view(reinterpret_cast<const char*>(data), size));
  // Read from the snapshot folder's descriptor, as agent_undo reads it.
  const orvane::Fd folder(::open(snapshot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  const auto read = orvane::activity::read_manifest_at(folder.get());
  if (read) (void)orvane::activity::manifest_text(*read);
  return 0;
}
