/*
 * Copies the updater's settings out of the platform's context into a separate value. A key that
 * can't be decoded is no error here, so the caller gets a configuration either way.
 */
#include "lib/update_config.h"

#include <fmt/format.h>

#include "update/manifest.h"
#include "util/base64.h"

namespace orvane::lib {

update::Config update_config(const shell::App& app) {
  const shell::AppContext& context = app.platform().context();
  update::Config config;
  config.public_key_file = base64::decode(context.update_pubkey).value_or(std::string());
  config.current_version = context.version;
  config.user_agent = fmt::format("{}/{}", context.product_name, context.version);
  config.platform = update::platform_key();
  return config;
}

}  // namespace orvane::lib
