// deploy::picture: which data URLs become a thumbnail.
#include "deploy/picture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane {
namespace {

// Runs a table of data URLs through deploy::picture and compares the decoded bytes and content
// type, or the refusal. Prefix and type must match in exact lower case, and the payload must be
// the canonical base64 spelling of its bytes: QUI= gives AB, while QUJ= encodes the same two bytes
// with a leftover bit set and is refused. An empty payload is accepted as a picture of no bytes.
TEST(Picture, OnlyCanonicalImagesOfThreeTypes) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> bytes;  // nullopt: refused
    // Refused rows leave this out, since it is compared only once a picture came back.
    const char* type = "";
  } cases[] = {
      {"png, four letters", "data:image/png;base64,QUJD", "ABC", "image/png"},
      {"jpeg with padding", "data:image/jpeg;base64,QUI=", "AB", "image/jpeg"},
      {"webp with two pads", "data:image/webp;base64,QQ==", "A", "image/webp"},
      {"empty payload", "data:image/png;base64,", "", "image/png"},
      {"gif", "data:image/gif;base64,QUJD", std::nullopt},
      {"capital prefix", "DATA:image/png;base64,QUJD", std::nullopt},
      {"capital type", "data:image/PNG;base64,QUJD", std::nullopt},
      {"a parameter", "data:image/png;name=x.png;base64,QUJD", std::nullopt},
      {"no base64 marker", "data:image/png,QUJD", std::nullopt},
      {"missing padding", "data:image/png;base64,QUI", std::nullopt},
      {"non-zero trailing bits", "data:image/png;base64,QUJ=", std::nullopt},
      {"non-zero bits before two pads", "data:image/png;base64,QR==", std::nullopt},
      {"url-safe alphabet", "data:image/png;base64,-_-_", std::nullopt},
      {"blank inside", "data:image/png;base64,QU JD", std::nullopt},
      {"three pads", "data:image/png;base64,Q===", std::nullopt},
      {"pad in the middle", "data:image/png;base64,QQ==QUJD", std::nullopt},
      {"not a data URL", "https://example.com/a.png", std::nullopt},
  };
  for (const auto& item : cases) {
    auto picture = deploy::picture(item.text);
    // Ends the test on disagreement, so past this line a returned picture means item.bytes holds a
    // value to dereference.
    ASSERT_EQ(picture.has_value(), item.bytes.has_value()) << item.name;
    if (!picture) continue;
    EXPECT_EQ(picture->bytes, *item.bytes) << item.name;
    EXPECT_EQ(picture->content_type, item.type) << item.name;
  }
}

}  // namespace
}  // namespace orvane
