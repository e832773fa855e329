// A strict reader of the class server's records: a JSON text read against a
// small schema of structs, text and true/false fields, with the messages and
// places a careful reader gives ("missing field `id` at line 1 column 40").
//
// Rules: a struct is a JSON object whose keys may come in any order; keys the
// schema does not name are skipped with their values; a key given twice is
// an error; a missing required key is an error; null is absent for a
// nullable field and a type error for any other; the text must hold exactly
// one value with nothing but whitespace after it; nesting deeper than 128
// is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane::deploy {

struct Schema;

enum class FieldType { text, boolean, record };

struct Field {
  std::string_view key;
  FieldType type;
  bool required;  // a missing key is an error
  bool nullable;  // null reads as absent
  const Schema* record = nullptr;  // for FieldType::record
};

struct Schema {
  std::string_view name;  // "AppInfo": named in "expected struct AppInfo"
  std::span<const Field> fields;
};

// The object `text` holds, read against `schema`: its fields (absent optional
// ones as null, nested records as objects) and nothing else. Errors: the
// reader's message and " at line {} column {}", e.g. "missing field
// `disabled` at line 1 column 77", "duplicate field `id` at line 1 column
// 14", "invalid type: string \"x\", expected struct AppInfo at line 1 column
// 3", "trailing characters at line 1 column 4", "EOF while parsing a value
// at line 1 column 0".
Result<json> read_strict(std::string_view text, const Schema& schema);

}  // namespace orvane::deploy
