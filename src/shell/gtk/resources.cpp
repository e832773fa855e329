/*
 * Keeps shared objects in a table under numeric ids and reads such ids back out of a command's
 * JSON arguments.
 */
#include "shell/gtk/resources.h"

#include <fmt/format.h>

namespace orvane::shell::gtk {

Result<std::uint32_t> Resources::add(std::shared_ptr<Resource> object) {
  if (objects_.size() >= kMostObjects) return fail(fmt::format("too many objects ({} kept)", objects_.size()));
  // Ids are not reused while the program runs: a stale id finds nothing.
  while (next_ == 0 || objects_.contains(next_)) ++next_;
  // After UINT32_MAX this wraps next_ to 0, which the loop above steps past.
  const std::uint32_t rid = next_++;
  objects_.emplace(rid, std::move(object));
  return rid;
}

// Drops only the table's reference: an object still held elsewhere lives on.
bool Resources::close(std::uint32_t rid) { return objects_.erase(rid) > 0; }

Result<std::uint32_t> rid_field(std::string_view name, const json& args, const char* field) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  // Compared as 64 bits, so 4294967296 is refused instead of narrowing to 0.
  if (found == args.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > UINT32_MAX)
    return fail(fmt::format("{}: missing resource id `{}`", name, field));
  return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

}  // namespace orvane::shell::gtk
