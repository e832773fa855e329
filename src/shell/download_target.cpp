/*
 * Turns a suggested download name into an empty file that holds the name on disk. reserve_download
 * cleans the suggestion with plain_file_name, then tries it and its numbered_name variants in
 * order until one can be created. reserve_download_later does this on the blocking pool and brings
 * the path or the error back to the main thread.
 */
#include "shell/download_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/files.h"
#include "util/main_thread.h"
#include "util/rt.h"
#include "util/utf8.h"

namespace orvane::shell {

std::string plain_file_name(std::string_view suggested) {
  std::string_view last = suggested;
  if (auto cut = last.find_last_of("/\\"); cut != std::string_view::npos) last = last.substr(cut + 1);
  std::string name;
  // Where char is signed, UTF-8 bytes from 0x80 up would be negative and dropped as control
  // characters.
  for (unsigned char c : last)
    if (c >= 0x20 && c != 0x7f) name.push_back(static_cast<char>(c));
  name = utf8::decode_lossy(name);
  std::size_t begin = 0, end = name.size();
  while (begin < end && name[begin] == ' ') ++begin;
  while (end > begin && name[end - 1] == ' ') --end;
  name = name.substr(begin, end - begin);
  // Checked after trimming, so " .. " is caught too, as is the empty rest of "files/".
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_name(std::string_view name, int n) {
  // Only the last dot counts: "a.tar.gz" with 2 gives "a.tar (2).gz", and ".profile" gives
  // ".profile (2)".
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

std::filesystem::path downloads_folder() {
  if (auto home = files::home_dir()) return *home / "Downloads";
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : here;
}

Result<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                               std::string_view suggested) {
  rt::expect_off_main_thread("reserve_download");
  TRY_STATUS(files::make_dirs(folder));
  std::string name = plain_file_name(suggested);
  for (int n = 0; n < 100000; ++n) {
    std::filesystem::path candidate = folder / (n == 0 ? name : numbered_name(name, n));
    // O_EXCL makes test and creation one step: a name taken meanwhile fails with EEXIST and the
    // next number is tried.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Another number would not cure other errors, such as a folder without write permission.
    if (errno != EEXIST) return fail(fmt::format("create {}: {}", candidate.string(), std::strerror(errno)));
  }
  return fail(fmt::format("no free name for {} in {}", name, folder.string()));
}

void reserve_download_later(std::shared_ptr<Platform> platform, std::string suggested,
                            std::function<void(Result<std::filesystem::path>)> done) {
  rt::spawn_blocking([platform = std::move(platform), suggested = std::move(suggested),
                      done = std::move(done)]() mutable {
    auto reserved = reserve_download(downloads_folder(), suggested);
    platform->run_on_main([reserved = std::move(reserved), done = std::move(done)] { done(reserved); });
  });
}

}  // namespace orvane::shell
