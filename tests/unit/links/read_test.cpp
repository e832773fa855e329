// Reading linked files for the model: decoding, numbered windows, every kind
// on real files linked through the store's own command body, and the
// document text cache named as Python's hash() names it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/python_hash.h"
#include "links/commands.h"
#include "links/decode.h"
#include "links/document_reader.h"
#include "links/read.h"
#include "links_support.h"
#include "util/fd.h"
#include "util/process.h"
#include "util/utf8.h"

namespace orvane::links {
namespace {

using links_test::fixture;
using links_test::in_cp949;
using links_test::read_whole;
using links_test::TinyXlsx;
using links_test::Workspace;
using links_test::write;
namespace fs = std::filesystem;

// U+FFFD, the replacement character, in UTF-8. The decoder puts it where bytes can't be read.
const std::string kFffd = "\xEF\xBF\xBD";


TEST(Decode, Encodings) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    // No value means the bytes were taken as UTF-8; a name is given just for the other encodings.
    std::optional<std::string> encoding;
  };
  // The cases fix the order of choice. A byte-order mark decides first, even if bad bytes follow.
  // Without one, valid UTF-8 stays UTF-8, also when just its last character is cut off, as a size
  // limit can do. An invalid byte elsewhere turns the whole text into CP949. Literals are split
  // after some escapes because \xBF followed by "abc" would be read as one longer escape, and the
  // UTF-16 cases give their length because they contain zero bytes.
  const Case cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" "abc", "abc", std::nullopt},
      {"byte-order mark, then a bad byte", "\xEF\xBB\xBF" "a\xFF", "a" + kFffd, std::nullopt},
      {"valid UTF-8", "안녕 a", "안녕 a", std::nullopt},
      {"empty", "", "", std::nullopt},
      {"UTF-8 cut in its last character", "안\xEB\x85", "안" + kFffd, std::nullopt},
      {"UTF-16 little-endian", std::string("\xFF\xFE" "a\0\x00\xAC", 6), "a가", "UTF-16"},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0a\xAC\x00", 6), "a가", "UTF-16"},
      {"UTF-16 odd last byte", std::string("\xFF\xFE" "a\0b", 5), "a" + kFffd, "UTF-16"},
      {"UTF-16 unpaired surrogate", std::string("\xFF\xFE\x00\xD8" "a\0", 6), kFffd + "a", "UTF-16"},
      {"UTF-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\U0001F600", "UTF-16"},
      {"only the UTF-16 mark", "\xFF\xFE", "", "UTF-16"},
      {"CP949 Hangul", in_cp949("한글,점수\r\n"), "한글,점수\r\n", "CP949"},
      {"CP949 extension pair", "\x81\x41", "갂", "CP949"},
      {"lone 0x80", "a\x80" "b", "a" + kFffd + "b", "CP949"},
      {"0xFF", "a\xFF" "b", "a" + kFffd + "b", "CP949"},
      {"a lead byte cut by the end", "\xC7\xD1\xB1", "한" + kFffd, "CP949"},
      {"bad pair: its ASCII trail is read again", "\x81 x", kFffd + " x", "CP949"},
      {"bad pair with a high trail", "\x81\xFF" "a", kFffd + "a", "CP949"},
      {"invalid in the middle, cut at the end", "\xFF" "a\xEB\x85", kFffd + "a" + kFffd, "CP949"},
  };
  // Both fields are checked with the case's name in the message, so one failing row doesn't hide
  // the others.
  for (const Case& c : cases) {
    const Decoded got = decode(c.bytes);
    EXPECT_EQ(got.text, c.text) << c.name;
    EXPECT_EQ(got.encoding, c.encoding) << c.name;
  }
}

TEST(Decode, EveryHangulSyllableThroughCp949) {
  std::string syllables;
  // U+AC00 to U+D7A3 is 11172 syllables, all of which CP949 can write. The system's iconv makes
  // the bytes, so the decoder's table is checked against an independent one.
  for (char32_t code = 0xAC00; code <= 0xD7A3; ++code) utf8::append_code_point(syllables, code);
  const std::string bytes = in_cp949(syllables);
  // in_cp949 gives an empty string when iconv fails, and comparing that further would only blur
  // the cause.
  ASSERT_FALSE(bytes.empty());
  const Decoded got = decode(bytes);
  // The bytes begin with B0 A1 (가), and B0 can't start a UTF-8 character, so the text falls
  // through to CP949.
  EXPECT_EQ(got.encoding, "CP949");
  EXPECT_EQ(got.text, syllables);
}

