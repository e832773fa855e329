// The markup walker over its four tag sets, and the tokenizer under it.
#include <gtest/gtest.h>

#include "doctext/xml_reader.h"
#include "doctext/xml_text.h"

namespace orvane::doctext {
namespace {

// Feeds small documents built in memory to xml_text with one of the four tag sets and compares the
// plain text that comes out, then drives XmlReader directly, event by event, for what lies
// beneath. The docx and odf helpers wrap a body in its root element, and walk folds success and
// failure into one string, so a table row needs a single expected value. Inputs are literal bytes,
// which lets the encoding and error cases name exact offsets.
const std::string kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
const std::string kOdf =
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")";

// The body starts at byte 91: 12 for the opening of the tag, 70 for kW, 1 for the bracket and 8
// for <w:body>. The byte numbers in the expected errors count from there, so a change to this
// wrapper or to kW moves them.
std::string docx(const std::string& body) { return "<w:document " + kW + "><w:body>" + body + "</w:body></w:document>"; }
std::string odf(const std::string& body) { return "<office:text " + kOdf + ">" + body + "</office:text>"; }

// On failure the text gathered so far is dropped and the error stands in its place.
std::string walk(const std::string& xml, const Tags& tags) {
  std::string out;
  auto done = xml_text(xml, tags, out);
  return done ? out : "ERR: " + done.error();
}

// A closed paragraph ends in a newline, but inside a cell paragraphs are joined by a space: x and
// y give "| x y |". A cell of blanks leaves nothing between its bars, and a row without cells
// still prints as "|  |". A nested table's row becomes the text of the outer cell, so "| i | j |"
// turns into "| | i | j | |".
TEST(XmlText, EdgeCases) {
  struct Case {
    const char* name;
    std::string xml;
    // Points at one of the shared tag sets, which outlive the table.
    const Tags* tags;
    std::string expected;
  };
  const std::string cell = "<w:tc><w:p><w:r><w:t>{}</w:t></w:r></w:p></w:tc>";
  // The smallest full cell: one paragraph, one run, one text.
  auto tc = [&](const std::string& text) {
    return "<w:tc><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:tc>";
  };
  // Of the twelve references in one text, seven come through as "&AA<>'" and a double quote. The
  // unknown name, zero, the signed number, the capital X, the surrogate D800 and 110000, one past
  // the last code point, vanish without an error. Some roots declare made-up namespaces such as
  // "p" or "m", so the result rests on the tag names and not on the namespace addresses.
  const Case cases[] = {
      {"runs with a tab",
       docx("<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:tab/><w:t>World</w:t></w:r></w:p>"), &DOCX_TAGS,
       "Hello\tWorld\n"},
      {"table of two rows",
       docx("<w:tbl><w:tr>" + tc("a") + tc("b") + "</w:tr><w:tr>" + tc("c") + tc("d") + "</w:tr></w:tbl>"),
       &DOCX_TAGS, "| a | b |\n| c | d |\n"},
      {"cell of two paragraphs, a blank cell, a row without cells",
       docx("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t>y</w:t></w:r></w:p></w:tc>" +
            tc("   ") + "</w:tr><w:tr></w:tr></w:tbl>"),
       &DOCX_TAGS, "| x y |  |\n|  |\n"},
      {"tab stops, fallbacks and run properties give nothing",
       docx("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs><w:rPr><w:t>p</w:t></w:rPr></w:pPr>"
            "<mc:AlternateContent xmlns:mc=\"m\"><mc:Choice><w:r><w:t>once</w:t></w:r></mc:Choice>"
            "<mc:Fallback><w:r><w:t>twice</w:t></w:r></mc:Fallback></mc:AlternateContent>"
            "<w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r></w:p>"),
       &DOCX_TAGS, "oncehidden\n"},
      {"breaks", docx("<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:r></w:p>"), &DOCX_TAGS,
       "a\nb\nc\n"},
      {"text between runs is ignored", docx("<w:p>\n  <w:r>\n <w:t>a</w:t>\n</w:r>\n</w:p>"), &DOCX_TAGS, "a\n"},
      {"empty paragraph", docx("<w:p/>"), &DOCX_TAGS, "\n"},
      {"empty paragraph in a cell", docx("<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"), &DOCX_TAGS, "|  |\n"},
      {"references in text",
       docx("<w:p><w:r><w:t>&amp;&#65;&#x41;&nbsp;&#0;&lt;&gt;&apos;&quot;&#+65;&#X41;&#xD800;&#x110000;</w:t></w:r></w:p>"),
       &DOCX_TAGS, "&AA<>'\"\n"},
      {"references outside text", docx("<w:p>&amp;&#65;<w:r><w:t>x</w:t></w:r></w:p>"), &DOCX_TAGS, "x\n"},
      {"CDATA", docx("<w:p><w:r><w:t><![CDATA[a<b]]></w:t></w:r></w:p>"), &DOCX_TAGS, "a<b\n"},
      {"comments and instructions", docx("<!-- c --><w:p><?pi x?><w:r><w:t>a<!-- in -->b</w:t></w:r></w:p>"),
       &DOCX_TAGS, "ab\n"},
      {"ODF space", odf("<text:p>a<text:s/>b</text:p>"), &ODF_TAGS, "a b\n"},
      {"ODF space count not read", odf("<text:p>a<text:s text:c=\"3\"/>b</text:p>"), &ODF_TAGS, "a b\n"},
      {"ODF space outside a paragraph", odf("<text:s/><text:p>a</text:p>"), &ODF_TAGS, "a\n"},
      {"ODF annotation left out",
       odf("<text:p>a<office:annotation><text:p>note</text:p></office:annotation>b</text:p>"), &ODF_TAGS, "ab\n"},
      {"ODF headings, spans, tabs and line breaks",
       odf("<text:h>T</text:h><text:p><text:span>x</text:span><text:tab/>y<text:line-break/>z</text:p>"),
       &ODF_TAGS, "T\nx\ty\nz\n"},
      {"ODF table",
       odf("<table:table><table:table-row><table:table-cell><text:p>1</text:p></table:table-cell>"
           "<table:table-cell><text:p>2</text:p></table:table-cell></table:table-row></table:table>"),
       &ODF_TAGS, "| 1 | 2 |\n"},
      {"PPTX", "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><a:p><a:r><a:t>Title</a:t></a:r><a:br/><a:r><a:t>x</a:t></a:r></a:p></p:sld>",
       &PPTX_TAGS, "Title\nx\n"},
      {"HWPX", "<hs:sec xmlns:hs=\"s\" xmlns:hp=\"p\"><hp:p><hp:run><hp:t>안녕</hp:t><hp:lineBreak/><hp:t>하세요</hp:t></hp:run></hp:p></hs:sec>",
       &HWPX_TAGS, "안녕\n하세요\n"},
      {"table inside a cell",
       docx("<w:tbl><w:tr><w:tc><w:tbl><w:tr>" + tc("i") + tc("j") + "</w:tr></w:tbl></w:tc></w:tr></w:tbl>"),
       &DOCX_TAGS, "| | i | j | |\n"},
      {"open elements at the end", "<w:document " + kW + "><w:p><w:r><w:t>cut", &DOCX_TAGS, "cut"},
      {"mismatched end tag", docx("<w:p><w:r><w:t>a</w:r></w:t></w:p>"), &DOCX_TAGS,
       "ERR: damaged document: end tag </w:r> does not match <w:t> (byte 107)"},
      {"broken reference", docx("<w:p><w:r><w:t>a & b</w:t></w:r></w:p>"), &DOCX_TAGS,
       "ERR: damaged document: unterminated reference (byte 108)"},
      {"invalid UTF-8 in text", docx("<w:p><w:r><w:t>a\xFF</w:t></w:r></w:p>"), &DOCX_TAGS,
       "ERR: invalid UTF-8 in character data"},
  };
  // Input that stops inside open elements is no error: it yields "cut", with no newline because
  // the paragraph never closed. The mismatched tag fails at byte 107, which is 91 for the wrapper,
  // 15 for the three start tags and 1 for the letter a.
  for (const Case& c : cases) EXPECT_EQ(walk(c.xml, *c.tags), c.expected) << c.name;
}

// xml_text adds to the string it is given and must not clear it, so a caller can collect several
// parts in one string.
TEST(XmlText, AppendsToTheOutput) {
  std::string out = "before\n";
  ASSERT_TRUE(xml_text(docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>"), DOCX_TAGS, out));
  EXPECT_EQ(out, "before\nx\n");
}

TEST(XmlText, Encodings) {
  // UTF-16 with a byte-order mark, and a declared legacy encoding.
  const std::string xml = docx("<w:p><w:r><w:t>é한</w:t></w:r></w:p>");
  std::u16string wide;
  // Turns the UTF-8 literal into UTF-16 by hand, one code point a round; i moves on by the length
  // read from the lead byte.
  for (std::size_t i = 0; i < xml.size();) {
    unsigned char c = static_cast<unsigned char>(xml[i]);
    char32_t code;
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The lead byte keeps its payload bits and each following byte adds six. For é, C3 A9 gives 3,
    // then 3 * 64 + 0x29 = 0xE9.
    code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(xml[i + k]) & 0x3F);
    // One unit per character is right just below U+10000. A character beyond that would need a
    // surrogate pair, and the sample text has none.
    wide.push_back(static_cast<char16_t>(code));
    i += length;
  }
  // The document has no XML declaration, so these two bytes are what tells the reader the encoding
  // and byte order.
  std::string utf16le = "\xFF\xFE";
  for (char16_t unit : wide) {
    utf16le.push_back(static_cast<char>(unit & 0xFF));
    utf16le.push_back(static_cast<char>(unit >> 8));
  }
  EXPECT_EQ(walk(utf16le, DOCX_TAGS), "é한\n");
  // A lone E9 byte is not valid UTF-8, so this passes only if the declared encoding is used.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                             docx("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>");
  EXPECT_EQ(walk(latin1, DOCX_TAGS), "café\n");
  // The content is plain ASCII, yet an unknown encoding name is an error and not a reason to fall
  // back to UTF-8.
  EXPECT_EQ(walk("<?xml version=\"1.0\" encoding=\"no-such-set\"?><a/>", DOCX_TAGS),
            "ERR: cannot decode the document from no-such-set: unknown encoding");
  EXPECT_EQ(walk("\xEF\xBB\xBF" + docx("<w:p><w:r><w:t>bom</w:t></w:r></w:p>"), DOCX_TAGS), "bom\n");
}

// Expanded, &bigger; would give 30 letters, three times ten. The reference is dropped instead and
// "ok" remains. The reader also has to skip the whole DOCTYPE, whose inner declarations contain
// closing brackets of their own.
TEST(XmlReader, NoEntityExpansion) {
  const std::string xml =
      "<!DOCTYPE w [<!ENTITY big \"xxxxxxxxxx\"><!ENTITY bigger \"&big;&big;&big;\">]>" +
      docx("<w:p><w:r><w:t>&bigger;ok</w:t></w:r></w:p>");
  EXPECT_EQ(walk(xml, DOCX_TAGS), "ok\n");
}

TEST(XmlReader, EventsAndAttributes) {
  auto reader = XmlReader::open(R"(<a x="1 &amp; 2" y='q&#10;r'><b/>t&lt;<c></c></a>)");
  ASSERT_TRUE(reader);
  std::vector<std::string> seen;
  while (true) {
    auto event = reader->next();
    ASSERT_TRUE(event) << event.error();
    // The end of input is an event of its own, apart from an error, and the loop relies on it to
    // stop.
    if (*event == XmlEvent::done) break;
    switch (*event) {
      case XmlEvent::start: seen.push_back("start " + std::string(reader->name())); break;
      case XmlEvent::end: seen.push_back("end " + std::string(reader->name())); break;
      case XmlEvent::empty: seen.push_back("empty " + std::string(reader->name())); break;
      case XmlEvent::text: seen.push_back("text " + std::string(reader->text())); break;
      case XmlEvent::cdata: seen.push_back("cdata " + std::string(reader->text())); break;
      case XmlEvent::reference: seen.push_back("ref " + std::string(reader->name())); break;
      case XmlEvent::done: break;
    }
    // Attributes are read while their start tag is the current event. Their references come back
    // decoded, &amp; as & and &#10; as a newline, and an attribute that isn't there gives a null
    // pointer.
    if (*event == XmlEvent::start && reader->name() == "a") {
      ASSERT_NE(reader->attribute("x"), nullptr);
      EXPECT_EQ(*reader->attribute("x"), "1 & 2");
      EXPECT_EQ(*reader->attribute("y"), "q\nr");
      EXPECT_EQ(reader->attribute("z"), nullptr);
    }
  }
  // <b/> is one event, while <c></c> is a start and an end with no text between them. In character
  // data &lt; is not decoded but arrives as a reference named lt, which leaves the decoding to the
  // caller.
  EXPECT_EQ(seen, (std::vector<std::string>{"start a", "empty b", "text t", "ref lt", "start c", "end c", "end a"}));
}

TEST(XmlReader, MalformedMarkup) {
  // An unclosed comment or CDATA section is an error, unlike the unclosed elements that the
  // walker's table accepts.
  const char* cases[] = {"<a", "<a x=1></a>", "<a x></a>", "</a>", "<a></b>", "<!-- open", "<![CDATA[ open",
                         "<a x=\"<\"></a>", "a &", "<>", "<a/ >"};
  for (const char* xml : cases) {
    auto reader = XmlReader::open(xml);
    // Opening succeeds even for these inputs; the error has to come from next().
    ASSERT_TRUE(reader) << xml;
    bool failed = false;
    // Bounds the loop, so a reader that neither fails nor finishes makes the test fail instead of
    // hanging it.
    for (int guard = 0; guard < 20; ++guard) {
      auto event = reader->next();
      if (!event) {
        failed = true;
        break;
      }
      if (*event == XmlEvent::done) break;
    }
    EXPECT_TRUE(failed) << xml;
  }
}

TEST(LocalName, Prefixes) {
  EXPECT_EQ(local_name("w:t"), "t");
  EXPECT_EQ(local_name("t"), "t");
  // The cut is at the first colon, so later ones stay in the name.
  EXPECT_EQ(local_name("a:b:c"), "b:c");
}

}  // namespace
}  // namespace orvane::doctext
