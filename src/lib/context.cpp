/*
 * Passes on the context that lib::app_context builds, adding nothing to it.
 */
#include "lib/context.h"

#include "lib/config.h"

namespace orvane::run {

shell::AppContext inner() { return lib::app_context(); }

}  // namespace orvane::run
