// Small hostile documents that expand to gigabytes if read naively, made
// here at test time: each answers a one-line error or its bounded text, under
// a bound on the address space, and the session reads the next file as usual.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "links_support.h"
#include "support/orvane_cmd.h"
#include "support/sanitizers.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane::links {
namespace {

namespace fs = std::filesystem;
using links_test::TinyXlsx;
using links_test::Workspace;
using links_test::write;
using links_test::write_tiny_ods;
using links_test::write_zip;

// 1.5 GiB of address space for the whole session, the reader included: a
// few hundred MiB of use plus what the threads and libraries reserve.
constexpr const char* kAddressSpace = "--as=1610612736";

// 100,000 cells sharing one string of 100 KB: 10 GB of cell text.
void write_shared_string_bomb(const fs::path& path) {
  // The file stays small because the text is stored once and the cells hold just its index.
  TinyXlsx book;
  book.shared_strings = "<si><t>" + std::string(100'000, 'x') + "</t></si>";
  std::string cells;
  for (int row = 1; row <= 1'000; ++row) {
    cells += "<row r=\"" + std::to_string(row) + "\">";
    for (int column = 0; column < 100; ++column) {
      // Builds two-letter column names: column 0 is AA, 27 is BB, and 99 is DV (99 / 26 = 3,
      // remainder 21). Every name is distinct, so no cell overwrites another.
      const std::string name = std::string(1, static_cast<char>('A' + column / 26)) +
                               std::string(1, static_cast<char>('A' + column % 26));
      // With t="s" the value 0 is an index into the shared strings, not a number.
      cells += "<c r=\"" + name + std::to_string(row) + "\" t=\"s\"><v>0</v></c>";
    }
    cells += "</row>";
  }
  book.sheets = {{"Bomb", cells}};
  book.write_to(path);
}

// One cell of 1 KB repeated 999 rows × 10,000 columns.
void write_repeated_cell_bomb(const fs::path& path) {
  // The two repeat counts multiply: 999 × 10,000 × 1,024 bytes is about 10 GB, written as a single
  // cell.
  write_tiny_ods(path, {{"Bomb", "<table:table-row table:number-rows-repeated=\"999\">"
                                 "<table:table-cell table:number-columns-repeated=\"10000\" office:value-type=\"string\">"
                                 "<text:p>" + std::string(1'024, 'y') + "</text:p></table:table-cell></table:table-row>"}});
}

// 70,000 tables, each inside the cell of the one before.
void write_nested_tables(const fs::path& path) {
  // Opened and closed the same number of times, so the XML is well formed and depth is the one
  // thing to object to: three elements a level make 210,000.
  std::string body;
  for (int level = 0; level < 70'000; ++level) body += "<w:tbl><w:tr><w:tc>";
  body += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
  for (int level = 0; level < 70'000; ++level) body += "</w:tc></w:tr></w:tbl>";
  write_zip(path, {{"word/document.xml",
                    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                        body + "</w:body></w:document>"}});
}

// A one-page PDF whose compressed content stream inflates to `inflated`
// bytes of text-showing operators.
void write_inflating_pdf(const fs::path& path, std::size_t inflated) {
  const std::string head = "BT /F1 12 Tf 72 720 Td\n";
  // Each chunk moves down by one unit before the next, so the lines do not fall on the same spot.
  const std::string chunk = "(The quick brown fox jumps over the lazy dog again and again) Tj 0 -1 Td\n";
  const std::string tail = "ET\n";
  z_stream stream{};
  ASSERT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
  std::string packed;
  std::string buffer(1 << 16, '\0');
  // Hands one piece of input to deflate and collects what comes out. A completely filled buffer
  // means more output may be waiting, so the loop goes on until some room is left; stopping
  // earlier would lose compressed bytes.
  auto feed = [&](const std::string& bytes, int flush) {
    // zlib declares its input pointer non-const but does not write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      packed.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  // Gathers the short chunk into blocks of at least 1 MiB, so that 400 MiB takes some 400 calls
  // rather than millions.
  std::string block;
  while (block.size() < (1 << 20)) block += chunk;
  feed(head, Z_NO_FLUSH);
  // Counts in whole blocks, so the result may exceed the requested size by less than one block.
  // The inflated text is never held in memory as a whole.
  for (std::size_t done = 0; done < inflated; done += block.size()) feed(block, Z_NO_FLUSH);
  // Z_FINISH flushes what deflate still holds and writes the stream's end; without it the PDF
  // would carry a truncated stream.
  feed(tail, Z_FINISH);
  deflateEnd(&stream);

  // Object numbers are positions in this list plus one, so the references inside the texts (2 0 R,
  // 5 0 R) depend on the order. The length must be that of the packed bytes, not the inflated
  // ones.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t index = 0; index < objects.size(); ++index) {
    // Taken before the object is appended, because the table needs the offset where it starts. The
    // first is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // One more entry than there are objects, for the free entry 0 that opens the table.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    const std::string number = std::to_string(offset);
    // Entries have a fixed width of 20 bytes, the space before the newline included, so the offset
    // is padded to ten digits: 9 becomes 0000000009.
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  write(path, pdf);
}

TEST(Bombs, EachAnswersBoundedAndTheSessionGoesOn) {
  // AddressSanitizer reserves far more address space than the limit below allows, so the program
  // could not even start.
  SKIP_UNDER_ADDRESS_SANITIZER();
  Workspace workspace;
  const std::string dir = workspace.activity().string();
  write_shared_string_bomb(workspace.outside / "shared.xlsx");
  write_repeated_cell_bomb(workspace.outside / "repeated.ods");
  write_nested_tables(workspace.outside / "deep.docx");
  write_inflating_pdf(workspace.outside / "inflating.pdf", std::size_t{400} << 20);
  write(workspace.outside / "notes.txt", "still here\n");
  // Shows that the files are small on disk, so a refusal has to come from what they expand to.
  for (const char* name : {"shared.xlsx", "repeated.ods", "deep.docx", "inflating.pdf"})
    EXPECT_LT(fs::file_size(workspace.outside / name), 3u << 20) << name;

  // The order matters: answers are looked up by position below, and the harmless file comes last
  // to show that the session survived the others.
  const std::vector<std::string> names = {"shared.xlsx", "repeated.ods", "deep.docx", "inflating.pdf", "notes.txt"};
  json paths = json::array();
  for (const std::string& name : names) paths.push_back((workspace.outside / name).string());
  process::Command command;
  // prlimit sets the bound and then runs the program, so the limit also holds for the processes it
  // starts.
  command.argv = {"prlimit", kAddressSpace, std::string(ORVANE_BINARY_DIR) + "/orvane-cmd", "call", "links_add",
                  json({{"dir", dir}, {"paths", paths}}).dump()};
  // All the reads go into the same command line, so one session has to get through the five files
  // in turn.
  for (const std::string& name : names) {
    for (const std::string& word : {std::string("tool"), std::string("linked_files"), json({{"name", name}}).dump(),
                                    std::string("--dir"), dir})
      command.argv.push_back(word);
  }
  test_support::watch_stalls(command);
  auto ran = process::run_capture(command, {.timeout = std::chrono::minutes(3)});
  ASSERT_TRUE(ran) << ran.error();
  test_support::expect_no_stall(ran->stderr_text, {command.argv.begin() + 3, command.argv.end()});
  std::vector<std::string> lines;
  // Takes lines that end in a newline; an unfinished tail is not counted and would show up as a
  // missing line below.
  for (std::size_t start = 0, end; (end = ran->stdout_text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(ran->stdout_text.substr(start, end - start));
  // One line for links_add and one for each file, six in all. A crash halfway leaves fewer.
  ASSERT_EQ(lines.size(), 1 + names.size()) << ran->stderr_text;

  // Skips the links_add line, so index 0 is the first file.
  const auto answer = [&](std::size_t index) { return json::parse(lines[1 + index]); };
  // The bound is on the text handed out, not on the cells or the file: 1,049 copies of the shared
  // string already exceed 100 MiB, and so do a little over ten of the repeated rows.
  EXPECT_EQ(answer(0), json({{"ok", false}, {"text", "sheet 「Bomb」: too large to read (more than 100 MiB of cell text)"}}));
  EXPECT_EQ(answer(1), json({{"ok", false}, {"text", "sheet 「Bomb」: too large to read (more than 100 MiB of cell text)"}}));
  EXPECT_FALSE(answer(2)["ok"].get<bool>());
  // The comparison stops before the byte position, which depends on how the document was written.
  EXPECT_TRUE(answer(2)["text"].get<std::string>().starts_with(
      "「deep.docx」: damaged document: elements nested more than 1024 deep (byte "))
      << answer(2);
  // The PDF reader cannot be stopped inside a page: the reader program's
  // bounds end it, or its text comes within the output limit.
  const json pdf = answer(3);
  const std::string pdf_text = pdf["text"];
  // Both endings are accepted, but each is bounded: text under 5,000,000 bytes, or an error on a
  // single line that names the file.
  if (pdf["ok"].get<bool>()) {
    EXPECT_LT(pdf_text.size(), 5'000'000u);
  } else {
    EXPECT_TRUE(pdf_text.starts_with("「inflating.pdf」: ")) << pdf_text;
    EXPECT_EQ(pdf_text.find('\n'), std::string::npos) << pdf_text;
  }
  EXPECT_EQ(answer(4)["ok"], true);
  EXPECT_NE(answer(4)["text"].get<std::string>().find("still here"), std::string::npos);
}

}  // namespace
}  // namespace orvane::links
