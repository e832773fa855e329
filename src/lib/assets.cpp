#include "lib/assets.h"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/assets_table.h"
#include "util/main_thread.h"
#include "util/mime.h"

namespace orvane::lib::assets {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::span<const Asset> all() { return {generated::table, generated::table_size}; }

const Asset* find(std::string_view path) {
  std::string key;
  if (!path.starts_with('/')) {
    key = "/";
    key += path;
    path = key;
  }
  auto table = all();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& asset, std::string_view p) { return asset.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decode(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return fail("decode " + std::string(asset.path) + ": out of memory");
  std::string out;
  auto next_in = reinterpret_cast<const uint8_t*>(asset.compressed.data());
  std::size_t available_in = asset.compressed.size();
  std::array<uint8_t, 64 * 1024> buffer;
  while (true) {
    uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return fail("decode " + std::string(asset.path) + ": corrupt data");
  }
}

Result<std::string> read(std::string_view path) {
  const Asset* asset = find(path);
  if (!asset) return fail("no embedded file " + std::string(path));
  return decode(*asset);
}

namespace {

// Decoded small files by their index in the table; an entry, once set,
// never changes or goes away.
class KeptFiles {
 public:
  std::shared_ptr<const std::string> get(std::size_t index) {
    std::lock_guard lock(mutex_);
    return index < files_.size() ? files_[index] : nullptr;
  }
  // Keeps `bytes` unless another thread kept the file first; answers the kept bytes.
  std::shared_ptr<const std::string> put(std::size_t index, std::shared_ptr<const std::string> bytes) {
    std::lock_guard lock(mutex_);
    if (files_.size() <= index) files_.resize(all().size());
    if (!files_[index]) files_[index] = std::move(bytes);
    return files_[index];
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<const std::string>> files_;
};

KeptFiles& kept_files() {
  static KeptFiles files;
  return files;
}

// The compressed bytes of a large file are not needed again until its next
// request: the pages wholly inside them are handed back. They are read-only
// pages of the program's own file, never written, so they stay in the page
// cache and are mapped again as they were if the file is asked for again.
void release_pages(std::string_view bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes.size()) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

Result<std::shared_ptr<const std::string>> served(std::string_view path) {
  rt::expect_off_main_thread("served");
  const Asset* asset = find(path);
  if (!asset) return fail("no embedded file " + std::string(path));
  const auto index = static_cast<std::size_t>(asset - all().data());
  if (auto bytes = kept_files().get(index)) return bytes;
  // Decoded without the lock: two first requests at once decode twice, and
  // the first to finish is kept.
  auto decoded = std::make_shared<const std::string>(TRY(decode(*asset)));
  if (decoded->size() > kKeptLargest) {
    release_pages(asset->compressed);
    return decoded;
  }
  return kept_files().put(index, std::move(decoded));
}

std::string_view content_type(std::string_view path) {
  return mime::of_extension(mime::extension_of(path)).value_or("application/octet-stream");
}

}  // namespace orvane::lib::assets
