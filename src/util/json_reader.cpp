#include "util/json_reader.h"

#include <utility>

namespace orvane::json_reader {

bool Nesting::open() {
  if (depth_ >= max_depth_) return false;
  ++depth_;
  keys_.emplace_back();
  return true;
}

void Nesting::close() {
  --depth_;
  keys_.pop_back();
}

bool Nesting::name(std::string_view key) { return keys_.back().emplace(key).second; }

bool Nesting::named(std::string_view key) const { return !keys_.empty() && keys_.back().contains(key); }

namespace {

// What a value holds beside its text, as counted for Rules::max_built: a
// heap block's allocator share; a member's node beside its key (the tree's
// links, or an ordered object's pair in a vector grown to twice its length).
constexpr std::size_t kBlockShare = 16;
constexpr std::size_t kNodeShare = 48;

// Builds the value from the parser's events, keeping the rules as they come:
// a text past the depth bound or with a refused duplicate stops the parse, so
// no stored file or peer can drive recursion over the value (copying,
// comparing and dumping a value recurse once per level); one whose value
// would hold more than the rules allow stops where it passes the bound.
template <typename Value>
class Builder {
 public:
  using number_integer_t = typename Value::number_integer_t;
  using number_unsigned_t = typename Value::number_unsigned_t;
  using number_float_t = typename Value::number_float_t;
  using string_t = typename Value::string_t;
  using binary_t = typename Value::binary_t;

  explicit Builder(const Rules& rules)
      : duplicates_(rules.duplicates), nesting_(rules.max_depth), max_built_(rules.max_built) {}

  bool null() { return spend(0) && put(nullptr); }
  bool boolean(bool value) { return spend(0) && put(value); }
  bool number_integer(number_integer_t value) { return spend(0) && put(value); }
  bool number_unsigned(number_unsigned_t value) { return spend(0) && put(value); }
  bool number_float(number_float_t value, const string_t&) { return spend(0) && put(value); }
  bool string(string_t& value) { return spend(text_cost(value.size())) && put(std::move(value)); }
  bool binary(binary_t& value) {
    return spend(kBlockShare + sizeof(binary_t) + value.size()) && put(Value::binary(std::move(value)));
  }
  bool start_object(std::size_t) {
    return spend(kBlockShare + sizeof(typename Value::object_t)) && open(Value::object());
  }
  bool start_array(std::size_t) {
    return spend(kBlockShare + sizeof(typename Value::array_t)) && open(Value::array());
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    // The member's node and key, and the copy the duplicate check keeps.
    const std::size_t kept = duplicates_ == DuplicateKeys::keep_last ? 1 : 2;
    if (!count(kept * (kNodeShare + text_cost(name.size())))) return false;
    if (duplicates_ != DuplicateKeys::keep_last && !nesting_.name(name)) {
      if (duplicates_ == DuplicateKeys::refuse) {
        refusal_ = Refusal{Fault::duplicate_key, name};
        return false;
      }
      (*stack_.back())[std::string(kDuplicateMark)] = true;
    }
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    refusal_ = Refusal{Fault::syntax, error.what()};
    return false;
  }

  Value& root() { return root_; }
  const Refusal& refusal() const { return refusal_; }

 private:
  // Where the next value goes: the root, a new element of the innermost
  // array, or the member of the innermost object the last key named.
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(nullptr);
      return &parent.back();
    }
    return &parent[key_];
  }
  // A text's share: its string, a heap block, and its bytes.
  static constexpr std::size_t text_cost(std::size_t length) { return kBlockShare + sizeof(string_t) + length; }
  // Counts `bytes` more of the value; false past the bound.
  bool count(std::size_t bytes) {
    if (bytes > max_built_ - built_) {
      refusal_ = Refusal{Fault::too_large, {}};
      return false;
    }
    built_ += bytes;
    return true;
  }
  // count() for a new value holding `bytes` beside its own place: itself, in
  // an array grown to twice its length.
  bool spend(std::size_t bytes) { return count(bytes + 2 * sizeof(Value)); }
  bool put(Value value) {
    *slot() = std::move(value);
    return true;
  }
  bool open(Value value) {
    if (!nesting_.open()) {
      refusal_ = Refusal{Fault::too_deep, {}};
      return false;
    }
    Value* at = slot();
    *at = std::move(value);
    stack_.push_back(at);
    return true;
  }
  bool close() {
    nesting_.close();
    stack_.pop_back();
    return true;
  }

  DuplicateKeys duplicates_;
  Nesting nesting_;
  std::size_t max_built_;
  std::size_t built_ = 0;
  Value root_{};
  std::vector<Value*> stack_{};
  string_t key_{};
  Refusal refusal_{Fault::syntax, {}};
};

}  // namespace

template <typename Value>
std::expected<Value, Refusal> read(std::string_view text, const Rules& rules) {
  Builder<Value> builder(rules);
  bool parsed = false;
  try {
    parsed = Value::sax_parse(text, &builder);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(Refusal{Fault::syntax, error.what()});
  }
  if (!parsed) return std::unexpected(builder.refusal());
  return std::move(builder.root());
}

template std::expected<json, Refusal> read<json>(std::string_view, const Rules&);
template std::expected<ordered_json, Refusal> read<ordered_json>(std::string_view, const Rules&);

}  // namespace orvane::json_reader
