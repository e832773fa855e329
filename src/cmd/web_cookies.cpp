// orvane-cmd --web-cookies 'NAME=VALUE; …'
//
// The headless view `web` stands in for the class site the student signed in
// to: its cookie store answers these cookies, so that every client of the
// class server (the AI relay among them) sends them as the program would.
#include "cmd/subcommands.h"
#include "util/text.h"

namespace orvane::cmd {

Status use_web_cookies(Harness& harness, const std::string& cookies) {
  std::vector<shell::Cookie> store;
  std::string_view rest = cookies;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view pair = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return fail("--web-cookies: " + std::string(pair) + " has no \"=\"");
    store.push_back({.name = std::string(pair.substr(0, equals)), .value = std::string(pair.substr(equals + 1)),
                     .domain = "", .path = "/"});
  }
  TRY_STATUS(ensure_home_view(harness));
  harness.platform->set_cookies(std::move(store));
  return {};
}

}  // namespace orvane::cmd
