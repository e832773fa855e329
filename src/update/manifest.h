// The update manifest the class server publishes, and the version rules:
//
//   {"version": "0.2.16", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "…", "signature": "…"}}}
//
// `signature` is the base64 of the whole .minisig text of the package.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/records.h"
#include "util/result.h"

namespace orvane::update {

// The most a manifest may be; a longer answer is refused unread.
inline constexpr std::size_t kManifestLimit = 1 << 20;

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "MAJOR.MINOR.PATCH", each a decimal number of at most 9 digits.
// Error: "version `{text}` is not MAJOR.MINOR.PATCH".
Result<Version> parse_version(std::string_view text);

// This machine's key in "platforms": "linux-" and the machine of uname
// ("linux-x86_64", "linux-aarch64").
std::string platform_key();

// Reads a manifest for `platform` (a key of "platforms"). The record's
// `current_version` is left empty. Errors (each names what is wrong):
// "update manifest: invalid JSON: …", "update manifest: not an object",
// "update manifest: field `version` is missing", "… is not a string",
// "update manifest: no platform `linux-x86_64`", "update manifest: field
// `platforms.linux-x86_64.url` is missing", "update manifest: version `x`
// is not MAJOR.MINOR.PATCH".
Result<shell::UpdateRecord> parse_manifest(std::string_view text, std::string_view platform);

// Whether `offered` is a greater version than `running`; a version that does
// not parse is an error naming it.
Result<bool> is_newer(std::string_view offered, std::string_view running);

}  // namespace orvane::update
