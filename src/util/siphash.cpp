/*
 * Hashes a byte stream with SipHash-1-3, keeping between calls the four state words, the length
 * and at most seven pending bytes. write() packs its input into little-endian 64-bit blocks and
 * hands each full one to compress(); the integer writers turn their value into bytes and go
 * through it too. finish() closes a copy of the state, so more may be written afterwards.
 */
#include "util/siphash.h"

namespace orvane {

namespace {

// `bits` must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
inline std::uint64_t rotate_left(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotate_left(v1, 13);
  v1 ^= v0;
  v0 = rotate_left(v0, 32);
  v2 += v3;
  v3 = rotate_left(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotate_left(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotate_left(v1, 17);
  v1 ^= v2;
  v2 = rotate_left(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) {
  v3_ ^= block;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher13::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  // After 5 pending bytes, a write of 10 completes the block with 3 and keeps the other 7 as the
  // new tail.
  std::size_t at = 0;
  // Fill the partial block first, then whole blocks, then keep the rest.
  while (at < size && tail_size_ != 0) {
    tail_ |= std::uint64_t(bytes[at++]) << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
  for (; size - at >= 8; at += 8) {
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i) block |= std::uint64_t(bytes[at + i]) << (8 * i);
    compress(block);
  }
  for (; at < size; ++at) tail_ |= std::uint64_t(bytes[at]) << (8 * tail_size_++);
}

void SipHasher13::write_u32_le(std::uint32_t value) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(bytes, 4);
}

void SipHasher13::write_u64_le(std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(bytes, 8);
}

void SipHasher13::write_u128_le(unsigned __int128 value) {
  write_u64_le(static_cast<std::uint64_t>(value));
  write_u64_le(static_cast<std::uint64_t>(value >> 64));
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail fills at most the low 56 bits, leaving the top byte for the length modulo 256.
  const std::uint64_t block = tail_ | (length_ << 56);
  v3 ^= block;
  round(v0, v1, v2, v3);
  v0 ^= block;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace orvane
