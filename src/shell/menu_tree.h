// The records of the menus the page builds through the shell: a menu or a
// submenu holds its items in order; an item is a text item, a check item, a
// separator or a predefined edit action. The GTK layer keeps each node under
// a resource id and draws GTK menus from these records; everything here is
// plain data, bounded so that a page cannot grow a menu without limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane::shell {

enum class MenuKind { menu, submenu, text, check, separator, predefined };

struct MenuNode {
  MenuKind kind = MenuKind::text;
  std::uint32_t rid = 0;  // the resource id it is kept under; 0 before it is kept
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  std::optional<std::uint32_t> icon;  // an image's resource id
  std::string action;                 // predefined: "cut", "copy", "paste", "select_all", "separator"
  std::vector<std::shared_ptr<MenuNode>> items;  // menu and submenu only
  // The menu that holds it: an item is in one menu at a time, so the tree
  // never closes on itself and its depth can be counted upwards.
  std::weak_ptr<MenuNode> parent;
};

struct MenuLimits {
  static constexpr std::size_t kMostItems = 256;      // per menu or submenu
  static constexpr std::size_t kMostDepth = 8;        // submenus nested in a menu
  static constexpr std::size_t kMostText = 1024;      // bytes of a text or id
  static constexpr std::size_t kMostAccelerator = 64;
};

std::string_view kind_name(MenuKind kind);
std::optional<MenuKind> kind_named(std::string_view name);
bool holds_items(const MenuNode& node);

// A node from the page's record {kind, id, text, enabled, checked,
// accelerator, icon, action}, without its inline items (the caller makes
// those). Missing fields take their defaults; a missing id becomes `fallback_id`.
Result<MenuNode> node_from_record(std::string_view name, const json& record, std::string fallback_id);

// Keeps a made node and answers its resource id; finds a kept node by id
// (null when none).
struct MenuKeeper {
  std::function<Result<std::uint32_t>(const std::shared_ptr<MenuNode>&)> keep;
  std::function<Result<std::shared_ptr<MenuNode>>(std::uint32_t)> find;
};

// The node of `record` and, for a menu, its inline `items`: records made the
// same way (kind "text" when they name none) or resource ids of nodes already
// made. Every made node is kept; a missing id becomes its resource id as text.
Result<std::shared_ptr<MenuNode>> build_menu(std::string_view name, const json& record, const MenuKeeper& keeper,
                                             std::size_t depth = 0);

// The short record the page reads back: {rid, id, kind}.
json node_summary(const MenuNode& node);

// Levels of submenus below `node` (0 for an item or an empty menu).
std::size_t height_of(const MenuNode& node);
// Menus above `node` (0 for a menu no menu holds).
std::size_t depth_of(const MenuNode& node);

// Puts `added` into `menu` at `position` (clamped to the end), taking it out
// of the menu that held it before. Errors: the menu holds no items, it is
// full, the item is the menu or one of the menus above it, or the submenus
// would nest deeper than kMostDepth.
Status insert_item(std::string_view name, const std::shared_ptr<MenuNode>& menu, std::shared_ptr<MenuNode> added,
                   std::size_t position);
// Takes `removed` out of `menu`; false when the menu does not hold it.
bool remove_item(MenuNode& menu, const MenuNode& removed);
// Takes the item at `position` out of `menu`; null when out of range.
std::shared_ptr<MenuNode> remove_at(MenuNode& menu, std::size_t position);
// The first node with `id` below `menu`, depth first, or null.
std::shared_ptr<MenuNode> find_by_id(const MenuNode& menu, std::string_view id);

// Text checks shared by the record reader and the setters.
Status check_text(std::string_view name, std::string_view field, std::string_view text, std::size_t most);

}  // namespace orvane::shell
