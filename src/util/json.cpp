#include "util/json.h"

#include <limits>
#include <set>
#include <vector>

namespace orvane {
namespace {

// Deepest nesting of objects and arrays a parsed text may hold; deeper texts
// are refused ("invalid JSON: nested deeper than 256 levels"), so no stored
// file or peer can drive recursion over the value.
constexpr std::size_t kMaxJsonDepth = 256;

constexpr std::string_view kInvalid = "invalid JSON";
constexpr std::string_view kDetailFollows = ": ";

// Builds the value through nlohmann's DOM builder, counting open containers so
// a text nested past kMaxJsonDepth stops the parse (copying, comparing and
// dumping a value recurse once per level, so a deep stored file would
// otherwise overflow the stack), and, when asked, remembering the keys of
// every open object so a key given twice stops it too.
template <typename Value>
class CheckedBuilder {
 public:
  using number_integer_t = typename Value::number_integer_t;
  using number_unsigned_t = typename Value::number_unsigned_t;
  using number_float_t = typename Value::number_float_t;
  using string_t = typename Value::string_t;
  using binary_t = typename Value::binary_t;

  CheckedBuilder(Value& root, bool unique_keys) : builder_(root, false), unique_keys_(unique_keys) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
  bool start_object(std::size_t size) {
    if (!open()) return false;
    if (unique_keys_) open_keys_.emplace_back();
    return builder_.start_object(size);
  }
  bool key(string_t& name) {
    if (unique_keys_ && !open_keys_.back().insert(name).second) {
      detail_ = "duplicate key \"" + name + "\"";
      return false;
    }
    return builder_.key(name);
  }
  bool end_object() {
    --depth_;
    if (unique_keys_) open_keys_.pop_back();
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return open() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    detail_ = error.what();
    return false;
  }

  // Why the parse stopped, without the "invalid JSON: " in front; empty when
  // the parser gave no reason.
  const std::string& detail() const { return detail_; }

 private:
  bool open() {
    if (++depth_ <= kMaxJsonDepth) return true;
    detail_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Value> builder_;
  bool unique_keys_;
  std::size_t depth_ = 0;
  std::vector<std::set<string_t>> open_keys_;
  std::string detail_;
};

std::unexpected<Kinded<JsonFault>> refusal(std::string_view detail) {
  if (detail.empty()) return fail(JsonFault::unnamed, std::string(kInvalid));
  return fail(JsonFault::detailed, std::string(kInvalid) + std::string(kDetailFollows) + std::string(detail));
}

template <typename Value>
KindedResult<Value, JsonFault> parse_checked(std::string_view text, bool unique_keys) {
  Value root;
  CheckedBuilder<Value> builder(root, unique_keys);
  bool ok = false;
  try {
    ok = Value::sax_parse(text, &builder);
  } catch (const nlohmann::json::exception& error) {
    return refusal(error.what());
  }
  if (!ok) return refusal(builder.detail());
  return root;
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

std::optional<std::int64_t> int_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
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
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::optional<double> number_field(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace orvane
