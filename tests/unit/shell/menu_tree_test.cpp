// The records of the page's menus: reading a record, and the bounds and
// order of the tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/menu_tree.h"

namespace orvane::shell {
namespace {

// Makes a node without going through node_from_record, so its checks do not apply here; the node
// starts with no parent and no items.
std::shared_ptr<MenuNode> made(MenuKind kind, std::string id) {
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  node->id = std::move(id);
  return node;
}

TEST(MenuTree, RecordsAndTheirErrors) {
  struct Case {
    const char* label;
    json record;
    std::string expected;  // "kind id text enabled checked accelerator action" or "error: …"
  };
  // One byte over the bound, the shortest text that must be refused.
  const std::string long_text(MenuLimits::kMostText + 1, 'x');
  // An empty field still leaves its separating blank: a record with no fields gives the kind text,
  // the id fallback, no text, enabled, not checked, and two blanks for the missing accelerator and
  // action.
  const Case cases[] = {
      {"defaults", json::object(), "text fallback  1 0  "},
      {"check item", {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
       "check wrap Wrap 1 1  "},
      {"nulls read as missing", {{"kind", "text"}, {"text", nullptr}, {"enabled", nullptr}}, "text fallback  1 0  "},
      {"disabled with accelerator", {{"text", "Save"}, {"enabled", false}, {"accelerator", "Ctrl+S"}},
       "text fallback Save 0 0 Ctrl+S "},
      {"predefined", {{"kind", "predefined"}, {"action", "copy"}}, "predefined fallback  1 0  copy"},
      {"unknown kind", {{"kind", "radio"}}, "error: plugin:menu|new: unknown kind \"radio\""},
      {"unknown action", {{"kind", "predefined"}, {"action", "quit"}},
       "error: plugin:menu|new: unknown predefined action \"quit\""},
      {"text not text", {{"text", 5}}, "error: plugin:menu|new: `text` must be text"},
      {"flag not flag", {{"enabled", "yes"}}, "error: plugin:menu|new: `enabled` must be true or false"},
      {"text too long", {{"text", long_text}}, "error: plugin:menu|new: `text` is longer than 1024 bytes"},
      {"icon not an id", {{"icon", -1}}, "error: plugin:menu|new: `icon` must be a resource id"},
      {"not an object", json::array(), "error: plugin:menu|new: a menu item must be an object"},
  };
  for (const auto& c : cases) {
    // The first argument is the command put in front of each error text, and the last is the id a
    // record gets when it names none.
    const auto node = node_from_record("plugin:menu|new", c.record, "fallback");
    // Flattens a node or its error into one line, so a single comparison covers all the fields and
    // a mismatch prints whole.
    const std::string got =
        node ? std::string(kind_name(node->kind)) + " " + node->id + " " + node->text + " " +
                   (node->enabled ? "1" : "0") + " " + (node->checked ? "1" : "0") + " " + node->accelerator + " " +
                   node->action
             : "error: " + node.error();
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

TEST(MenuTree, InsertKeepsOrderAndMovesItems) {
  auto first = made(MenuKind::menu, "first");
  auto second = made(MenuKind::menu, "second");
  auto a = made(MenuKind::text, "a"), b = made(MenuKind::text, "b"), c = made(MenuKind::check, "c");
  // A position past the end appends, so SIZE_MAX stands for the last place. After a and b are
  // appended, c at 0 gives the order c, a, b.
  ASSERT_TRUE(insert_item("t", first, a, SIZE_MAX));
  ASSERT_TRUE(insert_item("t", first, b, SIZE_MAX));
  ASSERT_TRUE(insert_item("t", first, c, 0));
  ASSERT_EQ(first->items.size(), 3u);
  EXPECT_EQ(first->items[0]->id, "c");
  EXPECT_EQ(first->items[2]->id, "b");
  // An item is in one menu at a time.
  ASSERT_TRUE(insert_item("t", second, c, 0));
  // Inserting c into the second menu took it out of the first, which now holds a and b. Without
  // that, one item would be listed in two menus while its parent named just one.
  EXPECT_EQ(first->items.size(), 2u);
  EXPECT_EQ(c->parent.lock(), second);
  // Removal looks only in the menu it is given and answers false when the item is not there, even
  // if another menu holds it.
  EXPECT_FALSE(remove_item(*first, *c));
  EXPECT_TRUE(remove_item(*second, *c));
  // A position past the end gives null and changes nothing; a valid one hands back the removed
  // item.
  EXPECT_EQ(remove_at(*first, 5), nullptr);
  EXPECT_EQ(remove_at(*first, 0)->id, "a");
  EXPECT_EQ(first->items.size(), 1u);
}

TEST(MenuTree, RefusesLoopsAndUnboundedGrowth) {
  auto menu = made(MenuKind::menu, "m");
  auto sub = made(MenuKind::submenu, "s");
  auto item = made(MenuKind::text, "i");
  ASSERT_TRUE(insert_item("t", menu, sub, 0));
  // A submenu inside itself would be a loop, and a walk down the tree, such as height_of or
  // find_by_id, would not end.
  EXPECT_EQ(insert_item("t", sub, sub, 0).error(), "t: a submenu cannot hold itself");
  EXPECT_EQ(insert_item("t", item, made(MenuKind::text, "x"), 0).error(), "t: a text holds no items");
  EXPECT_EQ(insert_item("t", sub, made(MenuKind::menu, "x"), 0).error(), "t: a menu cannot be an item; use a submenu");

  // Nesting downwards, one level at a time, stops at the bound.
  auto deepest = sub;
  // Counts the submenus below menu and starts at 1 because sub is already in place. The limit of
  // 20 only ends the loop should the bound not hold. Seven more fit, and the insertion tried at
  // levels 8 is refused.
  std::size_t levels = 1;
  for (; levels < 20; ++levels) {
    auto next = made(MenuKind::submenu, "n");
    if (!insert_item("t", deepest, next, 0)) break;
    deepest = next;
  }
  EXPECT_EQ(levels, MenuLimits::kMostDepth);
  // The height counts the levels below the menu, not the menu itself.
  EXPECT_EQ(height_of(*menu), MenuLimits::kMostDepth);
  // A deep submenu cannot be put under a menu that is already nested.
  auto other = made(MenuKind::menu, "o");
  auto nested = made(MenuKind::submenu, "on");
  ASSERT_TRUE(insert_item("t", other, nested, 0));
  // The whole moved subtree counts: nested is level 1 and sub brings 8 levels of its own, which
  // would make 9. The check must come before the move, since the next line expects sub still in
  // its old menu.
  EXPECT_EQ(insert_item("t", nested, sub, 0).error(), "t: menus nest at most 8 deep");
  EXPECT_EQ(sub->parent.lock(), menu);
  // Every submenu made in the loop has the id n, so this also fixes the order of the search: the
  // outer one is found before those inside it.
  EXPECT_EQ(find_by_id(*menu, "n"), sub->items[0]);

  auto full = made(MenuKind::menu, "full");
  for (std::size_t i = 0; i < MenuLimits::kMostItems; ++i)
    ASSERT_TRUE(insert_item("t", full, made(MenuKind::text, std::to_string(i)), SIZE_MAX));
  // The bound is on the number of items, so a full menu refuses position 0 as well as the end.
  EXPECT_EQ(insert_item("t", full, made(MenuKind::text, "more"), 0).error(), "t: a menu holds at most 256 items");
}

}  // namespace
}  // namespace orvane::shell

namespace orvane::shell {
namespace {

// Kept nodes in a plain table, as the shell's resources keep them.
struct Kept {
  // A resource id is the position in this table plus one. Nodes are only ever added, so an id
  // handed out keeps naming the same node.
  std::vector<std::shared_ptr<MenuNode>> nodes;
  // Both functions hold a pointer to this table, so it must outlive the keeper made from it.
  MenuKeeper keeper() {
    return {
        .keep = [this](const std::shared_ptr<MenuNode>& node) -> Result<std::uint32_t> {
          nodes.push_back(node);
          // Taken after the node is added, so the first id is 1 and 0 names nothing.
          return static_cast<std::uint32_t>(nodes.size());
        },
        .find = [this](std::uint32_t rid) -> Result<std::shared_ptr<MenuNode>> {
          // Zero is refused before the subtraction below, which would otherwise wrap round to a
          // huge index.
          if (rid == 0 || rid > nodes.size()) return fail("no menu item with id " + std::to_string(rid));
          return nodes[rid - 1];
        },
    };
  }
};

TEST(MenuTree, BuildsInlineItemsAndNamesThemByResourceId) {
  Kept kept;
  const auto loose = build_menu("new", {{"kind", "check"}, {"text", "Loose"}}, kept.keeper());
  ASSERT_TRUE(loose);
  EXPECT_EQ((*loose)->id, "1");
  // The items mix both forms: a record is built on the spot, while the number 1 names the node
  // kept above.
  const json record = {{"kind", "menu"},
                       {"id", "file"},
                       {"items", json::array({json{{"text", "Open"}}, 1,
                                              json{{"kind", "submenu"}, {"items", json::array({json{{"id", "deep"}}})}}})}};
  const auto menu = build_menu("new", record, kept.keeper());
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ((*menu)->items.size(), 3u);
  EXPECT_EQ((*menu)->items[0]->kind, MenuKind::text);
  // The loose item has id 1 and the menu was kept as 2 before its items were built, so the first
  // inline item without an id of its own is named 3.
  EXPECT_EQ((*menu)->items[0]->id, "3");
  EXPECT_EQ((*menu)->items[1], *loose);
  EXPECT_EQ(find_by_id(**menu, "deep")->parent.lock(), (*menu)->items[2]);
  EXPECT_EQ(node_summary(*(*menu)->items[1]), json({{"rid", 1}, {"id", "1"}, {"kind", "check"}}));

  // The field alone is refused on a kind that holds no items, even with an empty list.
  EXPECT_EQ(build_menu("new", {{"kind", "text"}, {"items", json::array()}}, kept.keeper()).error(),
            "new: a text holds no items");
  // The keeper's own error comes through as it is, without the command in front.
  EXPECT_EQ(build_menu("new", {{"kind", "menu"}, {"items", json::array({99})}}, kept.keeper()).error(),
            "no menu item with id 99");
  // A record that fails leaves the items it named in their menus.
  const auto open = (*menu)->items[0];
  // Items 1 and 3 already sit in the menu built above, and the unknown kind comes after them in
  // the list. Moving each item as it is read would have emptied the old menu before the failure
  // was known.
  EXPECT_FALSE(build_menu("new", {{"kind", "menu"}, {"items", json::array({1, 3, json{{"kind", "radio"}}})}},
                          kept.keeper()));
  ASSERT_EQ((*menu)->items.size(), 3u);
  EXPECT_EQ((*menu)->items[0], open);
  EXPECT_EQ((*menu)->items[1], *loose);
  EXPECT_EQ((*loose)->parent.lock(), *menu);
  json deep = {{"kind", "submenu"}};
  // Each pass wraps the record in one more submenu, 13 in all, well past the bound of 8.
  for (int i = 0; i < 12; ++i) deep = {{"kind", "submenu"}, {"items", json::array({deep})}};
  EXPECT_EQ(build_menu("new", deep, kept.keeper()).error(), "new: menus nest at most 8 deep");
}

}  // namespace
}  // namespace orvane::shell
