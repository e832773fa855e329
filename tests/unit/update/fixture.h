// A class server publishing a signed update, a headless application with the
// update state, and readers of what the checks told (events and log lines).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/classroom.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "unit/update/packages.h"
#include "unit/update/signing.h"
#include "update/manifest.h"
#include "update/updater.h"
#include "util/json.h"

namespace update_test {

// One event "update-state" as sent: the payload's text keeps its key order.
inline std::vector<std::string> update_events(const orvane::shell::HeadlessPlatform& platform) {
  std::vector<std::string> payloads;
  for (const auto& emitted : platform.events())
    if (emitted.event == "update-state") payloads.push_back(emitted.payload);
  return payloads;
}

// The lines of a file; none when it is missing.
inline std::vector<std::string> file_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(fs::exists(file) ? test_support::read_whole(file) : "");
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The messages of the activity log's lines, without their time stamps.
inline std::vector<std::string> log_messages(const fs::path& data) {
  std::vector<std::string> messages = file_lines(data / "deeplink.log");
  for (std::string& line : messages) line.erase(0, line.find(' ') + 1);
  return messages;
}

inline std::string event(const char* status, const char* version, const char* message, bool manual) {
  orvane::ordered_json payload;
  payload["status"] = status;
  payload["version"] = version ? orvane::ordered_json(version) : orvane::ordered_json(nullptr);
  payload["message"] = message ? orvane::ordered_json(message) : orvane::ordered_json(nullptr);
  payload["manual"] = manual;
  return orvane::dump_json(payload);
}

struct Published {
  test_support::TempEnvironment env{{"data"}};
  KeyPair key = make_key_pair(env.root / "keys", "release");
  test_support::Classroom classroom{env.root / "classroom"};
  fs::path downloads = env.root / "classroom" / "classroom-root" / "downloads";
  // A whole package whose files carry the mark "new" (packages.h).
  std::string package = package_bytes(env.root / "package.tar.gz", package_entries("new"));

  Published() { env.environment.set("ORVANE_UPDATE_ENDPOINT", manifest_url()); }

  std::string manifest_url() const { return classroom.url("/downloads/latest.json"); }

  // Writes the package `name` and a manifest offering it as `version`, signed
  // by `signer` (the trusted key by default); answers the .minisig text.
  std::string publish(const std::string& version, const KeyPair* signer = nullptr,
                      const std::string& name = "orvane-0.2.16", bool legacy = false) {
    write_file(downloads / name, package);
    std::string signature = sign(signer ? *signer : key, downloads / name, legacy, "timestamp:1 file:" + name);
    write_manifest(version, classroom.url("/downloads/" + name), signature);
    return signature;
  }

  void write_manifest(const std::string& version, const std::string& url, const std::string& signature) {
    write_file(downloads / "latest.json", manifest(version, orvane::update::platform_key(), url, signature));
  }

  orvane::update::Config config() const {
    orvane::update::Config config;
    config.public_key_file = key.public_text();
    config.current_version = "0.2.15";
    config.user_agent = "Orvane/0.2.15";
    config.platform = orvane::update::platform_key();
    config.stall_limit = std::chrono::seconds(2);
    return config;
  }

  std::size_t manifest_requests() const { return classroom.log_of("/downloads/latest.json").size(); }
};

}  // namespace update_test
