/*
 * Decodes a JSON text against a schema while nlohmann's SAX parser reads it, with no tree of the
 * whole document built first. read_strict feeds the text through CountingIterator, which tells
 * Decoder how many bytes have been read so that an error can be placed. Decoder keeps two things
 * in step: expect_, what the next value must be, and frames_, the stack of open containers. A key
 * sets the expectation, a value event checks it, and deliver stores the result in the innermost
 * record. A handler that returns false ends the parse with error_ set.
 */
#include "deploy/strict_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "util/json_reader.h"

namespace orvane::deploy {

namespace {

// Records and skipped containers count alike, since start_object and start_array both go through
// deeper().
constexpr std::size_t kDepthLimit = 128;

// Hands the parser one byte at a time and remembers how far it got, so every
// event knows its place in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // `furthest` points into the Decoder, so whatever copies the parser makes of the iterator report
  // to one place. The end iterator passes null and reports nothing.
  CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (furthest_ && at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Compares places only, so the reporting iterator can meet the end iterator, whose furthest_ is
  // null.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

// Lets number() tell whether the last byte read belongs to the number or is the one that ended it.
bool is_number_byte(char byte) {
  return (byte >= '0' && byte <= '9') || byte == '-' || byte == '+' || byte == '.' || byte == 'e' || byte == 'E';
}

// A text the way a debug print shows it: quoted, with escapes.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up don't count as negative and fall below 0x20; they
  // are copied unchanged.
  for (unsigned char byte : text) {
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
  }
  return out + "\"";
}

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // A whole value printed as "3" becomes "3.0"; the letters in the set leave "1e+20", "inf" and
  // "nan" as they are.
  if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
  return text;
}

// What is expected of the next value.
struct Expect {
  // skip is the default, so a value the schema doesn't ask for passes whatever its type.
  enum Kind { skip, text, boolean, record } kind = skip;
  bool nullable = false;
  const Schema* schema = nullptr;
};

std::string expected_text(const Expect& expect) {
  switch (expect.kind) {
    case Expect::text: return "a string";
    case Expect::boolean: return "a boolean";
    case Expect::record: return fmt::format("struct {}", expect.schema->name);
    case Expect::skip: break;
  }
  return "any value";
}

Expect expect_of(const Field& field) {
  switch (field.type) {
    case FieldType::text: return {Expect::text, field.nullable, nullptr};
    case FieldType::boolean: return {Expect::boolean, field.nullable, nullptr};
    case FieldType::record: return {Expect::record, field.nullable, field.record};
  }
  return {};
}

// One open container: a record being read, or a skipped value.
struct Frame {
  bool is_record = false;
  bool is_array = false;  // skipped arrays
  const Schema* schema = nullptr;
  json value = json::object();
  // Null after an unknown key, which is how deliver knows to drop the value.
  const Field* pending = nullptr;  // the field whose value comes next
  std::string pending_key{};
};

// The SAX handler. The text must outlive it, because places are computed as distances from
// text_.data().
class Decoder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  Decoder(std::string_view text, const Schema& schema) : text_(text), furthest_(text.data()) {
    // No key comes before the root to set its expectation, so it is set here; a root that isn't an
    // object is a type error.
    expect_ = {Expect::record, false, &schema};
  }

  const char** furthest() { return &furthest_; }
  std::optional<json>& result() { return result_; }
  const std::optional<std::string>& error() const { return error_; }

  // Null is the one scalar whose accept callback can run, since scalar() calls it only when
  // is_null holds.
  bool null() { return scalar("null", [&] { return deliver(nullptr); }, true); }
  bool boolean(bool value) {
    if (expect_.kind == Expect::boolean) return deliver(value);
    return scalar(fmt::format("boolean `{}`", value), [] { return true; }, false);
  }
  bool number_integer(number_integer_t value) { return number(fmt::format("integer `{}`", value)); }
  bool number_unsigned(number_unsigned_t value) { return number(fmt::format("integer `{}`", value)); }
  bool number_float(number_float_t value, const string_t&) {
    return number(fmt::format("floating point `{}`", float_text(value)));
  }
  bool string(string_t& value) {
    if (expect_.kind == Expect::text) return deliver(std::move(value));
    return scalar(fmt::format("string {}", debug_quoted(value)), [] { return true; }, false);
  }
  bool binary(binary_t&) { return deliver(nullptr); }

