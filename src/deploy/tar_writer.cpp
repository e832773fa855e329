/*
 * Builds the parts of a GNU tar archive as bytes for the caller to write in order: tar_header, the
 * content, tar_padding for that content's size, and tar_end once after the last entry. Each header
 * starts as a zeroed block, is filled field by field, and gets its checksum last.
 */
#include "deploy/tar_writer.h"

#include <sys/sysmacros.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane::deploy {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameField = 100;
// Field offsets and widths of the GNU header.
struct Field {
  std::size_t offset, width;
};
// Header bytes outside these fields, such as the owner names, keep the NULs of the zeroed block.
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChecksum{148, 8}, kType{156, 1}, kMagic{257, 8}, kDevMajor{329, 8}, kDevMinor{337, 8};

using Block = std::array<char, kBlock>;

// Zero-padded octal digits filling all but the field's last byte, which
// stays NUL. False when the value has more digits than fit.
bool put_octal(Block& block, Field field, std::uint64_t value) {
  // Width 8 gives seven digits, so 0644 is written as 0000644. On false the field is left
  // untouched.
  const std::string digits = fmt::format("{:0{}o}", value, field.width - 1);
  if (digits.size() > field.width - 1) return false;
  std::memcpy(block.data() + field.offset, digits.data(), digits.size());
  return true;
}

// Text that fills the field gets no closing NUL; shorter text relies on the block being zeroed.
void put_text(Block& block, Field field, std::string_view text) {
  std::memcpy(block.data() + field.offset, text.data(), std::min(text.size(), field.width));
}

// Call it after every other field is set. The sum counts the checksum field as spaces; clearing it
// afterwards leaves the last byte NUL.
void put_checksum(Block& block) {
  std::memset(block.data() + kChecksum.offset, ' ', kChecksum.width);
  std::uint64_t sum = 0;
  for (char byte : block) sum += static_cast<unsigned char>(byte);
  std::memset(block.data() + kChecksum.offset, 0, kChecksum.width);
  put_octal(block, kChecksum, sum);
}

Block new_header(TarType type) {
  Block block{};
  // The explicit length keeps the NUL inside the literal.
  put_text(block, kMagic, std::string_view("ustar  \0", 8));
  block[kType.offset] = static_cast<char>(type);
  return block;
}

}  // namespace

Result<std::string> tar_header(std::string_view name, TarType type, std::uint64_t size, mode_t mode_bits,
                               dev_t rdev) {
  std::string out;
  // A name of exactly 100 bytes still fits. One of 101 needs 102 content bytes with its NUL, then
  // 410 of padding.
  if (name.size() > kNameField) {
    // The long-name record: its content is the name and a NUL.
    Block record = new_header(TarType::long_name);
    put_text(record, kName, "././@LongLink");
    put_octal(record, kMode, 0644);
    put_octal(record, kUid, 0);
    put_octal(record, kGid, 0);
    put_octal(record, kSize, name.size() + 1);
    put_octal(record, kMtime, 0);
    put_checksum(record);
    out.append(record.data(), record.size());
    out.append(name);
    out.push_back('\0');
    out.append(tar_padding(name.size() + 1));
  }
  Block header = new_header(type);
  put_text(header, kName, name);  // cut to the field when a long-name record came first
  const bool executable = type == TarType::folder || (mode_bits & S_IXUSR) != 0;
  put_octal(header, kMode, executable ? 0755 : 0644);
  put_octal(header, kUid, 0);
  put_octal(header, kGid, 0);
  // Eleven octal digits end one byte short of 8 GiB; from there on no header is returned.
  if (!put_octal(header, kSize, size)) return fail(fmt::format("{}: too large for the archive", name));
  put_octal(header, kMtime, static_cast<std::uint64_t>(kTarTime));
  if (type == TarType::character_device || type == TarType::block_device) {
    put_octal(header, kDevMajor, major(rdev));
    put_octal(header, kDevMinor, minor(rdev));
  } else {
    put_octal(header, kDevMajor, 0);
    put_octal(header, kDevMinor, 0);
  }
  put_checksum(header);
  out.append(header.data(), header.size());
  return out;
}

std::string_view tar_padding(std::uint64_t size) {
  static const std::string zeros(kBlock, '\0');
  // Size 513 needs 511 bytes; 0 and 512 need none.
  const std::size_t rest = size % kBlock;
  return std::string_view(zeros).substr(0, rest == 0 ? 0 : kBlock - rest);
}

std::string_view tar_end() {
  static const std::string zeros(2 * kBlock, '\0');
  return zeros;
}

}  // namespace orvane::deploy
