#include "doctext/xml_reader.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"
#include "util/utf8.h"

namespace orvane::doctext {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string at_byte(std::size_t pos) { return " (byte " + std::to_string(pos) + ")"; }

// The encoding named by the XML declaration at the start of `bytes`, or empty.
std::string declared_encoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return {};
  const std::size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view declaration = bytes.substr(0, end);
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  while (at < declaration.size() && is_space(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return {};
  ++at;
  while (at < declaration.size() && is_space(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  const char quote = declaration[at++];
  const std::size_t close = declaration.find(quote, at);
  if (close == std::string_view::npos) return {};
  return std::string(declaration.substr(at, close - at));
}

// Owns one iconv descriptor.
class Iconv {
 public:
  explicit Iconv(iconv_t handle) : handle_(handle) {}
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv() {
    if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
  }
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

Result<std::string> convert_to_utf8(std::string_view bytes, const std::string& encoding) {
  const std::string failed = "cannot decode the document from " + encoding + ": ";
  Iconv converter(iconv_open("UTF-8", encoding.c_str()));
  if (!converter.ok()) return fail(failed + "unknown encoding");
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t produced = 0;
  while (in_left > 0) {
    char* out_ptr = out.data() + produced;
    std::size_t out_left = out.size() - produced;
    const std::size_t done = iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    produced = out.size() - out_left;
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    const std::size_t offset = bytes.size() - in_left;
    if (errno == EINVAL) return fail(failed + "incomplete sequence at byte " + std::to_string(offset));
    return fail(failed + "invalid sequence at byte " + std::to_string(offset));
  }
  out.resize(produced);
  return out;
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<char32_t> reference_char(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.starts_with('x')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * base + digit;
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

Status valid_text(std::string_view text) {
  if (!utf8::is_valid(text)) return fail("invalid UTF-8 in character data");
  return {};
}

Result<XmlReader> XmlReader::open(std::string_view bytes) {
  XmlReader reader;
  std::string encoding;
  std::string_view body = bytes;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    body.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    body.remove_prefix(2);
  } else if (bytes.starts_with(std::string_view("<\0?\0", 4))) {
    encoding = "UTF-16LE";
  } else if (bytes.starts_with(std::string_view("\0<\0?", 4))) {
    encoding = "UTF-16BE";
  } else {
    encoding = declared_encoding(bytes);
    if (text::ascii_iequals(encoding, "utf-8") || text::ascii_iequals(encoding, "utf8")) encoding.clear();
  }
  if (encoding.empty()) {
    reader.input_ = body;
  } else {
    reader.owned_ = std::make_unique<std::string>(TRY(convert_to_utf8(body, encoding)));
    reader.input_ = *reader.owned_;
  }
  return reader;
}

const std::string* XmlReader::attribute(std::string_view name) const {
  for (const XmlAttribute& attribute : attributes_)
    if (attribute.name == name) return &attribute.value;
  return nullptr;
}

Result<XmlEvent> XmlReader::next() {
  name_ = {};
  text_ = {};
  attributes_.clear();
  while (pos_ < input_.size()) {
    const char c = input_[pos_];
    if (c == '<') {
      auto event = TRY(read_tag());
      if (event != XmlEvent::done) return event;  // done here: a comment or the like was passed over
      continue;
    }
    if (c == '&') {
      const std::size_t start = pos_;
      std::size_t at = pos_ + 1;
      while (at < input_.size() && input_[at] != ';' && input_[at] != '<' && input_[at] != '&' &&
             !is_space(input_[at]))
        ++at;
      if (at >= input_.size() || input_[at] != ';') return fail("unterminated reference" + at_byte(start));
      if (at == start + 1) return fail("empty reference" + at_byte(start));
      name_ = input_.substr(start + 1, at - start - 1);
      pos_ = at + 1;
      return XmlEvent::reference;
    }
    const std::size_t end = input_.find_first_of("<&", pos_);
    const std::size_t stop = end == std::string_view::npos ? input_.size() : end;
    text_ = input_.substr(pos_, stop - pos_);
    pos_ = stop;
    return XmlEvent::text;
  }
  return XmlEvent::done;
}

// At '<'. Answers `done` for markup that is passed over (comments, processing
// instructions, the document type); next() then goes on.
Result<XmlEvent> XmlReader::read_tag() {
  const std::size_t start = pos_;
  const std::string_view rest = input_.substr(pos_);
  auto skip_past = [&](std::string_view closing, std::string_view what) -> Result<XmlEvent> {
    const std::size_t end = input_.find(closing, pos_);
    if (end == std::string_view::npos) return fail("unterminated " + std::string(what) + at_byte(start));
    pos_ = end + closing.size();
    return XmlEvent::done;
  };
  if (rest.starts_with("<!--")) {
    pos_ += 4;
    return skip_past("-->", "comment");
  }
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t end = input_.find("]]>", pos_ + 9);
    if (end == std::string_view::npos) return fail("unterminated CDATA section" + at_byte(start));
    text_ = input_.substr(pos_ + 9, end - pos_ - 9);
    pos_ = end + 3;
    return XmlEvent::cdata;
  }
  if (rest.starts_with("<?")) {
    pos_ += 2;
    return skip_past("?>", "processing instruction");
  }
  if (rest.starts_with("<!")) {
    // A document type, possibly with an internal subset in brackets; read
    // over, never interpreted.
    int brackets = 0;
    char quote = 0;
    for (std::size_t at = pos_ + 2; at < input_.size(); ++at) {
      const char c = input_[at];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        pos_ = at + 1;
        return XmlEvent::done;
      }
    }
    return fail("unterminated declaration" + at_byte(start));
  }

  const bool closing = rest.starts_with("</");
  std::size_t at = pos_ + (closing ? 2 : 1);
  const std::size_t name_start = at;
  while (at < input_.size() && !is_space(input_[at]) && input_[at] != '/' && input_[at] != '>') {
    if (input_[at] == '<' || input_[at] == '&') return fail("malformed tag" + at_byte(start));
    ++at;
  }
  if (at >= input_.size()) return fail("unexpected end of input inside a tag");
  if (at == name_start) return fail("malformed tag" + at_byte(start));
  name_ = input_.substr(name_start, at - name_start);
  pos_ = at;

  if (closing) {
    while (pos_ < input_.size() && is_space(input_[pos_])) ++pos_;
    if (pos_ >= input_.size()) return fail("unexpected end of input inside a tag");
    if (input_[pos_] != '>') return fail("malformed end tag </" + std::string(name_) + ">" + at_byte(start));
    ++pos_;
    if (open_.empty()) return fail("unexpected end tag </" + std::string(name_) + ">" + at_byte(start));
    if (open_.back() != name_)
      return fail("end tag </" + std::string(name_) + "> does not match <" + std::string(open_.back()) + ">" +
                  at_byte(start));
    open_.pop_back();
    return XmlEvent::end;
  }

  bool empty = false;
  TRY_STATUS(read_attributes(empty));
  if (empty) return XmlEvent::empty;
  // Each open element costs its walker something (a nested table cell holds
  // all the text inside it): a bound keeps a small file of deep nesting cheap.
  if (open_.size() >= kMaxDepth)
    return fail("elements nested more than " + std::to_string(kMaxDepth) + " deep" + at_byte(start));
  open_.push_back(name_);
  return XmlEvent::start;
}

Status XmlReader::read_attributes(bool& empty) {
  const std::size_t tag_start = pos_;
  while (true) {
    while (pos_ < input_.size() && is_space(input_[pos_])) ++pos_;
    if (pos_ >= input_.size()) return fail("unexpected end of input inside a tag");
    const char c = input_[pos_];
    if (c == '>') {
      ++pos_;
      return {};
    }
    if (c == '/') {
      if (pos_ + 1 >= input_.size()) return fail("unexpected end of input inside a tag");
      if (input_[pos_ + 1] != '>') return fail("malformed tag" + at_byte(pos_));
      pos_ += 2;
      empty = true;
      return {};
    }
    const std::size_t name_start = pos_;
    while (pos_ < input_.size() && !is_space(input_[pos_]) && input_[pos_] != '=' && input_[pos_] != '/' &&
           input_[pos_] != '>') {
      if (input_[pos_] == '<' || input_[pos_] == '"' || input_[pos_] == '\'')
        return fail("malformed attribute" + at_byte(pos_));
      ++pos_;
    }
    const std::string_view name = input_.substr(name_start, pos_ - name_start);
    while (pos_ < input_.size() && is_space(input_[pos_])) ++pos_;
    if (pos_ >= input_.size()) return fail("unexpected end of input inside a tag");
    if (input_[pos_] != '=') return fail("attribute " + std::string(name) + " has no value" + at_byte(name_start));
    ++pos_;
    while (pos_ < input_.size() && is_space(input_[pos_])) ++pos_;
    if (pos_ >= input_.size()) return fail("unexpected end of input inside a tag");
    const char quote = input_[pos_];
    if (quote != '"' && quote != '\'') return fail("unquoted attribute value" + at_byte(pos_));
    const std::size_t close = input_.find(quote, pos_ + 1);
    if (close == std::string_view::npos) return fail("unexpected end of input inside a tag");
    const std::string_view raw = input_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;

    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char v = raw[i];
      if (v == '<') return fail("'<' in attribute value" + at_byte(tag_start));
      if (v == '&') {
        const std::size_t semi = raw.find(';', i + 1);
        if (semi == std::string_view::npos || semi == i + 1)
          return fail("unterminated reference in attribute value" + at_byte(tag_start));
        if (auto code = reference_char(raw.substr(i + 1, semi - i - 1))) utf8::append_code_point(value, *code);
        i = semi;
      } else if (v == '\t' || v == '\n' || v == '\r') {
        value += ' ';  // attribute-value normalisation: literal white space becomes a blank
      } else {
        value += v;
      }
    }
    attributes_.push_back({name, std::move(value)});
  }
}

}  // namespace orvane::doctext
