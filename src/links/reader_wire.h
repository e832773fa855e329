// What orvane-read answers on its standard output, and how the core reads it
// back: a run of fields, each "{length}:{bytes}", the first "ok" or "error".
// A text answer is one more field (the text or the error text); a sheet is
// its name, its sheet names and its rows of cells, every cell kept whole
// (kind, values and text) so the core shows it exactly as the reader made it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "links/sheet.h"
#include "util/result.h"

namespace orvane::links::wire {

// The answer of a reader that gives a text or fails.
std::string text_answer(const Result<std::string>& text);
// The answer of the sheet reader.
std::string sheet_answer(const Result<Sheet>& sheet);

// The text (or the error text) of a text answer. Error also for an answer
// that is not well formed: "document reader: malformed answer".
Result<std::string> read_text_answer(std::string_view answer);
Result<Sheet> read_sheet_answer(std::string_view answer);

}  // namespace orvane::links::wire
