/*
 * Runs the separate reader program once per call, bounds its time and output, and turns the ways a
 * run can fail into error texts. Both text functions go through run_reader and then unwrap the
 * framed answer it returns; extract_text adds a limit on the text itself.
 */
#include "links/document_reader.h"

#include <fmt/format.h>

#include "links/reader_wire.h"
#include "util/process.h"

namespace orvane::links {
namespace {

namespace fs = std::filesystem;

// A text answer's fields around the text ("2:ok" and the text's length).
constexpr std::size_t kTextAnswerFraming = 64;

}  // namespace

fs::path reader_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "orvane-read";
  return self.parent_path() / "orvane-read";
}

Result<std::string> run_reader(const std::vector<std::string>& words, std::chrono::milliseconds limit,
                               std::size_t answer_limit) {
  process::Command command;
  command.argv.push_back(reader_program().string());
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  command.step = "document reader";
  process::CaptureOptions options;
  options.timeout = limit;
  options.max_output_bytes = answer_limit;
  const auto started = std::chrono::steady_clock::now();
  auto ran = process::run_capture(command, options);
  if (!ran) {
    // The only failure after a start is the time limit.
    if (std::chrono::steady_clock::now() - started >= limit) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      return fail(fmt::format("document reader: timed out after {} s", seconds));
    }
    return fail(ran.error());
  }
  if (ran->status.signal != 0) return fail(fmt::format("document reader: ended by signal {}", ran->status.signal));
  if (!ran->status.success()) return fail("document reader: " + ran->status.describe());
  // Capture stops at this same size, so an output that reaches it can't be told from one that was
  // cut, and both are refused.
  if (ran->stdout_text.size() >= answer_limit) return fail("document reader: answer too large");
  return std::move(ran->stdout_text);
}

Result<std::string> reader_text(const std::vector<std::string>& words) {
  return wire::read_text_answer(TRY(run_reader(words)));
}

Result<std::string> extract_text(const fs::path& path) {
  // The framing allowance lets a text of exactly the limit through: "2:ok" takes 4 bytes and
  // "67108864:" another 9, well under 64. A text slightly over the limit can also fit, hence the
  // size check after it.
  std::string text = TRY(wire::read_text_answer(
      TRY(run_reader({"text", path.string()}, kReaderTimeLimit, kDocumentTextLimit + kTextAnswerFraming))));
  if (text.size() > kDocumentTextLimit) return fail("document reader: answer too large");
  return text;
}

}  // namespace orvane::links
