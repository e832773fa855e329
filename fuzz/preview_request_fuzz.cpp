// Request heads from any local client through the preview server's handler
// (over a socket pair, against a small served folder), and the pieces it
// applies to paths and pages on their own.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "preview/server.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/url.h"

namespace {

// The served folder, made once: a page, a script and a subfolder.
const orvane::preview::SharedRoot& served_root() {
  static auto temp = orvane::files::TempDir::create("orvane-preview-fuzz-");
  static orvane::preview::SharedRoot root;
  static const bool made = [] {
    if (!temp) return false;
    root.set(temp->path());
    (void)orvane::files::write_file(temp->path() / "index.html", "<body>hi</body>");
    (void)orvane::files::write_file(temp->path() / "app.js", "let a;");
    (void)orvane::files::make_dirs(temp->path() / "sub");
    return true;
  }();
  (void)made;
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 60000));
  (void)orvane::url::percent_decode_strict(bytes);
  (void)orvane::preview::inject(bytes);
  (void)orvane::preview::html_escape(bytes);
  (void)orvane::preview::mime(std::filesystem::path(bytes));

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  orvane::Fd client(ends[0]);
  orvane::Fd server(ends[1]);
  (void)orvane::write_all(client.get(), bytes);
  ::shutdown(client.get(), SHUT_WR);
  orvane::preview::handle(server.get(), served_root(), 8000);
  return 0;
}
