/*
 * Turns one XML part into plain text in a single pass over the reader's events. Walker sorts each
 * event by the element's local name: counters tell whether it is inside a skipped or a text
 * element, and two stacks hold the rows and cells still open. Text goes to the innermost open
 * cell, or to the caller's string when no cell is open. A closing cell moves into its row, and a
 * closing row is written as one line to whatever is innermost by then.
 */
#include "doctext/xml_text.h"

#include <algorithm>

#include "doctext/xml_reader.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::doctext {

const Tags ODF_TAGS = {{}, {"p", "h"}, {"table-row"}, {"table-cell"}, {"tab"}, {"line-break"}, {"annotation"}};
const Tags HWPX_TAGS = {{"t"}, {"p"}, {"tr"}, {"tc"}, {"tab"}, {"lineBreak"}, {}};
const Tags PPTX_TAGS = {{"t"}, {"p"}, {"tr"}, {"tc"}, {"tab"}, {"br"}, {"Fallback"}};
// tabs is skipped because the tab elements inside it define tab stops and would otherwise come out
// as tab characters.
const Tags DOCX_TAGS = {{"t"}, {"p"}, {"tr"}, {"tc"}, {"tab"}, {"br", "cr"}, {"tabs", "Fallback", "pPr", "rPr"}};

namespace {

bool in(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The cell's text split at runs of white space and joined with one blank.
std::string normalise(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  bool pending_blank = false;
  while (pos < text.size()) {
    const text::Char c = text::char_at(text, pos);
    if (text::is_white_space(c.code_point)) {
      // Blanks wait until a visible character follows, so leading and trailing ones vanish: "  a
      // \n b " gives "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

class Walker {
 public:
  Walker(const Tags& tags, std::string& out) : tags_(tags), out_(out) {}

  Status run(std::string_view xml) {
    auto reader = XmlReader::open(xml);
    if (!reader) return fail(reader.error());  // the decoder's message
    while (true) {
      auto event = reader->next();
      if (!event) return fail("damaged document: " + event.error());
      if (*event == XmlEvent::done) return {};
      TRY_STATUS(handle(*event, *reader));
    }
  }

 private:
  bool is_text(std::string_view name) const {
    return tags_.text.empty() ? in(tags_.para, name) : in(tags_.text, name);
  }
  std::string& target() { return cells_.empty() ? out_ : cells_.back(); }
  // Inside a cell a break is a blank, as a line feed would split the row's line.
  char break_char() const { return cells_.empty() ? '\n' : ' '; }

  Status handle(XmlEvent event, const XmlReader& reader) {
    // Only nesting counts here: the skipped start tag sets 1, a child's start 2, its end 1, and
    // the skipped element's own end 0.
    if (skip_depth_ > 0) {
      if (event == XmlEvent::start) ++skip_depth_;
      if (event == XmlEvent::end) --skip_depth_;
      return {};
    }
    const std::string_view name = local_name(reader.name());
    switch (event) {
      case XmlEvent::start:
        if (in(tags_.skip, name)) skip_depth_ = 1;
        else if (is_text(name)) ++text_depth_;
        else if (in(tags_.row, name)) rows_.emplace_back();
        else if (in(tags_.cell, name)) cells_.emplace_back();
        return {};
      case XmlEvent::end:
        // Kept apart from the chain below because with an empty text list a paragraph is also the
        // text element, and its end must do both.
        if (is_text(name) && text_depth_ > 0) --text_depth_;
        if (in(tags_.para, name)) {
          target() += break_char();
        } else if (in(tags_.cell, name)) {
          std::string cell;
          if (!cells_.empty()) {
            cell = std::move(cells_.back());
            cells_.pop_back();
          }
          // A cell that closes outside any row is dropped with its text.
          if (!rows_.empty()) rows_.back().push_back(normalise(cell));
        } else if (in(tags_.row, name)) {
          std::vector<std::string> row;
          if (!rows_.empty()) {
            row = std::move(rows_.back());
            rows_.pop_back();
          }
          std::string line = "| ";
          for (std::size_t i = 0; i < row.size(); ++i) line += (i ? " | " : "") + row[i];
          line += " |";
          // The row's own cells are popped by now, so a nested table's line lands in the enclosing
          // cell: an inner "| x | y |" makes the outer row "| | x | y | |".
          target() += line;
          target() += break_char();
        }
        return {};
      case XmlEvent::empty:
        // Tabs and breaks count outside text elements too, since in DOCX they stand beside t, not
        // within it.
        if (in(tags_.tab, name)) target() += '\t';
        else if (in(tags_.brk, name)) target() += break_char();
        else if (in(tags_.para, name)) target() += break_char();
        else if (tags_.text.empty() && name == "s" && text_depth_ > 0) target() += ' ';
        return {};
      case XmlEvent::text:
      case XmlEvent::cdata:
        if (text_depth_ == 0) return {};
        TRY_STATUS(valid_text(reader.text()));
        target() += reader.text();
        return {};
      case XmlEvent::reference:
        if (text_depth_ == 0) return {};
        // A reference that stands for no character adds nothing and is no error.
        if (auto code = reference_char(reader.name())) utf8::append_code_point(target(), *code);
        return {};
      case XmlEvent::done:
        return {};
    }
    return {};
  }

  const Tags& tags_;
  std::string& out_;
  std::size_t skip_depth_ = 0;
  std::size_t text_depth_ = 0;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> cells_;
};

}  // namespace

Status xml_text(std::string_view xml, const Tags& tags, std::string& out) {
  return Walker(tags, out).run(xml);
}

}  // namespace orvane::doctext