// Line n reads "line n", which lets a test see at once whether a window starts at the right place.
// The last line ends with a newline too, and a count of 0 gives an empty text.
std::string lines_of(std::uint64_t count) {
  std::string text;
  for (std::uint64_t n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\n";
  return text;
}

TEST(Numbered, Windows) {
  struct Case {
    const char* name;
    std::string text;
    // Counted from 1; 0 is taken as 1.
    std::uint64_t offset;
    std::uint64_t limit;
    // Says that the text is only the beginning of something longer. The total is then a lower
    // bound, shown with a "+", and the footer appears even when every line at hand is shown.
    bool cut;
    std::string expected;
  };
  // The footer comes only when lines are left out or the text is cut. A final newline ends a line
  // and starts no new one, so "a\n\n" has two lines. The two cases near 2^64 guard the sum of
  // offset and limit: 2^64 − 2 plus 400 would wrap to 398, and 2 plus 2^64 − 1 to 1, and either
  // would give a wrong window.
  const Case cases[] = {
      {"empty", "", 1, 400, false, "(empty)\n"},
      {"three lines whole", "a\nb\nc\n", 1, 400, false, "    1| a\n    2| b\n    3| c\n"},
      {"offset 2", "a\nb\nc", 2, 400, false, "    2| b\n    3| c\n(lines 2\u20133 of 3; offset/limit for others)\n"},
      {"offset 0 counts as 1", "a\n", 0, 400, false, "    1| a\n"},
      {"offset past the end", lines_of(100), 500, 400, false, "(lines 500\u2013100 of 100; offset/limit for others)\n"},
      {"limit", "a\nb\nc\n", 1, 1, false, "    1| a\n(lines 1\u20131 of 3; offset/limit for others)\n"},
      {"cut text shows its total with +", "a\nb\n", 1, 400, true,
       "    1| a\n    2| b\n(lines 1\u20132 of 2+; offset/limit for others)\n"},
      {"CR before LF belongs to the break", "a\r\nb\r", 1, 400, false, "    1| a\n    2| b\r\n"},
      {"a blank last line", "a\n\n", 1, 400, false, "    1| a\n    2| \n"},
      {"an offset near 2^64 does not wrap", "a\nb\n", UINT64_MAX - 1, 400, false,
       "(lines 18446744073709551614\u20132 of 2; offset/limit for others)\n"},
      {"a limit near 2^64 does not wrap", "a\nb\n", 2, UINT64_MAX, false,
       "    2| b\n(lines 2\u20132 of 2; offset/limit for others)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered(c.text, c.offset, c.limit, c.cut), c.expected) << c.name;
  // Numbers are padded to five places, and 99999 just fills them. The window also lies deep in a
  // long text, with one line left after it.
  EXPECT_EQ(numbered(lines_of(100'000), 99'999, 1, false),
            "99999| line 99999\n(lines 99999\u201399999 of 100000; offset/limit for others)\n");
}

// A workspace whose activity has the given outside files linked by the
// links_add command body.
struct Linked : Workspace {
  // Runs the body of links_add in this process and insists that nothing was skipped, since a
  // skipped file would make later lookups fail for an unrelated reason. A failed ASSERT leaves
  // this function only; the calling test goes on.
  void link(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& path : paths) texts.push_back(path.string());
    auto answer = added(activity(), texts);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ((*answer)["skipped"].size(), 0u) << answer->dump();
  }
  // The file is written before it is linked. The returned path lies outside the workspace and
  // serves tests that later move the file.
  fs::path file(const std::string& name, const std::string& bytes) {
    write(outside / name, bytes);
    link({outside / name});
    return outside / name;
  }
  // Folds success and failure into one string, with "ERR: " before an error, so a test can compare
  // either directly. The picture is dropped here; tests that need it use read_for_model
  // themselves.
  std::string call(const json& arguments, bool images = true) {
    auto reading = read_for_model(activity(), arguments, images);
    if (!reading) return "ERR: " + reading.error();
    return reading->text;
  }
};

TEST(ReadForModel, ListAndLookup) {
  Linked linked;
  EXPECT_EQ(linked.call(json::object()),
            "The student hasn't linked any files from their computer. They can with 가져오기 › 내 컴퓨터의 파일 (or by "
            "dropping files on the chat).");
  // The name is trimmed before the lookup, so " x " is reported as 「x」. With nothing linked the
  // error explains how to link instead of listing names.
  EXPECT_EQ(linked.call({{"name", " x "}}),
            "ERR: No file named 「x」 is linked \u2014 none is. The student links files with 가져오기 › 내 컴퓨터의 파일.");
  linked.file("a.txt", "hello\n");
  const fs::path moved = linked.file("b.csv", "x,y\n1,2\n");
  fs::create_directories(linked.outside / "c.txt");
  write(linked.outside / "c-file.txt", "c");
  linked.link({linked.outside / "c-file.txt"});
  // Removed and renamed only after linking, because the link has to be made while the file is
  // there. The store keeps the old path, so both entries stay in the list as MISSING.
  fs::remove(linked.outside / "c-file.txt");
  fs::rename(moved, linked.outside / "b-moved.csv");

  // A name of blanks counts as no name and gives the list, which ignores the offset.
  const std::string list = linked.call({{"name", "   "}, {"offset", 3}});
  EXPECT_EQ(list,
            "Files the student linked from their computer (outside this folder \u2014 read one with linked_files and "
            "its name; copy one in with copy_linked_file when the app needs it):\n"
            "- a.txt \u2014 text, 6 B\n"
            "- b.csv \u2014 MISSING: no longer at " + moved.string() +
                " (moved or deleted); the student can link it again\n"
            "- c-file.txt \u2014 MISSING: no longer at " + (linked.outside / "c-file.txt").string() +
                " (moved or deleted); the student can link it again\n");
  // A name that isn't a string, or arguments that aren't an object, also give the list and not an
  // error.
  EXPECT_EQ(linked.call({{"name", 5}}), list);
  EXPECT_EQ(linked.call(json::array({1, 2})), list);

  EXPECT_EQ(linked.call({{"name", "  a.txt\t"}}), "「a.txt」 \u2014 text, 6 B:\n    1| hello\n");
  // "A" finds a.txt although its case differs and the extension is missing.
  EXPECT_EQ(linked.call({{"name", "A"}}), "「a.txt」 \u2014 text, 6 B:\n    1| hello\n");
  EXPECT_EQ(linked.call({{"name", "zzz"}}), "ERR: No linked file is named 「zzz」. Linked: a.txt, b.csv, c-file.txt");
  EXPECT_EQ(linked.call({{"name", "b.csv"}}), "ERR: 「b.csv」 is no longer at " + moved.string() +
                                                  " (moved or deleted). Ask the student to link it again with 가져오기.");
  // A linked path that is now a folder is as gone as a moved file.
  fs::create_directories(linked.outside / "c-file.txt");
  // Something exists at the path again, but only a regular file counts as present.
  EXPECT_TRUE(linked.call({{"name", "c-file.txt"}}).starts_with("ERR: 「c-file.txt」 is no longer at "));
}

TEST(ReadForModel, TextWindowsAndLimits) {
  Linked linked;
  linked.file("three.txt", "a\nb\nc\n");
  linked.file("empty.txt", "");
  // The sizes lie above the limits under test: 3000 lines against the cap of 2000, and 300 CSV
  // lines against the default of 100.
  linked.file("long.txt", lines_of(3000));
  linked.file("data.csv", lines_of(300));
  linked.file("hundred.txt", lines_of(100));
  // Each numbered line has one "|" after its number, and neither these files nor the headings
  // contain another, so counting bars counts the lines shown.
  auto count_lines = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return c == '|'; });
  };
  struct Case {
    const char* name;
    json arguments;
    std::string expected_tail;
  };
  const Case cases[] = {
      {"empty file", {{"name", "empty.txt"}}, "0 B:\n(empty)\n"},
      {"whole, no footer", {{"name", "three.txt"}}, "6 B:\n    1| a\n    2| b\n    3| c\n"},
      {"offset 2", {{"name", "three.txt"}, {"offset", 2}},
       "    2| b\n    3| c\n(lines 2\u20133 of 3; offset/limit for others)\n"},
      {"offset 500 of 100", {{"name", "hundred.txt"}, {"offset", 500}},
       ":\n(lines 500\u2013100 of 100; offset/limit for others)\n"},
      {"negative offset counts as absent", {{"name", "three.txt"}, {"offset", -2}}, "    3| c\n"},
      {"fractional offset counts as absent", {{"name", "three.txt"}, {"offset", 2.5}}, "    1| a\n    2| b\n    3| c\n"},
      {"limit 0 shows one line", {{"name", "three.txt"}, {"limit", 0}},
       "    1| a\n(lines 1\u20131 of 3; offset/limit for others)\n"},
  };
  for (const Case& c : cases) {
    const std::string got = linked.call(c.arguments);
    EXPECT_TRUE(got.ends_with(c.expected_tail)) << c.name << ": " << got;
  }
  // A limit above 2000 is lowered to 2000. The string "50" is not a number and counts as absent,
  // which gives the default: 400 lines for plain text, 100 for CSV.
  EXPECT_EQ(count_lines(linked.call({{"name", "long.txt"}, {"limit", 5000}})), 2000);
  EXPECT_EQ(count_lines(linked.call({{"name", "long.txt"}, {"limit", "50"}})), 400);
  EXPECT_EQ(count_lines(linked.call({{"name", "long.txt"}})), 400);
  EXPECT_EQ(count_lines(linked.call({{"name", "data.csv"}})), 100);
}

