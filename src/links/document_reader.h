// The document and workbook parsers run in a program of their own,
// orvane-read, started once per read: a parser that crashes, hangs or runs
// away with memory over a student's file ends that run, never the session.
// The reader's words name what to read ("text FILE", "hwp-text FILE",
// "xml-text KIND FILE", "sheet FILE [--sheet NAME]"); its answer is read back
// by links/reader_wire.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvane::links {

// How long one read may take.
inline constexpr std::chrono::milliseconds kReaderTimeLimit{30'000};

// The most a reader's answer may hold: more than its own address space bound
// lets through. An answer that reaches it was cut and is refused.
inline constexpr std::size_t kReaderAnswerLimit = std::size_t{1} << 30;

// The longest document text the agent gets. The readers stop adding parts
// once the text passes 4,000,000 bytes, so a longer text is one part's (at
// most a 100 MiB entry's), and a document whose text passes this is refused
// rather than held: every read of it holds the text a few times over.
inline constexpr std::size_t kDocumentTextLimit = std::size_t{64} << 20;

// orvane-read beside the running program (the program, orvane-cmd and the
// tests all sit in the same folder as it).
std::filesystem::path reader_program();

// Runs orvane-read with `words` in a process group of its own, killed at
// `limit`, and answers what it wrote, shorter than `answer_limit`. Errors:
// "document reader: timed out after {n} s", "document reader: ended by signal
// {n}", "document reader: answer too large", "document reader: {the start's
// or the run's failure}".
Result<std::string> run_reader(const std::vector<std::string>& words,
                               std::chrono::milliseconds limit = kReaderTimeLimit,
                               std::size_t answer_limit = kReaderAnswerLimit);

// A text read by orvane-read (words as above), or its error text.
Result<std::string> reader_text(const std::vector<std::string>& words);

// The text the agent gets of a document (the reader's `doctext::extract`),
// at most kDocumentTextLimit bytes: a longer one answers "document reader:
// answer too large".
Result<std::string> extract_text(const std::filesystem::path& path);

}  // namespace orvane::links
