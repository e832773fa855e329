/*
 * Compresses bytes handed over in pieces into one gzip member held in memory. Opening starts the
 * zlib stream and puts the header in the buffer; each write updates the checksum and length from
 * the uncompressed bytes, then appends what deflate gives out; finishing flushes the stream and
 * adds the trailer. Once finished or moved from, a writer refuses further work.
 */
#include "deploy/gzip_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace orvane::deploy {

namespace {

// Lowest byte first whatever the computer's own order, as gzip's trailer needs: 0x01020304 is
// appended as 04 03 02 01.
void append_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

Result<GzipWriter> GzipWriter::open(int level) {
  GzipWriter writer;
  // Raw deflate (negative window bits): the header and trailer are ours, so
  // no time stamp or operating-system byte of zlib's enters the output.
  const int status = deflateInit2(writer.stream_.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return fail(fmt::format("gzip: {}", zError(status)));
  writer.open_ = true;
  writer.out_.assign(kHeader);
  writer.crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  return writer;
}

// The source's open_ becomes false, so only one destructor ends the zlib stream.
GzipWriter::GzipWriter(GzipWriter&& other) noexcept
    : stream_(std::move(other.stream_)), chunk_(std::move(other.chunk_)), open_(std::exchange(other.open_, false)), out_(std::move(other.out_)),
      crc_(other.crc_), length_(other.length_) {}

GzipWriter::~GzipWriter() {
  if (open_) deflateEnd(stream_.get());
}

Status GzipWriter::deflate_into(std::string_view bytes, int flush) {
  if (!open_) return fail("gzip: the writer is finished");
  // zlib takes at most 4 GiB per call; feed it in pieces.
  constexpr std::size_t kPiece = 1 << 30;
  // Runs once even for empty input, which is how finish gets its Z_FINISH through.
  do {
    const std::size_t piece = std::min(bytes.size(), kPiece);
    stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_->avail_in = static_cast<uInt>(piece);
    // Only the last piece carries the caller's flush; finishing earlier would end the stream with
    // input left.
    const int piece_flush = piece == bytes.size() ? flush : Z_NO_FLUSH;
    int status;
    do {
      stream_->next_out = reinterpret_cast<Bytef*>(chunk_.get());
      stream_->avail_out = static_cast<uInt>(kChunk);
      status = deflate(stream_.get(), piece_flush);
      // Z_BUF_ERROR is let through: it only means no progress was possible, as when the previous
      // round exactly filled the chunk.
      if (status == Z_STREAM_ERROR) return fail("gzip: stream error");
      out_.append(chunk_.get(), kChunk - stream_->avail_out);
    } while (stream_->avail_in > 0 || stream_->avail_out == 0 ||
             (piece_flush == Z_FINISH && status != Z_STREAM_END));
    bytes.remove_prefix(piece);
  } while (!bytes.empty());
  return {};
}

Status GzipWriter::write(std::string_view bytes) {
  // An empty view may hold a null pointer, for which zlib answers the starting checksum, losing
  // the running one.
  if (bytes.empty()) return {};
  crc_ = static_cast<std::uint32_t>(
      crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  length_ += static_cast<std::uint32_t>(bytes.size());
  return deflate_into(bytes, Z_NO_FLUSH);
}

Result<std::string> GzipWriter::finish() {
  TRY_STATUS(deflate_into({}, Z_FINISH));
  deflateEnd(stream_.get());
  open_ = false;
  append_le32(out_, crc_);
  append_le32(out_, length_);
  return std::move(out_);
}

}  // namespace orvane::deploy
