// The document and workbook parsers run in a program of their own,
// orvane-read, started once per read: a parser that crashes, hangs or runs
// away with memory over a student's file ends that run, never the session.
// The reader's words name what to read ("text FILE", "hwp-text FILE",
// "xml-text KIND FILE", "sheet FILE [--sheet NAME]"); its answer is read back
// by links/reader_wire.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvane::links {

// How long one read may take.
inline constexpr std::chrono::milliseconds kReaderTimeLimit{30'000};

// orvane-read beside the running program (the program, orvane-cmd and the
// tests all sit in the same folder as it).
std::filesystem::path reader_program();

// Runs orvane-read with `words` in a process group of its own, killed at
// `limit`, and answers what it wrote. Errors: "document reader: timed out
// after {n} s", "document reader: ended by signal {n}", "document reader:
// {the start's or the run's failure}".
Result<std::string> run_reader(const std::vector<std::string>& words,
                               std::chrono::milliseconds limit = kReaderTimeLimit);

// A text read by orvane-read (words as above), or its error text.
Result<std::string> reader_text(const std::vector<std::string>& words);

// The text the agent gets of a document (the reader's `doctext::extract`).
Result<std::string> extract_text(const std::filesystem::path& path);

}  // namespace orvane::links
