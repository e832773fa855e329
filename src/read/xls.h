// Parts of the legacy Excel reader that tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::links {

// The strings of a shared-string table: `parts` are the SST record's data and
// the data of the CONTINUE records after it. Character data cut by a record
// boundary goes on after a repeated compression flag; rich-text runs and
// phonetic blocks are skipped, also across a boundary. Error: "the shared
// strings run past their records".
Result<std::vector<std::string>> parse_sst(std::vector<std::string_view> parts);

}  // namespace orvane::links
