// The memory of sound loose objects as the repository helper reads it at
// its start: whatever the bytes, the read ends within its bound, and every
// record it takes is one written as it reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gitsync/sound_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kBoot = "a2f7410a-78fe-40de-a3e4-d2062889af5c";
  const auto read = orvane::gitsync::read_sound_records(bytes, kBoot);
  if (!read) return 0;
  const std::size_t whole = (size - orvane::gitsync::sound_header(kBoot).size()) / orvane::gitsync::kSoundRecordBytes;
  if (read->records.size() > whole || read->records.size() > orvane::gitsync::kMostSoundObjects) std::abort();
  if (read->records.size() < whole && !read->damaged) std::abort();
  for (const auto& record : read->records) {
    if (orvane::gitsync::sound_record_bytes(record).size() != orvane::gitsync::kSoundRecordBytes) std::abort();
  }
  return 0;
}