  bool start_object(std::size_t) {
    if (!deeper()) return false;
    if (expect_.kind == Expect::record) {
      Frame frame;
      frame.is_record = true;
      frame.schema = expect_.schema;
      frames_.push_back(std::move(frame));
      return true;
    }
    if (expect_.kind == Expect::skip) {
      // Skipped objects get a frame too, so that end_object pops the right one and can tell it
      // from a record.
      frames_.push_back(Frame{});
      return true;
    }
    // The brace has just been read, so one byte less puts the place before it: a text field in
    // {"id":{ fails at column 6.
    return type_error("map", consumed() - 1);
  }
  bool key(string_t& key) {
    Frame& frame = frames_.back();
    // Skip until the schema turns out to name the key.
    expect_ = {};
    frame.pending = nullptr;
    if (!frame.is_record) return true;
    for (const Field& field : frame.schema->fields) {
      if (field.key != key) continue;
      // Only keys the schema names are recorded, so an unknown key may repeat. The place is just
      // past the second key's closing quote: {"id":"a","id" gives column 14.
      if (!nesting_.name(field.key)) {
        return fail_at(fmt::format("duplicate field `{}`", field.key), consumed());
      }
      frame.pending = &field;
      expect_ = expect_of(field);
      return true;
    }
    return true;
  }
  bool end_object() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (!frame.is_record) {
      nesting_.close();
      return after_skipped();
    }
    // Must run before nesting_.close(), as named() is asked about the object being closed. Absent
    // optional fields get an explicit null, so a finished record holds every key of its schema.
    for (const Field& field : frame.schema->fields) {
      if (nesting_.named(field.key)) continue;
      if (field.required) return fail_at(fmt::format("missing field `{}`", field.key), consumed());
      frame.value[std::string(field.key)] = nullptr;
    }
    nesting_.close();
    restore_expectation();
    // The record's own frame is already popped, so this stores it in the parent's pending field,
    // or ends the read at the root.
    return deliver(std::move(frame.value));
  }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    // No field type is an array, so one is accepted only as a skipped value or inside one.
    if (expect_.kind != Expect::skip) return type_error("sequence", consumed() - 1);
    Frame frame;
    frame.is_array = true;
    frames_.push_back(std::move(frame));
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    nesting_.close();
    return after_skipped();
  }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& problem) {
    // A handler's own error is kept, not replaced by the parser's.
    if (error_) return false;
    if (root_done_) {
      // The parser may have stopped well inside the trailing text, so its first byte is found
      // again from the root's end. For {} x the root ends at 2, x has index 3, and the column is
      // 4.
      std::size_t trailing = root_end_;
      while (trailing < text_.size() && is_blank(text_[trailing])) ++trailing;
      return fail_at("trailing characters", trailing + 1);
    }
    return syntax_error(problem.what(), last_token, position);
  }

 private:
  static bool is_blank(char byte) { return byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t'; }

  // Bytes handed to the parser so far, including one it read only to find a number's end.
  std::size_t consumed() const { return static_cast<std::size_t>(furthest_ - text_.data()); }

  // Opens a container; its frame follows unless the read fails.
  bool deeper() {
    if (!nesting_.open()) return fail_at("recursion limit exceeded", consumed());
    return true;
  }

  // After a value inside a container: a record's next key chooses what
  // comes after it, and the items of a skipped array are skipped.
  void restore_expectation() { expect_ = Expect{}; }

  bool after_skipped() {
    restore_expectation();
    if (frames_.empty()) return done(nullptr);
    return true;
  }

  template <typename Value>
  bool deliver(Value&& value) {
    if (frames_.empty()) return done(json(std::forward<Value>(value)));
    Frame& frame = frames_.back();
    // Values in a skipped container or after an unknown key have no pending field and are dropped
    // here.
    if (frame.is_record && frame.pending) {
      frame.value[std::string(frame.pending->key)] = json(std::forward<Value>(value));
      frame.pending = nullptr;
    }
    restore_expectation();
    return true;
  }

  bool done(json value) {
    root_done_ = true;
    // Taken now, before the parser reads on to look for trailing text.
    root_end_ = consumed();
    result_ = std::move(value);
    return true;
  }

  // A scalar that is not what was expected, unless skipped (or a null where
  // null is welcome).
  template <typename Accept>
  bool scalar(const std::string& unexpected, Accept accept, bool is_null) {
    if (expect_.kind == Expect::skip) return deliver(nullptr);
    if (is_null && expect_.nullable) return accept();
    return type_error(unexpected, consumed());
  }

  bool number(const std::string& unexpected) {
    // In {"id":12} nine bytes have been read by now, the closing brace among them, so the place
    // moves back to 8, the last digit.
    std::size_t end = consumed();
    // The parser looked one byte past the number unless the text ended.
    if (end > 0 && !is_number_byte(text_[end - 1])) --end;
    if (expect_.kind == Expect::skip) return deliver(nullptr);
    return type_error(unexpected, end);
  }

  bool type_error(const std::string& unexpected, std::size_t at) {
    return fail_at(fmt::format("invalid type: {}, expected {}", unexpected, expected_text(expect_)), at);
  }

  bool fail_at(const std::string& message, std::size_t offset) {
    offset = std::min(offset, text_.size());
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    error_ = fmt::format("{} at line {} column {}", message, line, column);
    return false;
  }

  // The length of the token the parser did not expect, from its message.
  static std::size_t unexpected_length(const std::string& what, const std::string& last_token) {
    const std::size_t at = what.find("unexpected ");
    if (at == std::string::npos) return 1;
    // 11 is the length of "unexpected " with its space. A token in single quotes is one
    // punctuation byte.
    const std::string_view token = std::string_view(what).substr(at + 11);
    if (token.starts_with("'")) return 1;
    if (token.starts_with("true literal") || token.starts_with("null literal")) return 4;
    if (token.starts_with("false literal")) return 5;
    return std::max<std::size_t>(last_token.size(), 1);  // a string or a number, read from its start
  }

  // The parser's complaint in the reader's words, with its place: where the
  // parser stopped for a bad token, the first byte of a good token that
  // does not belong there, the end for a text that ends too early.
  bool syntax_error(const std::string& what, const std::string& last_token, std::size_t position) {
    const std::size_t stopped = std::min(position, text_.size());
    const auto has = [&](std::string_view part) { return what.find(part) != std::string::npos; };
    // The end of the text is tested first, and an unclosed string before the containers, because
    // its message also names the object or array being parsed.
    if (has("unexpected end of input") || has("missing closing quote")) {
      if (has("missing closing quote")) return fail_at("EOF while parsing a string", text_.size());
      if (has("while parsing object")) return fail_at("EOF while parsing an object", text_.size());
      if (has("while parsing array")) return fail_at("EOF while parsing a list", text_.size());
      return fail_at("EOF while parsing a value", text_.size());
    }
    // This message and the next two also contain "invalid string", so they must be tested before
    // that general case.
    if (has("control character")) {
      return fail_at("control character (\\u0000-\\u001F) found while parsing a string", stopped);
    }
    if (has("surrogate")) return fail_at("lone leading surrogate in hex escape", stopped);
    if (has("ill-formed UTF-8")) return fail_at("invalid unicode code point", stopped);
    if (has("invalid string")) return fail_at("invalid escape", stopped);
    if (has("invalid number")) return fail_at("invalid number", stopped);
    if (has("number overflow")) return fail_at("number out of range", stopped);
    const bool literal = has("invalid literal");
    // A good token was read to its end, so its length is taken back: in {"id" true the parser
    // stops at 10, the token has 4 bytes, and its first is column 7. A bad literal stays at the
    // byte that broke it.
    const std::size_t token_start = literal ? stopped : stopped + 1 - std::min(stopped, unexpected_length(what, last_token));
    // Key and separator come before the plain "while parsing object", which both messages contain.
    if (has("while parsing object key")) {
      if (!literal && has("unexpected '}'")) return fail_at("trailing comma", token_start);
      return fail_at("key must be a string", token_start);
    }
    if (literal) return fail_at(ident_started(stopped) ? "expected ident" : "expected value", stopped);
    if (has("while parsing object separator")) return fail_at("expected `:`", token_start);
    if (has("while parsing object")) return fail_at("expected `,` or `}`", token_start);
    if (has("while parsing array")) return fail_at("expected `,` or `]`", token_start);
    // After a comma in an array the parser asks for a value, so a closing bracket at this point
    // means the comma was the last thing in it.
    const bool in_array = !frames_.empty() && frames_.back().is_array;
    if (in_array && has("unexpected ']'")) return fail_at("trailing comma", token_start);
    return fail_at("expected value", token_start);
  }

  // Whether the bad literal that ends at `stopped` began as true, false or
  // null (then the text broke off inside a word).
  bool ident_started(std::size_t stopped) const {
    if (stopped == 0) return false;
    // In {"id":trux the x is byte 10, and walking back over lowercase letters reaches t: a broken
    // word. In {"id":x no letter comes before the bad byte, so a value was expected.
    std::size_t start = stopped - 1;  // the byte that broke the word
    while (start > 0 && text_[start - 1] >= 'a' && text_[start - 1] <= 'z') --start;
    if (start == stopped - 1) return false;  // the bad byte itself began the token
    const char first = text_[start];
    return first == 't' || first == 'f' || first == 'n';
  }

  std::string_view text_;
  const char* furthest_;
  Expect expect_{};
  std::vector<Frame> frames_{};
  json_reader::Nesting nesting_{kDepthLimit};
  std::optional<json> result_{};
  std::optional<std::string> error_{};
  bool root_done_ = false;
  std::size_t root_end_ = 0;
};

}  // namespace

Result<json> read_strict(std::string_view text, const Schema& schema) {
  Decoder decoder(text, schema);
  CountingIterator first(text.data(), decoder.furthest());
  CountingIterator last(text.data() + text.size(), nullptr);
  const bool read = json::sax_parse(first, last, &decoder);
  // Checked first, since error_ has the message and its place, while sax_parse only says that the
  // read stopped.
  if (decoder.error()) return fail(*decoder.error());
  if (!read || !decoder.result()) return fail("EOF while parsing a value at line 1 column 0");
  return std::move(*decoder.result());
}

}  // namespace orvane::deploy
