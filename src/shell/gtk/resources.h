// The objects the page makes through the shell's commands (images, menus and
// their items, tray icons), each kept under the resource id the page gets
// back until it closes it ("plugin:resources|close") or the program ends.
// Main thread only, like every bridge command.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "util/json.h"
#include "util/result.h"

namespace orvane::shell::gtk {

// One kind of object; each kind derives from this.
struct Resource {
  virtual ~Resource() = default;
};

class Resources {
 public:
  // A page cannot hold more objects than this at once.
  static constexpr std::size_t kMostObjects = 10'000;

  // The id of `object`, now kept. Error: "too many objects ({n} kept)".
  Result<std::uint32_t> add(std::shared_ptr<Resource> object);
  // The object under `rid` when it is of kind T, else null.
  template <typename T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    const auto found = objects_.find(rid);
    return found == objects_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
  }
  // Drops the object; false when no object has that id.
  bool close(std::uint32_t rid);
  std::size_t size() const { return objects_.size(); }
  // Calls `visit(rid, object)` for each kept object of kind T.
  template <typename T, typename F>
  void for_each(F visit) const {
    for (const auto& [rid, object] : objects_)
      if (auto typed = std::dynamic_pointer_cast<T>(object)) visit(rid, typed);
  }

 private:
  std::uint32_t next_ = 1;
  std::unordered_map<std::uint32_t, std::shared_ptr<Resource>> objects_;
};

// The resource id in field `field` of a command's arguments. Error: "{name}:
// missing resource id `{field}`".
Result<std::uint32_t> rid_field(std::string_view name, const json& args, const char* field = "rid");

// The object of kind T under the id in `field`. Error: the above, or
// "{name}: no {what} with id {rid}".
template <typename T>
Result<std::shared_ptr<T>> resource_field(const Resources& resources, std::string_view name, const json& args,
                                          std::string_view what, const char* field = "rid") {
  const std::uint32_t rid = TRY(rid_field(name, args, field));
  auto object = resources.get<T>(rid);
  if (!object) return fail(fmt::format("{}: no {} with id {}", name, what, rid));
  return object;
}

}  // namespace orvane::shell::gtk
