// JSON values: `json` keeps object keys in ascending order (generic values),
// `ordered_json` keeps them in insertion order (records whose declared field
// order must be kept). Parsing and dumping never throw; they answer Results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/kinded.h"
#include "util/result.h"

namespace orvane {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses one JSON text (surrounding whitespace allowed). Error: "invalid JSON: {detail}".
Result<json> parse_json(std::string_view text);

// What a refused text's error holds: the parser's detail after "invalid
// JSON: ", or no detail (the bare "invalid JSON").
enum class JsonFault { unnamed, detailed };

// parse_json with the error's kind beside the same text.
KindedResult<json, JsonFault> parse_json_kinded(std::string_view text);

// The detail of a refusal ("[json.exception.parse_error.101] …", "nested
// deeper than 256 levels"), or the whole text when it has none.
std::string_view json_fault_detail(const Kinded<JsonFault>& fault);
Result<ordered_json> parse_ordered_json(std::string_view text);

// Like parse_json, but an object that names one key twice (at any depth) is
// refused with "invalid JSON: duplicate key \"{key}\"". For stored files that
// must be unambiguous.
Result<json> parse_json_unique_keys(std::string_view text);
Result<ordered_json> parse_ordered_json_unique_keys(std::string_view text);

// Compact text (no blanks). Invalid UTF-8 inside strings becomes U+FFFD instead
// of throwing. `indent` >= 0 pretty-prints with that many blanks per level.
std::string dump_json(const json& value, int indent = -1);
std::string dump_json(const ordered_json& value, int indent = -1);

// The member `key` of `object` without a copy (it points into `object`), or
// null when `object` is no object or lacks it.
const json* member(const json& object, std::string_view key);

// The text member `key` without a copy, or null when it is missing or no text.
const std::string* string_member(const json& object, std::string_view key);

// Field readers for argument objects: the value when `object` is an object
// holding `key` with the right type, else nullopt (absent, null or another
// type all answer nullopt).
std::optional<std::string> string_field(const json& object, std::string_view key);
std::optional<bool> bool_field(const json& object, std::string_view key);
std::optional<std::int64_t> int_field(const json& object, std::string_view key);
std::optional<std::uint64_t> uint_field(const json& object, std::string_view key);
std::optional<double> number_field(const json& object, std::string_view key);

}  // namespace orvane