TEST(ReadForModel, EncodingsAndTheEightMebibyteCut) {
  Linked linked;
  std::string csv = "이름,점수\r\n";
  // With the header this makes 151 lines, so the default CSV window of 100 ends at row 99, as the
  // footer below expects.
  for (int row = 1; row <= 150; ++row) csv += "학생" + std::to_string(row) + "," + std::to_string(row) + "\r\n";
  linked.file("성적.csv", in_cp949(csv));
  // Eight bytes: the two of the mark and two each for h, i and the newline. The heading reports
  // this size on disk, not the length of the decoded text.
  linked.file("wide.txt", std::string("\xFF\xFE" "h\0i\0\n\0", 8));
  linked.file("bom.txt", "\xEF\xBB\xBF" "plain\n");
  // One file exactly at the limit and one a single byte over. The extra byte is a "b" so that it
  // can be recognised if it slips through.
  linked.file("exact.txt", std::string(kTextReadLimit, 'a'));
  linked.file("over.txt", std::string(kTextReadLimit, 'a') + "b");

  const std::string korean = linked.call({{"name", "성적.csv"}});
  EXPECT_TRUE(korean.starts_with("「성적.csv」 \u2014 CSV text, ")) << korean.substr(0, 200);
  EXPECT_NE(korean.find(", in CP949 (copy_linked_file makes it UTF-8):\n    1| 이름,점수\n    2| 학생1,1\n"), std::string::npos);
  EXPECT_TRUE(korean.ends_with("  100| 학생99,99\n(lines 1\u2013100 of 151; offset/limit for others)\n"));

  EXPECT_EQ(linked.call({{"name", "wide.txt"}}),
            "「wide.txt」 \u2014 text, 8 B, in UTF-16 (copy_linked_file makes it UTF-8):\n    1| hi\n");
  // A UTF-8 mark counts in the 9 bytes of the size but is left out of the text, and no encoding is
  // mentioned.
  EXPECT_EQ(linked.call({{"name", "bom.txt"}}), "「bom.txt」 \u2014 text, 9 B:\n    1| plain\n");

  const std::string exact = linked.call({{"name", "exact.txt"}});
  EXPECT_TRUE(exact.starts_with("「exact.txt」 \u2014 text, 8.0 MB:\n")) << exact.substr(0, 80);
  // Exactly at the limit the file is complete, so it has neither the footer nor the "only its
  // first" note.
  EXPECT_EQ(exact.find("(lines"), std::string::npos);
  const std::string over = linked.call({{"name", "over.txt"}});
  EXPECT_TRUE(over.starts_with("「over.txt」 \u2014 text, 8.0 MB, only its first 8.0 MB read:\n"));
  EXPECT_TRUE(over.ends_with("(lines 1\u20131 of 1+; offset/limit for others)\n"));
  // Neither the heading nor the footer has a small "b", so finding one would mean that the byte
  // past the limit was read.
  EXPECT_EQ(over.find('b'), std::string::npos);
}

