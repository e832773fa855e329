// Throw-away minisign key pairs and signatures made by the real minisign
// tool, and the class server's update folder filled with a signed package.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "util/base64.h"
#include "util/json.h"

namespace update_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct KeyPair {
  fs::path public_key;
  fs::path secret_key;
  std::string public_text() const { return test_support::read_whole(public_key); }
};

inline KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  KeyPair pair{folder / (name + ".pub"), folder / (name + ".key")};
  std::string command = "minisign -G -W -p '" + pair.public_key.string() + "' -s '" +
                        pair.secret_key.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return pair;
}

// The .minisig text of `file` (prehashed, or legacy with `legacy`).
inline std::string sign(const KeyPair& pair, const fs::path& file, bool legacy, const std::string& trusted) {
  std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                        pair.secret_key.string() + "' -t '" + trusted + "' -m '" + file.string() +
                        "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test_support::read_whole(file.string() + ".minisig");
}

// A manifest as the class server publishes it, for this machine's platform.
inline std::string manifest(const std::string& version, const std::string& platform, const std::string& url,
                            const std::string& signature_file) {
  orvane::json platforms = orvane::json::object();
  platforms[platform] = {{"url", url}, {"signature", orvane::base64::encode(signature_file)}};
  return orvane::dump_json(orvane::json{{"version", version}, {"notes", "notes"}, {"pub_date", "2026-03-01T00:00:00Z"},
                                {"platforms", platforms}});
}

}  // namespace update_test
