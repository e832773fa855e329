// A streaming XML tokenizer for the parts of document containers (workbook,
// word-processing, presentation and HWPX parts). It hands out one event at a
// time over a document held in memory and builds no tree.
//
// What it does and never does:
// - Start tags, end tags and empty-element tags are distinct events; every end
//   tag must match the open start tag.
// - Character data, CDATA sections and references (`&name;`, `&#…;`) are
//   separate events; the reference's name is handed out undecoded, so the
//   caller decides what an unknown entity or a malformed number gives.
// - Attributes are read (for the workbook readers), their values with the five
//   predefined entities and character references decoded.
// - Comments, processing instructions, the XML declaration and the document
//   type are passed over. No DTD is read and no entity is ever expanded.
// - The document is UTF-8 unless a byte-order mark or the declaration's
//   encoding says otherwise; other encodings are converted to UTF-8 with
//   iconv before the first event. Character data is handed out as bytes: the
//   caller checks it (see `valid_text`).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::doctext {

// The deepest nesting of elements read; one more start tag is an error.
inline constexpr std::size_t kMaxDepth = 1024;

enum class XmlEvent {
  start,      // <name …>
  end,        // </name>
  empty,      // <name …/>
  text,       // character data, raw (references are events of their own)
  cdata,      // the content of <![CDATA[ … ]]>
  reference,  // &name; — name() is the text between & and ;
  done,       // end of input
};

struct XmlAttribute {
  std::string_view name;  // qualified name as written
  std::string value;      // references decoded
};

class XmlReader {
 public:
  // Prepares a reader over `bytes`, converting them to UTF-8 first when a
  // byte-order mark or the declaration names another encoding. Error: the
  // decoder's message ("cannot decode the document from {encoding}: {cause}").
  static Result<XmlReader> open(std::string_view bytes);

  XmlReader(XmlReader&&) noexcept = default;
  XmlReader& operator=(XmlReader&&) noexcept = default;

  // The next event. Errors are the reader's messages, e.g.
  // "end tag </a> does not match <b> (byte 120)", "unterminated reference
  // (byte 7)", "unexpected end of input inside a tag", "elements nested more
  // than 1024 deep (byte 9000)".
  Result<XmlEvent> next();

  // start, end, empty: the qualified name; reference: the reference's name.
  std::string_view name() const { return name_; }
  // text and cdata: the characters, undecoded.
  std::string_view text() const { return text_; }
  // start and empty: the attributes in document order.
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  // The value of the attribute with qualified name `name`, or nothing.
  const std::string* attribute(std::string_view name) const;
  // Depth of open elements after the current event.
  std::size_t depth() const { return open_.size(); }

 private:
  XmlReader() = default;
  Result<XmlEvent> read_tag();
  Status read_attributes(bool& empty);

  // The document when it had to be converted; on the heap, so that the views
  // below stay valid when the reader moves.
  std::unique_ptr<std::string> owned_;
  std::string_view input_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::string_view name_;
  std::string_view text_;
  std::vector<XmlAttribute> attributes_;
};

// The part of a qualified name after its first colon, or the whole name.
std::string_view local_name(std::string_view qualified);

// The character of a reference name as XML defines it: "lt", "gt", "amp",
// "apos", "quot", "#65", "#x41". Nothing for any other name, a malformed
// number (sign, capital X, non-digit), zero, a surrogate or a code above
// U+10FFFF.
std::optional<char32_t> reference_char(std::string_view name);

// Character data as the reader hands it out must be valid UTF-8; the error is
// the decoder's message "invalid UTF-8 in character data".
Status valid_text(std::string_view text);

}  // namespace orvane::doctext