TEST(ReadForModel, Workbooks) {
  Linked linked;
  TinyXlsx one;
  // The text stands in the cell itself (inlineStr), so this workbook needs no shared strings part.
  one.sheets = {{"Only", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)"}};
  one.write_to(linked.outside / "one.xlsx");
  TinyXlsx three;
  three.sheets = {{"A", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"},
                            {"B", R"(<row r="1"><c r="A1"><v>2</v></c></row><row r="2"><c r="A2"><v>3</v></c></row>)"},
                            {"C", ""}};
  three.write_to(linked.outside / "three.xlsx");
  // write_to bypasses Linked::file, so the two workbooks are linked here, once they are on disk.
  linked.link({linked.outside / "one.xlsx", linked.outside / "three.xlsx"});
  const std::string single = linked.call({{"name", "one.xlsx"}});
  EXPECT_TRUE(single.starts_with("「one.xlsx」 \u2014 spreadsheet, ")) << single;
  // With a single sheet the list of sheets is left out, since there is no other to ask for.
  EXPECT_TRUE(single.ends_with(". Sheet 「Only」 as CSV (1 rows):\n    1| x\n")) << single;
  const std::string second = linked.call({{"name", "three.xlsx"}, {"sheet", "B"}});
  // With several sheets the heading names them all, the empty 「C」 included, and then gives the
  // chosen one as numbered CSV lines.
  EXPECT_NE(second.find(". Its sheets: 「A」, 「B」, 「C」 (sheet: to read another). Sheet 「B」 as CSV (2 rows):\n"
                        "    1| 2\n    2| 3\n"),
            std::string::npos)
      << second;
  EXPECT_TRUE(linked.call({{"name", "three.xlsx"}, {"sheet", "Z"}}).starts_with("ERR: no sheet 「Z」"));
}

TEST(ReadForModel, PicturesAndBinaries) {
  Linked linked;
  // None of these is a real picture. The extension alone leads to the picture path, in capitals
  // too: photo.jpeg holds just the word "jpeg" and is still sent as image/jpeg.
  linked.file("dot.PNG", "\x89PNG-bytes");
  linked.file("photo.jpeg", "jpeg");
  // kImageLimit itself is still allowed; one byte more is refused.
  linked.file("edge.png", std::string(kImageLimit, 'p'));
  linked.file("over.png", std::string(kImageLimit + 1, 'p'));
  linked.file("bundle.zip", "PK\x03\x04");

  auto picture = read_for_model(linked.activity(), {{"name", "dot.PNG"}}, true);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->text, "「dot.PNG」 (PNG, 10 B) follows as a picture.");
  // The whole file in base64 as a data URL, its 10 bytes unchanged, ready to hand to the model.
  EXPECT_EQ(picture->picture, "data:image/png;base64,iVBORy1ieXRlcw==");
  EXPECT_EQ(read_for_model(linked.activity(), {{"name", "photo.jpeg"}}, true)->picture, "data:image/jpeg;base64,anBlZw==");
  auto edge = read_for_model(linked.activity(), {{"name", "edge.png"}}, true);
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_TRUE(edge->picture.has_value());

  // Without image support the answer is an error that names the other way to use the file, and no
  // bytes of the picture are given.
  EXPECT_EQ(linked.call({{"name", "dot.PNG"}}, false),
            "ERR: 「dot.PNG」 is an image, and this model reads no images. Copy it in with copy_linked_file if the app "
            "should show it.");
  // Both sizes read 3.3 MB because the file is one byte over the limit and the text rounds to one
  // decimal.
  EXPECT_EQ(linked.call({{"name", "over.png"}}, true),
            "ERR: 「over.png」 is too large to look at (3.3 MB, at most 3.3 MB). It can still be copied in with "
            "copy_linked_file; for you to see it, the student can link a smaller version.");
  EXPECT_EQ(linked.call({{"name", "bundle.zip"}}),
            "ERR: 「bundle.zip」 is a ZIP file (binary) \u2014 it can't be read here. If the app should show or offer "
            "the file itself, copy it in with copy_linked_file (src/assets/ to import it in a page). If you need what "
            "it says, ask the student to save it as .docx, .hwpx, PDF or .csv (an old .doc / .ppt: save as .docx / "
            ".pptx) and link that.");
}

// The cache file's name as Python computes it: the same byte stream hashed
// by hash() under PYTHONHASHSEED=0.
std::string python_cache_name(const fs::path& path) {
  // Each path component is fed without its slashes and without "." steps, and its length goes into
  // mix, which is then rotated right by two bits. That separates paths whose components join to
  // the same bytes: lengths 1, 1, 5 (/a/b/c.pdf) end in mix 0x5400000000000001, lengths 1, 6
  // (/a/bc.pdf) in 0x9000000000000001. The pack format is little-endian without padding, 36 bytes
  // in all. hash() can be negative, and the remainder by 2**64 makes it the 16 hex digits of the
  // name.
  const std::string program = R"(
import os, struct, sys
p = sys.argv[1].encode()
stream = b""
mix = 0
start = 0
def feed(part):
    global stream, mix
    stream += part
    mix = (mix + len(part)) % 2**64
    mix = ((mix >> 2) | (mix << 62)) % 2**64
for i, b in enumerate(p):
    if b != ord("/"):
        continue
    if i > start:
        feed(p[start:i])
    start = i + 1
    rest = p[start:]
    if rest == b"." or rest.startswith(b"./"):
        start += 1
if start < len(p):
    feed(p[start:])
st = os.stat(p)
stream += struct.pack("<QQQqI", mix, st.st_size, 1, st.st_mtime_ns // 10**9, st.st_mtime_ns % 10**9)
print("%016x.txt" % (hash(stream) % 2**64))
)";
  // The script reads the file's size and time when it runs, so the document must exist by then,
  // and the name has to be computed again after its time changes. An empty string means the script
  // printed nothing.
  auto lines = test_support::run_python_hashseed0(program, {path.string()});
  return lines.empty() ? std::string() : lines[0];
}

std::vector<std::string> cache_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code a missing cache folder gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir / ".orvane" / "link-text", error))
    names.push_back(entry.path().filename().string());
  // Directories are listed in no fixed order, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadForModel, DocumentTextIsCachedPerVersion) {
  Linked linked;
  fs::copy_file(fixture("report.docx"), linked.outside / "report.docx");
  fs::copy_file(fixture("report-locked.pdf"), linked.outside / "locked.pdf");
  linked.link({linked.outside / "report.docx", linked.outside / "locked.pdf"});

  const std::string first = linked.call({{"name", "report.docx"}});
  EXPECT_TRUE(first.starts_with("「report.docx」 \u2014 Word document, ")) << first;
  EXPECT_NE(first.find("; its text (layout and pictures left out):\n    1| "), std::string::npos) << first;
  EXPECT_NE(first.find("| Hello\tWorld & more\n"), std::string::npos) << first;
  // The second call must give the same answer, heading included, whether the text was extracted or
  // came from the cache.
  EXPECT_EQ(linked.call({{"name", "report.docx"}}), first);
  const std::string name = python_cache_name(linked.outside / "report.docx");
  // Two calls left one file, and its name is the one Python computes, so both sides build the same
  // key from path, size and modification time.
  EXPECT_EQ(cache_files(linked.activity()), std::vector<std::string>{name});

  // The cached text is what is read: a changed cache file shows through.
  write(linked.activity() / ".orvane/link-text" / name, "from the cache\n");
  // The document itself is unchanged, so its key still leads to the overwritten file.
  EXPECT_TRUE(linked.call({{"name", "report.docx"}}).ends_with("    1| from the cache\n"));

  // Another modification time is another version.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (linked.outside / "report.docx").c_str(), times, 0), 0);
  // Equal to the first answer and not "from the cache", so the new key missed the overwritten file
  // and the text was extracted again.
  EXPECT_EQ(linked.call({{"name", "report.docx"}}), first);
  // The file of the earlier version is not removed; both stay side by side.
  EXPECT_EQ(cache_files(linked.activity()).size(), 2u);
  // Sixteen hex digits and ".txt" are 20 characters. An empty name from a failed script would show
  // up here.
  EXPECT_EQ(python_cache_name(linked.outside / "report.docx").size(), 20u);
  const auto names = cache_files(linked.activity());
  EXPECT_NE(std::find(names.begin(), names.end(), python_cache_name(linked.outside / "report.docx")), names.end());

  // A document that can't be opened gives an error with the file's name and the reason.
  EXPECT_EQ(linked.call({{"name", "locked.pdf"}}), "ERR: 「locked.pdf」: can't open the PDF: it is password-protected");
}

