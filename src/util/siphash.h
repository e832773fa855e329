// SipHash-1-3 (64-bit output) as a streaming hasher. Feeding bytes in pieces
// gives the same result as feeding them at once. With both keys zero it is
// the hash Python 3.11 gives non-empty bytes under PYTHONHASHSEED=0 (taken
// modulo 2^64), which is how its results are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

  void write(const void* data, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // One byte, and integers as their little-endian bytes.
  void write_u8(std::uint8_t value) { write(&value, 1); }
  void write_u32_le(std::uint32_t value);
  void write_u64_le(std::uint64_t value);
  void write_u128_le(unsigned __int128 value);

  // The hash of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;        // bytes not yet forming a whole block
  std::size_t tail_size_ = 0;     // 0 to 7
  std::uint64_t length_ = 0;      // bytes written in all
};

}  // namespace orvane
