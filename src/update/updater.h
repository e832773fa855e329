// The updater add-on's operations, ours on Linux: build an updater for one
// manifest URL, check the manifest against the running version, download the
// package and verify its minisign signature. The package is held by the
// caller; the platform installs it (Platform::install_update) with this
// module's install step (install.h), which start-up hands it.
//
// Transport: https to any host, or plain http to this computer only
// (127.0.0.1, localhost, [::1]), for the manifest and the package alike.
// Redirects are not followed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/records.h"
#include "util/result.h"

namespace orvane::update {

// The most a package may be; a longer download fails with the transport's
// "response too large".
inline constexpr std::size_t kPackageLimit = 256 << 20;

// What the updater needs from the application's configuration; the start-up
// layer hands it down (nothing here reads the context).
struct Config {
  std::string public_key_file;  // text of the minisign public-key file
  std::string current_version;  // "0.2.15"
  std::string user_agent;       // "Orvane/0.2.15"
  std::string platform;         // key of the manifest's "platforms" (platform_key())
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds manifest_timeout{30'000};  // the whole manifest request
  // A download that receives fewer than `lowest_rate` bytes a second over
  // `stall_limit` fails with "timed out", so neither one that stops nor one
  // that drips can hold the check for good.
  std::chrono::seconds stall_limit{60};
  std::size_t lowest_rate = 1024;
};

struct Updater {
  Config config;
  std::string endpoint;  // the manifest's URL
};

// Whether `url` may be fetched: https, or http to 127.0.0.1, localhost or
// [::1]. Errors: "invalid URL: …", "refused {url}: updates come over https,
// or over http from this computer only".
Status allowed_transport(std::string_view url);

// An updater for the one manifest URL `endpoint`; fails with
// allowed_transport's error.
Result<Updater> build_updater(Config config, std::string_view endpoint);

// Fetches the manifest and compares its version with the running one: no
// value when it is not newer, else the record (with `current_version` set).
// Errors: the transport's text, "Manifest request failed with status: 404
// Not Found" (any answer outside 2xx), parse_manifest's and parse_version's.
Result<std::optional<shell::UpdateRecord>> check(const Updater& updater);

// Downloads the package of `update` and verifies it against the configured
// key; answers the bytes only when they verify. Errors: allowed_transport's
// for the package URL, the transport's text ("connect: timed out", "timed
// out" when slower than the lowest rate over the stall limit), "Download request failed with status: 404
// Not Found", "signature: not base64", verify_minisign's.
Result<std::string> download(const Updater& updater, const shell::UpdateRecord& update);

}  // namespace orvane::update
