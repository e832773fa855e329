// A loose object's file as the repository helper checks it before libgit2
// reads it: whatever the bytes, the read ends, and a sound one holds exactly
// the content its header announces.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gitsync/loose_check.h"
#include "util/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::Fd file(::memfd_create("loose-object", MFD_CLOEXEC));
  if (!file) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(file.get(), data + done, size - done);
    if (wrote <= 0) return 0;
    done += static_cast<std::size_t>(wrote);
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return 0;
  std::string content;
  const auto read = orvane::gitsync::read_loose_object(file.get(), &content);
  if (read && read->size != content.size()) std::abort();
  return 0;
}
