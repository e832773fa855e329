/*
 * Turns check results into report text and strips terminal control codes from their details.
 * record_result cleans a detail with plain_text, prints its block at once and appends it to the
 * list; finish later formats that list again for the report file and derives the exit status from
 * it. plain_text replays the output on one TerminalLine at a time, with escape_sequence measuring
 * each escape and applying the erasing ones.
 */
#include "selftest/report.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "runtime/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace orvane::selftest {

namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds < 0 ? 0 : seconds;
}

namespace {

using text::split_lines;

// The line feed goes before each line but the first one taken, so the result never gains one at
// the end; `from` at or past the size gives an empty text.
std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::string_view lead) {
  std::string text;
  for (std::size_t at = from; at < lines.size(); ++at) {
    if (at > from) text += '\n';
    text += lead;
    text += lines[at];
  }
  return text;
}

// One line of terminal output: characters are written at the cursor,
// overwriting what a move back left there.
class TerminalLine {
 public:
  // Replaces the whole character under the cursor, whatever its length in bytes. Writing "e" over
  // a two-byte "é" shortens the line by one byte and moves the cursor by one.
  void put(std::string_view character) {
    if (cursor_ < bytes_.size()) {
      bytes_.replace(cursor_, text::char_at(bytes_, cursor_).length, character);
    } else {
      bytes_ += character;
    }
    cursor_ += character.size();
  }
  void home() {
    cursor_ = 0;
    moved_back_ = true;
  }
  void back() {
    if (cursor_ == 0) return;
    // Skips UTF-8 continuation bytes (10xxxxxx) to reach the start of the character: after "aé"
    // the cursor goes from 3 to 1, not to 2.
    do --cursor_;
    while (cursor_ > 0 && (static_cast<unsigned char>(bytes_[cursor_]) & 0xC0) == 0x80);
    moved_back_ = true;
  }
  void clear_from_cursor() { bytes_.resize(cursor_); }
  void clear() {
    bytes_.assign(cursor_, ' ');  // the cursor keeps its column (in bytes: one blank each)
    moved_back_ = true;
  }
  // The line as shown, and a fresh line after it.
  std::string take() {
    std::string shown = std::move(bytes_);
    // Blanks are trimmed only on a line that was moved back on, where they may be left from
    // erasing; other lines keep theirs.
    if (moved_back_) {
      const std::size_t last = shown.find_last_not_of(" \t");
      shown.resize(last == std::string::npos ? 0 : last + 1);
    }
    // A moved-from string has no specified content, so it is emptied explicitly.
    bytes_.clear();
    cursor_ = 0;
    moved_back_ = false;
    return shown;
  }

 private:
  std::string bytes_;
  // An offset in bytes, never past the end of bytes_; clear_from_cursor relies on this, as its
  // resize must only shorten.
  std::size_t cursor_ = 0;
  bool moved_back_ = false;
};

constexpr char kEscape = '\x1b';

// The ranges used here all lie within ASCII, so bytes of longer UTF-8 characters match none,
// whether char is signed or not.
bool in(char byte, char low, char high) { return byte >= low && byte <= high; }

