/*
 * Parses the update manifest into an UpdateRecord for one platform and decides whether an offered
 * version is newer than the running one. The manifest is checked from the outside in: size, JSON,
 * top-level object, version, then the platform's entry. Version texts go through one strict
 * parser, both when a manifest is read and when two versions are compared, so the same forms are
 * refused in both places.
 */
#include "update/manifest.h"

#include <sys/utsname.h>

#include <charconv>

#include <fmt/format.h>

#include "util/json.h"

namespace orvane::update {
namespace {

Result<std::uint32_t> version_number(std::string_view part, std::string_view whole) {
  std::uint32_t value = 0;
  // Nine digits reach at most 999999999, which fits in 32 bits, so the conversion cannot overflow.
  // The digit test also refuses signs and suffixes such as "3-beta", where from_chars alone would
  // stop after the 3 and report success. Leading zeros pass: "007" is 7.
  bool digits_only = !part.empty() && part.size() <= 9 &&
                     part.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits_only || std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc()) {
    return fail(fmt::format("version `{}` is not MAJOR.MINOR.PATCH", whole));
  }
  return value;
}

// The text at `key` of `object`; the error names the field by its path.
Result<std::string> text_field(const json& object, std::string_view key, std::string_view path) {
  const json* value = member(object, key);
  // An explicit null counts as missing; an empty string is accepted.
  if (!value || value->is_null()) return fail(fmt::format("update manifest: field `{}` is missing", path));
  if (!value->is_string()) return fail(fmt::format("update manifest: field `{}` is not a string", path));
  return value->get<std::string>();
}

// An optional text: absent or null is empty.
Result<std::string> optional_text_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || value->is_null()) return std::string();
  if (!value->is_string()) return fail(fmt::format("update manifest: field `{}` is not a string", key));
  return value->get<std::string>();
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto first = text.find('.');
  // Without the first dot the search must not go on, because npos + 1 wraps to 0 and would start
  // again at the beginning.
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return fail(fmt::format("version `{}` is not MAJOR.MINOR.PATCH", text));
  Version version;
  version.major = TRY(version_number(text.substr(0, first), text));
  version.minor = TRY(version_number(text.substr(first + 1, second - first - 1), text));
  version.patch = TRY(version_number(text.substr(second + 1), text));
  return version;
}

std::string platform_key() {
  struct utsname name {};
  if (::uname(&name) != 0) return "linux-unknown";
  // On a machine that uname calls x86_64 the key is "linux-x86_64", which must match a name under
  // platforms exactly.
  return std::string("linux-") + name.machine;
}

Result<shell::UpdateRecord> parse_manifest(std::string_view text, std::string_view platform) {
  if (text.size() > kManifestLimit) return fail("update manifest: too large");
  auto parsed = parse_json(text);
  if (!parsed) return fail("update manifest: " + parsed.error());
  if (!parsed->is_object()) return fail("update manifest: not an object");
  const json& manifest = *parsed;

  shell::UpdateRecord record;
  record.version = TRY(text_field(manifest, "version", "version"));
  // Parsed only to validate it; the record keeps the text as written.
  if (auto version = parse_version(record.version); !version) return fail("update manifest: " + version.error());
  record.notes = TRY(optional_text_field(manifest, "notes"));
  record.date = TRY(optional_text_field(manifest, "pub_date"));

  const json* platforms = member(manifest, "platforms");
  if (!platforms || platforms->is_null()) return fail("update manifest: field `platforms` is missing");
  if (!platforms->is_object()) return fail("update manifest: field `platforms` is not an object");
  const json* entry = member(*platforms, platform);
  if (!entry || !entry->is_object()) return fail(fmt::format("update manifest: no platform `{}`", platform));
  std::string prefix = fmt::format("platforms.{}.", platform);
  record.download_url = TRY(text_field(*entry, "url", prefix + "url"));
  record.signature = TRY(text_field(*entry, "signature", prefix + "signature"));
  return record;
}

// Numbers are compared because text order misleads: "0.10.0" sorts before "0.9.0" as text. Equal
// versions are not newer, and an unreadable version on either side is an error, not false.
Result<bool> is_newer(std::string_view offered, std::string_view running) {
  Version offered_version = TRY(parse_version(offered));
  Version running_version = TRY(parse_version(running));
  return offered_version > running_version;
}

}  // namespace orvane::update
