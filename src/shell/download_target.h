// Where a download lands: the name the server suggests reduced to one plain
// file name, joined to the downloads folder, with " (n)" before the extension
// while a file of that name exists. Shared by every platform layer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/platform.h"
#include "util/result.h"

namespace orvane::shell {

// One plain file name made from a server's suggestion: only its last path
// component is kept (both "/" and "\" count as separators), control
// characters are dropped, blanks at either end are trimmed, and
// "", "." and ".." become "download". Never contains "/" and is never "..".
std::string plain_file_name(std::string_view suggested);

// `name` with " (n)" put before its last "." (at its end when it has no "."
// or only a leading one): "a.txt" → "a (2).txt".
std::string numbered_name(std::string_view name, int n);

// The downloads folder: "Downloads" in $HOME (the current folder when no home
// folder is known).
std::filesystem::path downloads_folder();

// Makes `folder` when missing and creates an empty file for the download in
// it: `plain_file_name(suggested)`, or the first free numbered name. The file
// is created exclusively, so two downloads never get one name and nothing is
// overwritten. Answers its path. It may try 100,000 names: never on the
// event loop's thread (util/main_thread.h: the program ends when it does).
Result<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                               std::string_view suggested);

// reserve_download in the downloads folder on the blocking pool; its answer
// is handed to `done` on the main thread (`platform`'s run_on_main). Never
// waits: the window's download signal calls it.
void reserve_download_later(std::shared_ptr<Platform> platform, std::string suggested,
                            std::function<void(Result<std::filesystem::path>)> done);

}  // namespace orvane::shell
