// The class server's deployment replies through the strict record readers:
// every answer is a record or one error text with its place, and a record
// read back from its own JSON is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "deploy/records.h"
#include "deploy/platform.h"

namespace {

void check_place(const std::string& error) {
  if (error.find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto app = orvane::deploy::read_app_info(text)) {
    const std::string written = orvane::dump_json(orvane::deploy::to_json(*app));
    auto again = orvane::deploy::read_app_info(written);
    if (!again || orvane::dump_json(orvane::deploy::to_json(*again)) != written) std::abort();
  } else {
    check_place(app.error());
  }
  if (auto reply = orvane::deploy::read_app_reply(text); !reply) check_place(reply.error());
  if (auto status = orvane::deploy::read_deploy_status(text)) {
    (void)orvane::deploy::to_json(*status).dump();
  } else {
    check_place(status.error());
  }
  (void)orvane::deploy::app_id_segment(text);
  return 0;
}
