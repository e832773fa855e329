// orvane-cmd pack DIST OUT: packs a build's dist folder as a deployment does
// and writes the archive to OUT; prints {"bytes":N} or "ERR: …".
#include "cmd/subcommands.h"

#include <fmt/format.h>

#include "deploy/pack.h"
#include "util/files.h"

namespace orvane::cmd {

Status run_pack(Harness& harness, Words& words) {
  auto dist = TRY(words.take("pack: the dist folder"));
  auto out = TRY(words.take("pack: the output file"));
  harness.print([&]() -> Result<std::string> {
    auto archive = TRY(deploy::pack(dist));
    TRY_STATUS(files::write_file(out, archive));
    return fmt::format("{{\"bytes\":{}}}", archive.size());
  }());
  return {};
}

}  // namespace orvane::cmd
