/*
 * Parses JSON texts into values, dumps them back, and reads typed members out of them. The parsers
 * all go through parse_checked, which runs json_reader::read under the depth bound and words its
 * refusal as one text with a JsonFault kind; plain() then drops the kind for callers that want
 * only the text. The field readers look keys up through member(), so a value that is no object
 * answers like a missing key instead of throwing.
 */
#include "util/json.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "util/json_budget.h"
#include "util/json_reader.h"

namespace orvane {
namespace {

// Deepest nesting of objects and arrays a parsed text may hold; deeper texts
// are refused ("invalid JSON: nested deeper than 256 levels"), so no stored
// file or peer can drive recursion over the value.
constexpr std::size_t kMaxJsonDepth = 256;

// json_fault_detail cuts a detailed text by the lengths of these two (12 + 2 characters), so
// refusal must keep joining exactly them in front of the detail.
constexpr std::string_view kInvalid = "invalid JSON";
constexpr std::string_view kDetailFollows = ": ";

std::unexpected<Kinded<JsonFault>> refusal(std::string_view detail) {
  if (detail.empty()) return fail(JsonFault::unnamed, std::string(kInvalid));
  return fail(JsonFault::detailed, std::string(kInvalid) + std::string(kDetailFollows) + std::string(detail));
}

// `budget` is left unbounded unless a caller passes one; the depth bound holds for every parse.
template <typename Value>
KindedResult<Value, JsonFault> parse_checked(std::string_view text, bool unique_keys,
                                             std::size_t budget = SIZE_MAX) {
  auto value = json_reader::read<Value>(
      text, {.max_depth = kMaxJsonDepth,
             .duplicates = unique_keys ? json_reader::DuplicateKeys::refuse : json_reader::DuplicateKeys::keep_last,
             .max_built = budget});
  if (value) return std::move(*value);
  switch (value.error().fault) {
    case json_reader::Fault::too_deep:
      return refusal("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    case json_reader::Fault::duplicate_key: return refusal("duplicate key \"" + value.error().detail + "\"");
    case json_reader::Fault::too_large:
      return refusal("its values would take more than " + std::to_string(budget) + " bytes");
    case json_reader::Fault::syntax: break;
  }
  // Only a syntax fault gets here; its detail may be empty, which makes the refusal unnamed.
  return refusal(value.error().detail);
}

}  // namespace

Result<json> parse_json(std::string_view text) { return plain(parse_checked<json>(text, false)); }
KindedResult<json, JsonFault> parse_json_kinded(std::string_view text) { return parse_checked<json>(text, false); }
Result<ordered_json> parse_ordered_json(std::string_view text) {
  return plain(parse_checked<ordered_json>(text, false));
}
Result<json> parse_json_unique_keys(std::string_view text) { return plain(parse_checked<json>(text, true)); }
Result<ordered_json> parse_ordered_json_unique_keys(std::string_view text) {
  return plain(parse_checked<ordered_json>(text, true));
}
Result<json> parse_json_within(std::string_view text, std::size_t budget) {
  return plain(parse_checked<json>(text, false, budget));
}
// Under refuse the reader also counts the key copies it keeps for the check, so a text that fits
// `budget` in parse_json_within can be too large here.
Result<json> parse_json_unique_keys_within(std::string_view text, std::size_t budget) {
  return plain(parse_checked<json>(text, true, budget));
}

// The view points into `fault`, which must outlive it.
std::string_view json_fault_detail(const Kinded<JsonFault>& fault) {
  std::string_view text = fault.text;
  if (fault.kind == JsonFault::detailed) text.remove_prefix(kInvalid.size() + kDetailFollows.size());
  return text;
}

std::string dump_json(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> string_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> bool_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// is_number_integer is also true for unsigned values, so the unsigned case has to be tested first.
// A float is refused even when whole: 3.0 answers nullopt.
std::optional<std::int64_t> int_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // 9223372036854775808 is one past the largest int64 and would turn negative in the cast below.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> uint_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A signed value can still be non-negative, as when code built it from an int; -1 is refused,
  // since the cast would make it 18446744073709551615.
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 reads as
// 9007199254740992.
std::optional<double> number_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace orvane
