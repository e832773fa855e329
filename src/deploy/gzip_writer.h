// A gzip member (RFC 1952) built in memory: deflate at a fixed level behind a
// header without time stamp, name or comment, so the same input always gives
// the same bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::deploy {

class GzipWriter {
 public:
  // The ten header bytes: magic, method 8, flags 0, time 0, extra flags 0,
  // operating system 255 ("unknown").
  static constexpr std::string_view kHeader{"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10};

  // Level 6. Error: "gzip: {zlib's message}".
  static Result<GzipWriter> open(int level = 6);
  GzipWriter(GzipWriter&& other) noexcept;
  GzipWriter& operator=(GzipWriter&&) = delete;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  ~GzipWriter();

  // Compresses `bytes` onto the buffer.
  Status write(std::string_view bytes);
  // Ends the deflate stream, appends the CRC-32 and length trailer and
  // answers the whole member. The writer is spent afterwards.
  Result<std::string> finish();

 private:
  GzipWriter() = default;
  Status deflate_into(std::string_view bytes, int flush);

  // zlib keeps a pointer back to its stream, so the stream never moves.
  std::unique_ptr<z_stream> stream_ = std::make_unique<z_stream>();
  static constexpr std::size_t kChunk = 128 * 1024;
  std::unique_ptr<char[]> chunk_ = std::make_unique<char[]>(kChunk);
  bool open_ = false;
  std::string out_{};
  std::uint32_t crc_ = 0;
  std::uint32_t length_ = 0;  // input length modulo 2^32, as the trailer holds it
};

}  // namespace orvane::deploy
