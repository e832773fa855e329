/*
 * Checks a detached minisign signature over a byte string with libsodium. The key text and the
 * signature text are each split into lines, base64-decoded and cut into fixed-size fields.
 * verify_minisign then compares the key ids, verifies the signature over the data or its hash, and
 * last verifies a second signature that covers the first one and the trusted comment. A failing
 * step returns its error at once, so success means that both signatures verified under the same
 * key.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "util/base64.h"

namespace orvane::update {
namespace {

constexpr std::size_t key_id_size = 8;

struct PublicKey {
  std::array<unsigned char, key_id_size> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  // Set for the algorithm tag "ED", where the signature covers a hash of the data; with "Ed" it
  // covers the data itself.
  bool prehashed = false;
  std::array<unsigned char, key_id_size> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty one in the middle.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::vector<unsigned char>> decode_base64(std::string_view text) {
  auto bytes = TRY(base64::decode(text));
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view key_line;
  for (auto line : lines_of(text)) {
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    key_line = line;
    break;
  }
  auto bytes = decode_base64(key_line);
  if (!bytes) return fail("bad public key: " + bytes.error());
  // 2 algorithm bytes, 8 of key id and 32 of key make 42; the exact match keeps the indexing and
  // the copies below in bounds.
  if (bytes->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES) {
    return fail("bad public key: wrong length");
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("bad public key: unknown algorithm");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key_id_size, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + key_id_size, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  // The lines are read by position, so this has to come before any indexing; lines after the
  // fourth are ignored.
  if (lines.size() < 4) return fail("bad signature: expected four lines");
  if (!lines[0].starts_with("untrusted comment:")) return fail("bad signature: no comment line");
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (!lines[2].starts_with(trusted_prefix)) return fail("bad signature: no trusted comment");

  auto signature_bytes = decode_base64(lines[1]);
  if (!signature_bytes) return fail("bad signature: " + signature_bytes.error());
  if (signature_bytes->size() != 2 + key_id_size + crypto_sign_BYTES) {
    return fail("bad signature: wrong length");
  }
  Signature signature;
  auto algorithm = std::string_view(reinterpret_cast<const char*>(signature_bytes->data()), 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("bad signature: unknown algorithm");
  }
  std::copy_n(signature_bytes->begin() + 2, key_id_size, signature.key_id.begin());
  std::copy_n(signature_bytes->begin() + 2 + key_id_size, crypto_sign_BYTES,
              signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));

  auto global_bytes = decode_base64(lines[3]);
  if (!global_bytes || global_bytes->size() != crypto_sign_BYTES) {
    return fail("bad signature: bad global signature");
  }
  std::copy(global_bytes->begin(), global_bytes->end(), signature.global_signature.begin());
  return signature;
}

}  // namespace

Status verify_minisign(std::string_view data, std::string_view signature_file,
                       std::string_view public_key_file) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and each verification may call it.
  if (sodium_init() < 0) return fail("signature check: libsodium failed to start");
  auto key = TRY(parse_public_key(public_key_file));
  auto signature = TRY(parse_signature(signature_file));
  // A matching id proves nothing by itself; it only reports a wrong key early, with a clearer
  // error than a failed verification.
  if (signature.key_id != key.key_id) return fail("signature key id does not match the public key");

  std::string_view message = data;
  // Declared outside the branch because `message` may still view it when the signature is
  // verified.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  if (crypto_sign_verify_detached(signature.signature.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.key.data()) != 0) {
    return fail("signature does not verify");
  }

  // The trusted comment is bound to the signature by a second signature.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  // The signed bytes are the raw 64-byte signature followed by the comment without its "trusted
  // comment: " prefix, so a comment taken from another signature fails here.
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return fail("trusted comment signature does not verify");
  }
  return {};
}

}  // namespace orvane::update
