// The generated configuration and the minisign check of update packages,
// against key pairs made by the real minisign tool.
#include "lib/config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "home/server.h"
#include "lib/minisign.h"
#include "support/environment.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace orvane::lib;
using test_support::read_whole;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string decode_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "";
  }
  out.resize(length);
  return out;
}

// A throw-away key pair in a temporary folder, made by the minisign tool.
struct KeyPair {
  fs::path public_key;
  fs::path secret_key;
};

KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  KeyPair pair{folder / (name + ".pub"), folder / (name + ".key")};
  std::string command = "minisign -G -W -p '" + pair.public_key.string() + "' -s '" +
                        pair.secret_key.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return pair;
}

std::string sign(const KeyPair& pair, const fs::path& file, bool legacy, const std::string& trusted) {
  std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                        pair.secret_key.string() + "' -t '" + trusted + "' -m '" + file.string() +
                        "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_whole(file.string() + ".minisig");
}

}  // namespace

TEST(GeneratedConfig, IdentityWindowAndAddOnSettings) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "Orvane");
  EXPECT_EQ(config.version_text, "0.2.15");
  EXPECT_EQ(config.version.major, 0);
  EXPECT_EQ(config.version.minor, 2);
  EXPECT_EQ(config.version.patch, 15);
  EXPECT_EQ(config.identifier, "com.orvane.build");
  EXPECT_EQ(config.package.description.size(), 52u);
  EXPECT_EQ(config.package.package_name, "orvane-build");

  ASSERT_EQ(config.windows.size(), 1u);
  const orvane::shell::WindowEntry& window = main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Orvane");
  EXPECT_EQ(window.width, 1100);
  EXPECT_EQ(window.height, 720);
  EXPECT_EQ(window.min_width, 720);
  EXPECT_EQ(window.min_height, 480);
  EXPECT_FALSE(window.create_at_start);
  EXPECT_TRUE(window.light_appearance);

  ASSERT_EQ(config.deep_link_schemes.size(), 1u);
  EXPECT_EQ(config.deep_link_schemes[0], "orvane");
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_EQ(config.updater.endpoints[0], std::string(orvane::home::builtin_class_server) + "/downloads/latest.json");
  EXPECT_TRUE(orvane::home::builtin_class_server.starts_with("https://"));
  EXPECT_EQ(config.updater.windows_install_mode, "passive");
}

TEST(GeneratedConfig, ContextServesTheEmbeddedFilesAndAppliesThePermissions) {
  orvane::shell::AppContext context = app_context();
  EXPECT_EQ(context.product_name, "Orvane");
  EXPECT_EQ(context.version, "0.2.15");
  EXPECT_EQ(context.identifier, "com.orvane.build");
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_FALSE(context.windows[0].create_at_start);
  EXPECT_EQ(context.update_pubkey, app_config().updater.public_key);

  auto page = context.asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->body->find("<html"), std::string::npos);
  EXPECT_FALSE(context.asset("/Index.html"));

  const orvane::shell::CallSite ui{"main", "main", true, "orvane-ui://localhost/"};
  const orvane::shell::CallSite site{"main", "web", false, "https://class.example/"};
  EXPECT_TRUE(context.permit(ui, "app_deploy"));
  EXPECT_TRUE(context.permit(ui, "plugin:event|listen"));
  auto refused = context.permit(site, "app_deploy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command app_deploy not allowed by ACL");
  EXPECT_FALSE(context.permit(ui, "plugin:dialog|message"));
}

TEST(GeneratedConfig, PublicKeyIsTheBase64OfTheCommittedKeyFile) {
  const std::string& encoded = app_config().updater.public_key;
  EXPECT_EQ(encoded.size(), 152u);
  std::string file_text = decode_base64(encoded);
  EXPECT_EQ(file_text, read_whole(fs::path(ORVANE_SOURCE_DIR) / "keys/update.pub"));
  EXPECT_EQ(file_text, update_public_key_file());
  EXPECT_TRUE(file_text.starts_with("untrusted comment: minisign public key "));
}

TEST(Minisign, SignaturesOfTheToolVerifyAndTamperingIsRefused) {
  test_support::TempEnvironment temp{"workspace"};
  KeyPair pair = make_key_pair(temp.root, "release");
  KeyPair other = make_key_pair(temp.root, "other");
  std::string public_key = read_whole(pair.public_key);
  fs::path package = temp.root / "package.tar.gz";
  std::string data = "package bytes \x01\x02\x00 end";
  data.push_back('\0');
  write_file(package, data);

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
    changed_comment.replace(changed_comment.find("timestamp:1"), 11, "timestamp:2");
    auto comment_result = verify_minisign(data, changed_comment, public_key);
    ASSERT_FALSE(comment_result);
    EXPECT_EQ(comment_result.error(), "trusted comment signature does not verify");

    auto wrong_key = verify_minisign(data, signature, read_whole(other.public_key));
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error(), "signature key id does not match the public key");

    // A package signed with a throw-away key never passes the product's key.
    EXPECT_FALSE(verify_update_signature(data, signature));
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
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
  }
}
