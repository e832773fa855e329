#include "home/links.h"

namespace orvane::home {

void handle_link(const shell::App&, const std::string& link, bool, const LogSink& log) {
  if (log) log(link);
}

}  // namespace orvane::home
