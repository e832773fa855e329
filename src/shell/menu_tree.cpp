/*
 * Turns JSON records into a tree of menu nodes and edits that tree within fixed bounds. build_menu
 * walks a record downwards: node_from_record reads one node's own fields, the keeper gives it a
 * resource id, and insert_item links it to its parent. A node's place is stored twice, in the
 * parent's items and in its own weak parent pointer, so a change to one side needs the other. The
 * cycle and depth checks climb those parent pointers.
 */
#include "shell/menu_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ranges>
#include <utility>

namespace orvane::shell {
namespace {

constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKinds{{
    {MenuKind::menu, "menu"},
    {MenuKind::submenu, "submenu"},
    {MenuKind::text, "text"},
    {MenuKind::check, "check"},
    {MenuKind::separator, "separator"},
    {MenuKind::predefined, "predefined"},
}};

constexpr std::array<std::string_view, 5> kActions{"cut", "copy", "paste", "select_all", "separator"};

// A field that, when present and not null, must be of the given JSON type.
const json* field_of(const json& record, const char* field) {
  const auto found = record.find(field);
  return found == record.end() || found->is_null() ? nullptr : &*found;
}

Result<std::string> bounded_text(std::string_view name, const json& record, const char* field, std::string fallback,
                                 std::size_t most) {
  const json* value = field_of(record, field);
  if (!value) return fallback;
  if (!value->is_string()) return fail(fmt::format("{}: `{}` must be text", name, field));
  std::string text = value->get<std::string>();
  TRY_STATUS(check_text(name, field, text, most));
  return text;
}

Result<bool> flag_field(std::string_view name, const json& record, const char* field, bool fallback) {
  const json* value = field_of(record, field);
  if (!value) return fallback;
  if (!value->is_boolean()) return fail(fmt::format("{}: `{}` must be true or false", name, field));
  return value->get<bool>();
}

}  // namespace

std::string_view kind_name(MenuKind kind) {
  for (const auto& [each, text] : kKinds)
    if (each == kind) return text;
  return "text";
}

std::optional<MenuKind> kind_named(std::string_view name) {
  for (const auto& [each, text] : kKinds)
    if (text == name) return each;
  return std::nullopt;
}

bool holds_items(const MenuNode& node) { return node.kind == MenuKind::menu || node.kind == MenuKind::submenu; }

// The limit counts bytes, not characters: a Korean syllable takes three bytes in UTF-8, so 1024
// bytes hold 341 of them.
Status check_text(std::string_view name, std::string_view field, std::string_view text, std::size_t most) {
  if (text.size() > most) return fail(fmt::format("{}: `{}` is longer than {} bytes", name, field, most));
  return {};
}

Result<MenuNode> node_from_record(std::string_view name, const json& record, std::string fallback_id) {
  if (!record.is_object()) return fail(fmt::format("{}: a menu item must be an object", name));
  MenuNode node;
  const std::string kind = TRY(bounded_text(name, record, "kind", "text", MenuLimits::kMostText));
  const auto known = kind_named(kind);
  if (!known) return fail(fmt::format("{}: unknown kind \"{}\"", name, kind));
  node.kind = *known;
  node.id = TRY(bounded_text(name, record, "id", std::move(fallback_id), MenuLimits::kMostText));
  node.text = TRY(bounded_text(name, record, "text", "", MenuLimits::kMostText));
  node.enabled = TRY(flag_field(name, record, "enabled", true));
  node.checked = TRY(flag_field(name, record, "checked", false));
  node.accelerator = TRY(bounded_text(name, record, "accelerator", "", MenuLimits::kMostAccelerator));
  if (const json* icon = field_of(record, "icon")) {
    // Compared at 64 bits before narrowing, as 4294967296 would otherwise wrap to icon 0. Negative
    // and fractional numbers fail the first test.
    if (!icon->is_number_unsigned() || icon->get<std::uint64_t>() > UINT32_MAX)
      return fail(fmt::format("{}: `icon` must be a resource id", name));
    node.icon = static_cast<std::uint32_t>(icon->get<std::uint64_t>());
  }
  if (node.kind == MenuKind::predefined) {
    node.action = TRY(bounded_text(name, record, "action", "", MenuLimits::kMostText));
    if (std::ranges::find(kActions, node.action) == kActions.end())
      return fail(fmt::format("{}: unknown predefined action \"{}\"", name, node.action));
  }
  return node;
}

namespace {

// An item that a record named by id, taken out of the menu that held it.
struct Moved {
  std::shared_ptr<MenuNode> item;
  std::shared_ptr<MenuNode> from;
  // Index in from->items just before the move, so it already reflects earlier moves out of the
  // same menu.
  std::size_t position;
};

Result<std::shared_ptr<MenuNode>> build_node(std::string_view name, const json& record, const MenuKeeper& keeper,
                                             std::size_t depth, std::vector<Moved>& moved) {
  if (depth > MenuLimits::kMostDepth)
    return fail(fmt::format("{}: menus nest at most {} deep", name, MenuLimits::kMostDepth));
  if (record.is_number_integer()) {
    const std::int64_t rid = record.get<std::int64_t>();
    if (rid < 0 || rid > UINT32_MAX) return fail(fmt::format("{}: {} is not a resource id", name, rid));
    return keeper.find(static_cast<std::uint32_t>(rid));
  }
  auto node = std::make_shared<MenuNode>(TRY(node_from_record(name, record, "")));
  // Kept before its items are built, because the default id needs the resource id: a node kept
  // under 7 gets the id "7".
  node->rid = TRY(keeper.keep(node));
  if (node->id.empty()) node->id = std::to_string(node->rid);
  const json* items = field_of(record, "items");
  if (!items) return node;
  if (!holds_items(*node)) return fail(fmt::format("{}: a {} holds no items", name, kind_name(node->kind)));
  if (!items->is_array()) return fail(fmt::format("{}: `items` must be a list", name));
  if (items->size() > MenuLimits::kMostItems)
    return fail(fmt::format("{}: a menu holds at most {} items", name, MenuLimits::kMostItems));
  for (const json& each : *items) {
    json inner = each;
    if (inner.is_object() && !inner.contains("kind")) inner["kind"] = "text";
    auto item = TRY(build_node(name, inner, keeper, depth + 1, moved));
    // A freshly made node has no parent yet, so this concerns items named by number. The place
    // must be noted now, before insert_item takes the item out.
    if (const auto from = item->parent.lock()) {
      const auto at = std::ranges::find(from->items, item);
      moved.push_back({item, from, static_cast<std::size_t>(at - from->items.begin())});
    }
    TRY_STATUS(insert_item(name, node, std::move(item), node->items.size()));
  }
  return node;
}

}  // namespace

Result<std::shared_ptr<MenuNode>> build_menu(std::string_view name, const json& record, const MenuKeeper& keeper,
                                             std::size_t depth) {
  std::vector<Moved> moved;
  auto built = build_node(name, record, keeper, depth, moved);
  // A record that fails leaves the items it named where they were.
  if (!built) {
    // Undone newest first, because each position was taken after the earlier moves. If X and Y at
    // 0 and 1 of a menu are moved in turn, both are noted at 0; putting back Y at 0 and then X at
    // 0 restores X, Y.
    for (auto& [item, from, position] : moved | std::views::reverse) {
      // The insert that failed may not have moved its item yet; taking it out of its present menu
      // first keeps it from appearing twice.
      if (const auto now = item->parent.lock()) remove_item(*now, *item);
      item->parent = from;
      from->items.insert(from->items.begin() + static_cast<std::ptrdiff_t>(std::min(position, from->items.size())),
                         item);
    }
  }
  return built;
}

json node_summary(const MenuNode& node) {
  return {{"rid", node.rid}, {"id", node.id}, {"kind", kind_name(node.kind)}};
}

// An empty submenu still counts as a level, plain items do not: a menu holding a submenu that
// holds another submenu gives 2.
std::size_t height_of(const MenuNode& node) {
  std::size_t most = 0;
  for (const auto& item : node.items)
    if (holds_items(*item)) most = std::max(most, 1 + height_of(*item));
  return most;
}

std::size_t depth_of(const MenuNode& node) {
  std::size_t depth = 0;
  for (auto above = node.parent.lock(); above; above = above->parent.lock()) ++depth;
  return depth;
}

// Each check runs before the first change, so an error leaves both menus as they were.
Status insert_item(std::string_view name, const std::shared_ptr<MenuNode>& menu, std::shared_ptr<MenuNode> added,
                   std::size_t position) {
  if (!holds_items(*menu)) return fail(fmt::format("{}: a {} holds no items", name, kind_name(menu->kind)));
  if (added->kind == MenuKind::menu) return fail(fmt::format("{}: a menu cannot be an item; use a submenu", name));
  // Climbs from the target menu to the root. Meeting `added` on the way means the insert would
  // close a loop, and walks along the parents would not end.
  for (auto above = menu; above; above = above->parent.lock())
    if (above == added) return fail(fmt::format("{}: a submenu cannot hold itself", name));
  const auto old_parent = added->parent.lock();
  // A move inside the same menu does not grow it, so a full menu can still be reordered.
  if (menu->items.size() >= MenuLimits::kMostItems && old_parent != menu)
    return fail(fmt::format("{}: a menu holds at most {} items", name, MenuLimits::kMostItems));
  // A submenu adds itself plus its own height, a plain item nothing. With the limit of 8, a
  // submenu holding one more submenu adds 2: it fits in a menu at depth 6, but at depth 7 it would
  // reach 9 and is refused.
  const std::size_t levels = holds_items(*added) ? 1 + height_of(*added) : 0;
  if (depth_of(*menu) + levels > MenuLimits::kMostDepth)
    return fail(fmt::format("{}: menus nest at most {} deep", name, MenuLimits::kMostDepth));
  // remove_item clears the parent pointer, so the new parent must be set after it.
  if (old_parent) remove_item(*old_parent, *added);
  added->parent = menu;
  // Clamped after the removal, which may have shortened this very list: moving the first of three
  // items to position 3 puts it at index 2, the end.
  position = std::min(position, menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(position), std::move(added));
  return {};
}

bool remove_item(MenuNode& menu, const MenuNode& removed) {
  // Matched by address, since nothing here keeps ids unique.
  const auto found = std::ranges::find_if(menu.items, [&](const auto& item) { return item.get() == &removed; });
  if (found == menu.items.end()) return false;
  (*found)->parent.reset();
  // The menu may own the last reference, so `removed` may be gone after this erase.
  menu.items.erase(found);
  return true;
}

std::shared_ptr<MenuNode> remove_at(MenuNode& menu, std::size_t position) {
  if (position >= menu.items.size()) return nullptr;
  // This copy keeps the node alive through the erase.
  auto taken = menu.items[position];
  taken->parent.reset();
  menu.items.erase(menu.items.begin() + static_cast<std::ptrdiff_t>(position));
  return taken;
}

std::shared_ptr<MenuNode> find_by_id(const MenuNode& menu, std::string_view id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item;
    if (holds_items(*item))
      if (auto below = find_by_id(*item, id)) return below;
  }
  return nullptr;
}

}  // namespace orvane::shell