// A link standing for the cache folder is neither written through nor read:
// the text is extracted each time and nothing lands where the link points.
TEST(ReadForModel, ALinkedDocumentCacheIsNotFollowed) {
  Linked linked;
  fs::copy_file(fixture("report.docx"), linked.outside / "report.docx");
  linked.link({linked.outside / "report.docx"});
  const fs::path elsewhere = linked.folders.root / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string name = python_cache_name(linked.outside / "report.docx");
  // The planted file has exactly the name the reader will look for, so a reader that followed the
  // link would answer with "planted text".
  write(elsewhere / name, "planted text\n");
  fs::create_directories(linked.activity() / ".orvane");
  fs::create_directory_symlink(elsewhere, linked.activity() / ".orvane/link-text");

  // Two calls, because text stored by the first would only be read back by the second.
  for (int call = 0; call < 2; ++call) {
    const std::string text = linked.call({{"name", "report.docx"}});
    EXPECT_NE(text.find("| Hello\tWorld & more\n"), std::string::npos) << text;
  }
  std::vector<std::string> there;
  for (const auto& entry : fs::directory_iterator(elsewhere)) there.push_back(entry.path().filename().string());
  // No new file appeared behind the link, and the checks below show that the planted one kept its
  // bytes and the link itself was left in place.
  EXPECT_EQ(there, std::vector<std::string>{name});
  EXPECT_EQ(read_whole(elsewhere / name), "planted text\n");
  EXPECT_TRUE(fs::is_symlink(linked.activity() / ".orvane/link-text"));
}

