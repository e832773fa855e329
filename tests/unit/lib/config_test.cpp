// The generated configuration: identity, window, add-on settings, context
// and the committed update key.
#include "lib/config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "home/server.h"
#include "support/environment.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace orvane::lib;
using test_support::read_whole;

namespace {

// Decodes standard padded base64 and returns an empty string on failure. The buffer is as long as
// the input, which is enough because four characters give at most three bytes; it is then cut to
// the decoded length. No characters are set to be ignored, so a line break in the text makes
// decoding fail.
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

}  // namespace

TEST(GeneratedConfig, IdentityWindowAndAddOnSettings) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "Orvane");
  // The text and the three numbers below are separate fields and must agree; a new version changes
  // all four, and the version expected from the context in the next test.
  EXPECT_EQ(config.version_text, "0.2.15");
  EXPECT_EQ(config.version.major, 0);
  EXPECT_EQ(config.version.minor, 2);
  EXPECT_EQ(config.version.patch, 15);
  EXPECT_EQ(config.identifier, "com.orvane.build");
  // Only the length of the description is pinned, so another wording of 52 bytes would pass.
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
  // The endpoint is compared with the built-in server constant plus a path, so changing the server
  // in only one of the two places fails here.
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
  // Asset lookup is case-sensitive: the same name with a capital letter finds nothing.
  EXPECT_FALSE(context.asset("/Index.html"));

  // Two callers with the same first field but a different second field, flag and URL. The same
  // command is then allowed for one and refused for the other, which shows that the answer depends
  // on the call site and not on the command alone.
  const orvane::shell::CallSite ui{"main", "main", true, "orvane-ui://localhost/"};
  const orvane::shell::CallSite site{"main", "web", false, "https://class.example/"};
  EXPECT_TRUE(context.permit(ui, "app_deploy"));
  EXPECT_TRUE(context.permit(ui, "plugin:event|listen"));
  auto refused = context.permit(site, "app_deploy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command app_deploy not allowed by ACL");
  // Even the caller that may run app_deploy is refused a command outside its permissions.
  EXPECT_FALSE(context.permit(ui, "plugin:dialog|message"));
}

TEST(GeneratedConfig, PublicKeyIsTheBase64OfTheCommittedKeyFile) {
  const std::string& encoded = app_config().updater.public_key;
  // 152 characters are 38 groups of four, so the key file decodes to between 112 and 114 bytes,
  // depending on the padding.
  EXPECT_EQ(encoded.size(), 152u);
  std::string file_text = decode_base64(encoded);
  // The comparison covers the whole file, including any final line break, so the key file and the
  // configured value have to be changed together.
  EXPECT_EQ(file_text, read_whole(fs::path(ORVANE_SOURCE_DIR) / "keys/update.pub"));
  EXPECT_EQ(file_text, update_public_key_file());
  // Also catches a failed decode, since the empty string it returns cannot start with this text.
  EXPECT_TRUE(file_text.starts_with("untrusted comment: minisign public key "));
}
