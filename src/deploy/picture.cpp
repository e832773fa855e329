/*
 * Splits a data URL into type and payload as views of the caller's text, and copies nothing until
 * both are accepted. The checks run in order and the first to fail ends in nullopt. The payload's
 * form is settled here before base64::decode sees it, so what is accepted does not hinge on how
 * lenient that decoder is.
 */
#include "deploy/picture.h"

#include <array>

#include "util/base64.h"

namespace orvane::deploy {

namespace {

int sextet(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 26;
  if (letter >= '0' && letter <= '9') return letter - '0' + 52;
  if (letter == '+') return 62;
  if (letter == '/') return 63;
  return -1;
}

// Standard alphabet, whole groups of four, "=" only as the padding of the
// last group, and the bits that padding drops all zero: exactly the texts
// an encoder writes.
bool is_canonical_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  // Counting stops at two, so "====" leaves two "=" among the letters, where sextet refuses them.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view letters = text.substr(0, text.size() - padding);
  for (char letter : letters) {
    if (sextet(letter) < 0) return false;
  }
  if (padding == 0) return true;
  // Padding implies at least two letters here, so back() is valid. "QQ==" passes, Q being 16 with
  // its low four bits zero; "QR==" fails, R being 17.
  const int last = sextet(letters.back());
  return padding == 1 ? (last & 0x3) == 0 : (last & 0xf) == 0;
}

}  // namespace

std::optional<Picture> picture(std::string_view data_url) {
  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kMarker = ";base64,";
  if (!data_url.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = data_url.substr(kPrefix.size());
  const std::size_t marker = rest.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view type = rest.substr(0, marker);
  constexpr std::array<std::string_view, 3> kTypes = {"image/png", "image/jpeg", "image/webp"};
  bool known = false;
  for (std::string_view accepted : kTypes) known = known || type == accepted;
  if (!known) return std::nullopt;
  const std::string_view payload = rest.substr(marker + kMarker.size());
  if (!is_canonical_base64(payload)) return std::nullopt;
  auto bytes = base64::decode(payload);
  if (!bytes) return std::nullopt;
  return Picture{std::move(*bytes), std::string(type)};
}

}  // namespace orvane::deploy