// A cached text longer than any the reader gives is not one of ours: it is
// not read (a sparse 1 GiB one neither), the document is read again, and its
// text replaces the file.
TEST(ReadForModel, ACacheLongerThanAnyDocumentTextIsReadAgain) {
  struct Case {
    const char* name;
    std::uint64_t size;
  };
  // The first size is the smallest that must be turned down; the second would cost a gigabyte of
  // memory if it were read before its size was checked.
  const Case cases[] = {
      {"one byte past the reader's bound", kDocumentTextLimit + 1},
      {"a sparse 1 GiB file", std::uint64_t{1} << 30},
  };
  for (const Case& c : cases) {
    // Each case gets its own workspace, so the cache replaced in one can't serve the next.
    Linked linked;
    fs::copy_file(fixture("report.docx"), linked.outside / "report.docx");
    linked.link({linked.outside / "report.docx"});
    const fs::path cache = linked.activity() / ".orvane/link-text" / python_cache_name(linked.outside / "report.docx");
    // No document has been read yet in this workspace, so the test makes the cache folder itself.
    fs::create_directories(cache.parent_path());
    {
      // The inner block closes the descriptor before the reader opens the same file.
      Fd made(::open(cache.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(made) << c.name;
      // Growing an empty file with ftruncate writes no data: it reads as zeros and takes hardly
      // any disk space, even at 1 GiB.
      ASSERT_EQ(::ftruncate(made.get(), static_cast<off_t>(c.size)), 0) << c.name;
    }
    const std::string text = linked.call({{"name", "report.docx"}});
    EXPECT_NE(text.find("| Hello\tWorld & more\n"), std::string::npos) << c.name << ": " << text.substr(0, 200);
    // The file was longer than the reader's bound before the call, so a size below 4096 shows that
    // it was replaced and not just passed over.
    EXPECT_LT(fs::file_size(cache), 4096u) << c.name << ": the cache holds the document's text again";
  }
}

TEST(DocumentKey, PathComponents) {
  // Paths that differ only in separators and "." steps hash alike.
  const auto key = [](std::string_view path) { return document_key(path, 7, std::pair<std::int64_t, std::uint32_t>{1, 2}); };
  EXPECT_EQ(key("/a/b/c.pdf"), key("/a//b/./c.pdf"));
  // A slash at the end adds no component.
  EXPECT_EQ(key("/a/b/c.pdf"), key("/a/b/c.pdf/"));
  // The components join to the same bytes, "abc.pdf", and only their lengths tell the two paths
  // apart.
  EXPECT_NE(key("/a/b/c.pdf"), key("/a/bc.pdf"));
  // A missing modification time is a state of its own and gives another key than a known time.
  EXPECT_NE(key("/a/b/c.pdf"), document_key("/a/b/c.pdf", 7, std::nullopt));
}

TEST(IoErrorText, SystemDescription) {
  // The system's own description is followed by the error number, 2 for ENOENT and 13 for EACCES
  // on Linux.
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace orvane::links
