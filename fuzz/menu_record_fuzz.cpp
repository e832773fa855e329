// A menu record from the page ("plugin:menu|new"), built into a tree with its
// inline items the way the shell builds it, each node kept in a table that is
// bounded like the shell's; numbers in the record name nodes made earlier in
// the same input.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "shell/menu_tree.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  using namespace orvane::shell;
  auto record = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  std::map<std::uint32_t, std::shared_ptr<MenuNode>> kept;
  const MenuKeeper keeper{
      .keep = [&](const std::shared_ptr<MenuNode>& node) -> Result<std::uint32_t> {
        if (kept.size() >= 10'000) return fail("too many objects");
        const auto rid = static_cast<std::uint32_t>(kept.size() + 1);
        kept.emplace(rid, node);
        return rid;
      },
      .find = [&](std::uint32_t rid) -> Result<std::shared_ptr<MenuNode>> {
        const auto found = kept.find(rid);
        if (found == kept.end()) return fail(fmt::format("no menu with id {}", rid));
        return found->second;
      },
  };
  auto menu = build_menu("plugin:menu|new", *record, keeper);
  if (menu) {
    (void)height_of(**menu);
    (void)find_by_id(**menu, "x");
  }
  return 0;
}
