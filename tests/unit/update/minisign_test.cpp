// The minisign check of update packages, against key pairs and signatures
// made by the real minisign tool.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/config.h"
#include "support/environment.h"
#include "support/files.h"
#include "unit/update/signing.h"

namespace fs = std::filesystem;
using orvane::update::verify_minisign;
using test_support::read_whole;
using update_test::KeyPair;
using update_test::make_key_pair;
using update_test::sign;
using update_test::write_file;

TEST(Minisign, SignaturesOfTheToolVerifyAndTamperingIsRefused) {
  test_support::TempEnvironment temp{"workspace"};
  KeyPair pair = make_key_pair(temp.root, "release");
  KeyPair other = make_key_pair(temp.root, "other");
  std::string public_key = read_whole(pair.public_key);
  fs::path package = temp.root / "package.tar.gz";
  std::string data = "package bytes \x01\x02\x00 end";
  // push_back makes the zero byte part of the string, so the signature covers a byte at which C
  // text functions would stop.
  data.push_back('\0');
  write_file(package, data);

  // A legacy signature covers the file's bytes themselves, the newer kind their hash. The verifier
  // has to tell them apart from the signature text, since nothing else is passed to it.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    std::string signature = sign(pair, package, legacy, "timestamp:1 file:package.tar.gz");
    auto good = verify_minisign(data, signature, public_key);
    EXPECT_TRUE(good) << good.error();

    // The key line alone serves as well as the whole file.
    std::string key_line = public_key.substr(public_key.find('\n') + 1);
    EXPECT_TRUE(verify_minisign(data, signature, key_line));

    auto changed_data = verify_minisign(data + "x", signature, public_key);
    ASSERT_FALSE(changed_data);
    EXPECT_EQ(changed_data.error(), "signature does not verify");

    std::string changed_comment = signature;
    // Both texts are 11 characters long, so only one digit changes. The signature over the data
    // still holds; the separate one over the trusted comment must catch this, which is why the
    // error differs.
    changed_comment.replace(changed_comment.find("timestamp:1"), 11, "timestamp:2");
    auto comment_result = verify_minisign(data, changed_comment, public_key);
    ASSERT_FALSE(comment_result);
    EXPECT_EQ(comment_result.error(), "trusted comment signature does not verify");

    auto wrong_key = verify_minisign(data, signature, read_whole(other.public_key));
    ASSERT_FALSE(wrong_key);
    // The key id is compared before the signature itself, so a wrong key is reported as such and
    // not as damaged data.
    EXPECT_EQ(wrong_key.error(), "signature key id does not match the public key");

    // A package signed with a throw-away key never passes the product's key.
    EXPECT_FALSE(verify_minisign(data, signature, orvane::lib::update_public_key_file()));
  }
}

TEST(Minisign, MalformedInputsAreErrors) {
  test_support::TempEnvironment temp{"workspace"};
  KeyPair pair = make_key_pair(temp.root, "release");
  std::string public_key = read_whole(pair.public_key);
  fs::path package = temp.root / "package";
  write_file(package, "data");
  std::string signature = sign(pair, package, false, "t");

  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    const char* error_start;
  };
  // Each row spoils either the signature or the key and leaves the other good, so the start of the
  // message shows which input was blamed. The short key is valid base64 but gives only two bytes,
  // so decoding without an error is not enough.
  const Case cases[] = {
      {"empty signature", "", public_key, "bad signature: "},
      {"two lines", signature.substr(0, signature.find("trusted comment")), public_key, "bad signature: "},
      {"bad key base64", signature, "untrusted comment: x\n!!!!\n", "bad public key: "},
      {"empty key", signature, "", "bad public key: "},
      {"short key", signature, "untrusted comment: x\nRWQ=\n", "bad public key: "},
  };
  for (const auto& c : cases) {
    auto result = verify_minisign("data", c.signature, c.key);
    ASSERT_FALSE(result) << c.name;
    // Only the start is fixed; what follows the colon may differ from one defect to the next.
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
  }
}
