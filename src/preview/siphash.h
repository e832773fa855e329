// SipHash-1-3 fed incrementally: the change stamp's hash. Its value only has
// to change when what is fed changes, so the keys are zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvane::preview {

// Bytes gather in tail_ until eight make a word, so how input is split between writes does not
// change the hash; a caller must mark field ends itself.
class SipHasher13 {
 public:
  void write(std::string_view bytes) {
    length_ += bytes.size();
    std::size_t at = 0;
    if (tail_size_ > 0) {
      while (tail_size_ < 8 && at < bytes.size()) tail_ |= std::uint64_t(std::uint8_t(bytes[at++])) << (8 * tail_size_++);
      // Input ran out before the word was full; the next write goes on from here.
      if (tail_size_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
    for (; at + 8 <= bytes.size(); at += 8) {
      std::uint64_t word = 0;
      // Builds the word low byte first on any host: bytes 01 02 and six zeros give 0x0201.
      for (int i = 7; i >= 0; --i) word = (word << 8) | std::uint8_t(bytes[at + i]);
      compress(word);
    }
    while (at < bytes.size()) tail_ |= std::uint64_t(std::uint8_t(bytes[at++])) << (8 * tail_size_++);
  }

  void write_u64(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    write(std::string_view(bytes, 8));
  }

  void write_u8(std::uint8_t value) {
    const char byte = static_cast<char>(value);
    write(std::string_view(&byte, 1));
  }

  std::uint64_t finish() const {
    // Works on a copy, so writing may go on after finish.
    SipHasher13 copy = *this;
    // The length modulo 256 fills the top byte, which a tail of at most seven bytes leaves free:
    // "abc" gives 0x0300000000636261.
    const std::uint64_t last = (std::uint64_t(copy.length_ & 0xff) << 56) | copy.tail_;
    copy.compress(last);
    copy.v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) copy.round();
    return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
  }

 private:
  // b must be 1 to 63: at 0 the right shift by 64 is undefined.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }

  void compress(std::uint64_t word) {
    v3_ ^= word;
    round();
    v0_ ^= word;
  }

  // The initial state with both keys zero.
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  // Bytes held in tail_, 0 to 7 between calls.
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace orvane::preview
