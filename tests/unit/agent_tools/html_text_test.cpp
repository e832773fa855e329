/*
 * Checks the conversion of HTML to plain text, rule by rule in a table, then on a whole stored
 * page, then on a large page full of unclosed tags. The converter works on patterns and does not
 * build a tree, so several rows record results a browser would not give.
 */
#include "agent/tools/html_text.h"

#include <string>

#include <gtest/gtest.h>

#include "util/files.h"

namespace orvane::agent {
namespace {

TEST(HtmlToText, Cases) {
  struct Case {
    const char* name;
    const char* page;
    const char* expected;
  };
  // Some rows fix the order of steps. Tags go before references are decoded, so "&lt;b&gt;"
  // survives as "<b>"; "&amp;" is decoded before "&lt;", so "&amp;lt;" ends as "<". A tag runs
  // from "<" to the next ">", which is why a comparison loses its middle.
  const Case cases[] = {
      {"paragraphs and br", "<p>Hello<br>world</p><p>Next</p>", "Hello\nworld\nNext\n"},
      {"dropped elements in any case across lines",
       "a<SCRIPT>x\ny</Script>b<style media=x>s</style >c<noscript>n</noscript>d<svg>v</svg>e<head>h</head>f",
       "abcdef\n"},
      {"header and scripts are not dropped elements", "<header>top</header><scripts>kept</scripts>", "topkept\n"},
      {"unclosed script keeps its source", "<script>var a = 1;", "var a = 1;\n"},
      {"block openings do not break lines", "<div>a<p>b<li>c", "abc\n"},
      {"table cells run together", "<tr><td>a</td><td>b</td></tr>", "ab\n"},
      {"closing pre ends a line", "one</pre>two", "one\ntwo\n"},
      {"spaced closing p does not", "one</ p>two", "onetwo\n"},
      {"spaced opening br does", "one< br />two", "one\ntwo\n"},
      {"h6 closes, h7 does not", "a</h6>b</h7>c", "a\nbc\n"},
      {"amp before lt", "&amp;lt;", "<\n"},
      {"escaped tag comes out as a tag", "&lt;b&gt;", "<b>\n"},
      {"other references stay", "&mdash;&#167;&AMP;", "&mdash;&#167;&AMP;\n"},
      {"comparison loses the middle", "a < b and c > d", "a  d\n"},
      {"lone angle stays", "a < b", "a < b\n"},
      {"nbsp trims and blank lines fold", "&nbsp;x&nbsp;\n&nbsp;&nbsp;\n\n\n\ny", "x\n\ny\n"},
      {"leading empty lines give one line feed", "\n\n\nx", "\nx\n"},
      {"crlf line breaks", "a\r\nb\r\n", "a\nb\n"},
      {"comment without >", "a<!-- c -->b", "ab\n"},
      {"comment with > is cut", "a<!-- x > y -->b", "a y -->b\n"},
      {"unicode white space trimmed", "\u3000x\u2003\n", "x\n"},
      {"empty page", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.page), c.expected) << c.name;
}

TEST(HtmlToText, GoldenPage) {
  const std::string folder = std::string(ORVANE_SOURCE_DIR) + "/tests/unit/agent_tools/golden/";
  auto page = files::read_file(folder + "page.html");
  auto expected = files::read_file(folder + "page.txt");
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(expected) << expected.error();
  // Compared byte for byte, so blanks and line ends in page.txt count.
  EXPECT_EQ(html_to_text(*page), *expected);
}

// Looking for a closing tag from each of the 20,000 openings to the end of the page would take
// quadratic time. No time is measured; the last paragraph must still come through.
TEST(HtmlToText, LargePageWithManyUnclosedTagsFinishes) {
  std::string page;
  for (int i = 0; i < 20000; ++i) page += "<p>para " + std::to_string(i) + "</p><script>x";
  const std::string text = html_to_text(page);
  EXPECT_NE(text.find("para 19999"), std::string::npos);
}

}  // namespace
}  // namespace orvane::agent