// The length of the escape sequence at `at` (text[at] is ESC), applying what
// it does to the line.
std::size_t escape_sequence(std::string_view text, std::size_t at, TerminalLine& line) {
  std::size_t end = at + 1;
  if (end == text.size()) return 1;
  const char kind = text[end++];
  if (kind == '[') {
    // A CSI sequence is parameter bytes, then intermediate bytes, then one final byte.
    const std::size_t parameters = end;
    while (end < text.size() && in(text[end], 0x30, 0x3F)) ++end;
    const std::string_view given = text.substr(parameters, end - parameters);
    while (end < text.size() && in(text[end], 0x20, 0x2F)) ++end;
    // Cut short or malformed: only the bytes read so far are dropped. In ESC "[3" and a line feed
    // the length is 3, and the line feed still ends the line.
    if (end == text.size() || !in(text[end], 0x40, 0x7E)) return end - at;
    if (text[end] == 'K' && (given.empty() || given == "0")) line.clear_from_cursor();
    if (text[end] == 'K' && given == "2") line.clear();
    return end + 1 - at;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // Stopping before a line feed keeps an unterminated string from swallowing the lines after it.
    while (end < text.size() && text[end] != '\a' && text[end] != '\n') {
      if (text[end] == kEscape && end + 1 < text.size() && text[end + 1] == '\\') return end + 2 - at;
      ++end;
    }
    return (end < text.size() && text[end] == '\a' ? end + 1 : end) - at;
  }
  // Intermediate bytes and one final byte, as in ESC "(B", which is 3 bytes long.
  if (in(kind, 0x20, 0x2F)) {
    while (end < text.size() && in(text[end], 0x20, 0x2F)) ++end;
    return (end < text.size() && in(text[end], 0x30, 0x7E) ? end + 1 : end) - at;
  }
  if (in(kind, 0x30, 0x7E)) return 2;
  // Drops ESC alone and leaves the next byte to plain_text, so a line feed there still counts.
  return 1;
}

}  // namespace

std::string plain_text(std::string_view text) {
  std::string plain;
  TerminalLine line;
  for (std::size_t at = 0; at < text.size();) {
    const char byte = text[at];
    if (byte == kEscape) {
      at += escape_sequence(text, at, line);
    } else if (byte == '\n') {
      plain += line.take();
      plain += '\n';
      ++at;
    } else if (byte == '\r') {
      // Before a line feed the carriage return is simply dropped. Alone it rewinds the line:
      // "abc\rX" becomes "Xbc".
      if (at + 1 == text.size() || text[at + 1] != '\n') line.home();
      ++at;
    } else if (byte == '\b') {
      line.back();
      ++at;
    } else if (byte == '\t' || !(in(byte, 0x00, 0x1F) || byte == 0x7F)) {
      const std::size_t length = text::char_at(text, at).length;
      line.put(text.substr(at, length));
      at += length;
    } else {
      ++at;
    }
  }
  return plain + line.take();
}

std::string tail(std::string_view text, std::size_t n) {
  // Trimming first keeps blank lines at the end from using up the `n` lines.
  const auto lines = split_lines(text::trim_end(text));
  return joined(lines, lines.size() > n ? lines.size() - n : 0, "");
}

std::string indent(std::string_view text) { return joined(split_lines(text), 0, "    "); }

std::string block(const CheckResult& result) {
  return fmt::format("[{}] {} ({:.1f}s)\n{}\n\n", result.passed ? "PASS" : "FAIL", result.label, result.seconds,
                     indent(result.detail));
}

void record_result(std::vector<CheckResult>& results, std::string label, bool passed, double seconds,
                   std::string detail) {
  // The detail is cleaned before it is stored, so the printed block and the one finish writes hold
  // the same text.
  CheckResult result{.label = std::move(label), .passed = passed, .seconds = seconds < 0 ? 0 : seconds,
                     .detail = plain_text(detail)};
  const std::string text = block(result);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  results.push_back(std::move(result));
}

int finish(const std::vector<CheckResult>& results, Clock::time_point start) {
  std::size_t failed = 0;
  for (const CheckResult& result : results)
    if (!result.passed) ++failed;
  const std::size_t passed = results.size() - failed;

  std::string report = "Orvane self-test\n\n";
  for (const CheckResult& result : results) report += block(result);
  report += fmt::format("{} passed, {} failed in {:.1f}s\n", passed, failed, seconds_since(start));
  std::fputs(fmt::format("{} passed, {} failed in {:.1f}s\n", passed, failed, seconds_since(start)).c_str(), stdout);

  const fs::path data = runtime::data_dir();
  std::error_code ignored;
  fs::create_directories(data, ignored);
  const fs::path file = data / "selftest-report.txt";
  (void)files::write_file(file, report);
  std::fputs(fmt::format("report: {}\n", runtime::display(file)).c_str(), stdout);
  std::fflush(stdout);
  return failed != 0 ? 1 : 0;
}

}  // namespace orvane::selftest
