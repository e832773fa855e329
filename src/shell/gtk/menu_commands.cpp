// The menu commands the embedded page is granted ("plugin:menu|…"): menus
// and their items kept as resources, read and changed by resource id, shown
// as a popup at the pointer or as the menu bar of a window. Run on the main
// thread, from the bridge.
//
// Arguments (one object; `rid` is always the menu or item acted on):
//   new {kind, id, text, enabled, checked, accelerator, icon, action, items}
//       kind: "menu" (the default), "submenu", "text", "check", "separator"
//       or "predefined" (action "cut", "copy", "paste", "select_all" or
//       "separator"); items (menus only): records made the same way (kind
//       "text" by default) or resource ids of items already made.
//       → {rid, id, kind}; a missing id becomes the rid as text.
//   create_default {}  → {rid, id, kind}: a menu with an "Edit" submenu of
//       the predefined cut, copy, paste and select-all.
//   append / prepend {rid, items}, insert {rid, items, position}: items is
//       one resource id or a list of them; an item moves out of the menu
//       that held it. → null
//   remove {rid, item} → null (an error when the menu does not hold it);
//   remove_at {rid, position} → the removed item's {rid, id, kind}, or null
//   items {rid} → [{rid, id, kind}, …];  get {rid, id} → {rid, id, kind} of
//       the first item below the menu with that id, or null
//   text / is_enabled / is_checked {rid} → the record's text, flag, flag
//   set_text {rid, text}, set_enabled {rid, enabled}, set_checked {rid,
//       checked}, set_accelerator {rid, accelerator} ("Ctrl+Shift+K" or
//       null), set_icon {rid, icon} (an image's resource id or null) → null
//   popup {rid, label} → null: the menu at the pointer in window `label`
//       (default `main`); set_as_window_menu {rid, label} → null: the
//       window's menu bar, drawn again whenever a menu changes (an open
//       popup keeps what it showed).
//   set_as_app_menu, set_as_help_menu_for_nsapp,
//   set_as_windows_menu_for_nsapp → an error: this desktop has no
//       application menu.
// Choosing an item sends the event "menu-event" with the item's id to every
// page; the predefined actions edit the page of `main` instead.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/command_rows.h"
#include "shell/gtk/glib_owners.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/image_commands.h"
#include "shell/menu_tree.h"
#include "shell/seam.h"
#include "util/text.h"

namespace orvane::shell::gtk {
namespace {

struct MenuResource : Resource {
  explicit MenuResource(std::shared_ptr<MenuNode> made) : node(std::move(made)) {}
  std::shared_ptr<MenuNode> node;
};

// What an item's signal handler needs once the item is chosen.
struct Chosen {
  std::weak_ptr<GtkPlatform> platform;
  std::shared_ptr<MenuNode> node;
};

constexpr std::string_view kNoAppMenu = "this desktop has no application menu";
constexpr const char* kMenuBarKey = "orvane-menu-bar";
constexpr const char* kMenuRidKey = "orvane-menu-rid";

const json* arg(const json& args, const char* field) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  return found == args.end() ? nullptr : &*found;
}

Result<std::shared_ptr<MenuNode>> node_field(GtkPlatform& platform, std::string_view name, const json& args,
                                             const char* field = "rid") {
  const auto kept = TRY(resource_field<MenuResource>(platform.resources(), name, args, "menu or menu item", field));
  return kept->node;
}

// Makes the node of `record` and its inline items, each kept as a resource;
// a record that fails part way keeps none of them.
Result<std::shared_ptr<MenuNode>> make_node(GtkPlatform& platform, std::string_view name, const json& record) {
  std::vector<std::uint32_t> made;
  const MenuKeeper keeper{
      .keep = [&](const std::shared_ptr<MenuNode>& node) -> Result<std::uint32_t> {
        if (node->icon && !platform.resources().get<Image>(*node->icon))
          return fail(fmt::format("{}: no image with id {}", name, *node->icon));
        const std::uint32_t rid = TRY(platform.resources().add(std::make_shared<MenuResource>(node)));
        made.push_back(rid);
        return rid;
      },
      .find = [&](std::uint32_t rid) { return node_field(platform, name, json{{"rid", rid}}); },
  };
  auto built = build_menu(name, record, keeper);
  if (!built)
    for (const std::uint32_t rid : made) platform.resources().close(rid);
  return built;
}

// The items an append, prepend or insert names: one resource id or a list.
Result<std::vector<std::shared_ptr<MenuNode>>> items_field(GtkPlatform& platform, std::string_view name,
                                                           const json& args) {
  const json* items = arg(args, "items");
  if (!items || (!items->is_array() && !items->is_number_unsigned()))
    return fail(fmt::format("{}: `items` must be a resource id or a list of them", name));
  const json list = items->is_array() ? *items : json::array({*items});
  if (list.size() > MenuLimits::kMostItems)
    return fail(fmt::format("{}: a menu holds at most {} items", name, MenuLimits::kMostItems));
  std::vector<std::shared_ptr<MenuNode>> found;
  for (const json& rid : list) found.push_back(TRY(node_field(platform, name, json{{"rid", rid}})));
  return found;
}

Result<std::size_t> position_field(std::string_view name, const json& args) {
  const json* position = arg(args, "position");
  if (!position || !position->is_number_unsigned())
    return fail(fmt::format("{}: `position` must be a number from 0", name));
  return static_cast<std::size_t>(std::min<std::uint64_t>(position->get<std::uint64_t>(), SIZE_MAX));
}

// "Ctrl+Shift+K" as GTK's key and modifiers; false when it names no key.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& modifiers) {
  std::string gtk_form;
  while (!text.empty()) {
    const std::size_t plus = text.find('+', 1);  // "Ctrl++" names the plus key
    const std::string part(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    const std::string lower = text::ascii_lower(part);
    if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "commandorcontrol")
      gtk_form += "<Control>";
    else if (lower == "shift")
      gtk_form += "<Shift>";
    else if (lower == "alt" || lower == "option")
      gtk_form += "<Alt>";
    else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command")
      gtk_form += "<Super>";
    else
      gtk_form += part.size() == 1 ? lower : part;
  }
  gtk_accelerator_parse(gtk_form.c_str(), &key, &modifiers);
  return key != 0;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto& chosen = *static_cast<Chosen*>(data);
  auto platform = chosen.platform.lock();
  if (!platform) return;
  if (GTK_IS_CHECK_MENU_ITEM(item)) chosen.node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  if (chosen.node->kind == MenuKind::predefined) {
    static constexpr std::pair<std::string_view, const char*> kEdits[] = {
        {"cut", WEBKIT_EDITING_COMMAND_CUT},
        {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& [action, command] : kEdits)
      if (chosen.node->action == action && platform->main_view())
        webkit_web_view_execute_editing_command(platform->main_view(), command);
    return;
  }
  platform->emit_all("menu-event", json(chosen.node->id).dump());
}

std::string predefined_text(const MenuNode& node) {
  if (!node.text.empty()) return node.text;
  if (node.action == "cut") return "Cut";
  if (node.action == "copy") return "Copy";
  if (node.action == "paste") return "Paste";
  return "Select All";
}

void fill_menu_shell(GtkPlatform& platform, GtkMenuShell* shell, const MenuNode& menu, std::size_t depth);

// The item's image at menu size, or null when it has none (or it was closed).
GtkWidget* icon_widget(GtkPlatform& platform, const MenuNode& node) {
  const auto image = node.icon ? platform.resources().get<Image>(*node.icon) : nullptr;
  if (!image || image->width <= 0 || image->height <= 0) return nullptr;
  const GBytesRef bytes(g_bytes_new(image->rgba.data(), image->rgba.size()));
  const GRef<GdkPixbuf> pixels(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image->width,
                                                         image->height, image->width * 4));
  if (!pixels) return nullptr;
  int size = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
  const GRef<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(pixels.get(), size, size, GDK_INTERP_BILINEAR));
  return scaled ? gtk_image_new_from_pixbuf(scaled.get()) : nullptr;
}

GtkWidget* item_widget(GtkPlatform& platform, const std::shared_ptr<MenuNode>& node, std::size_t depth) {
  if (node->kind == MenuKind::separator || (node->kind == MenuKind::predefined && node->action == "separator"))
    return gtk_separator_menu_item_new();
  const std::string text = node->kind == MenuKind::predefined ? predefined_text(*node) : node->text;
  GtkWidget* item = node->kind == MenuKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  if (node->kind == MenuKind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
  gtk_widget_set_sensitive(item, node->enabled);
  GtkWidget* label = gtk_accel_label_new("");
  gtk_label_set_text_with_mnemonic(GTK_LABEL(label), text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  guint key = 0;
  GdkModifierType modifiers{};
  if (!node->accelerator.empty() && parse_accelerator(node->accelerator, key, modifiers))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
  GtkWidget* icon = icon_widget(platform, *node);
  if (icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  if (node->kind == MenuKind::submenu) {
    GtkWidget* submenu = gtk_menu_new();
    if (depth < MenuLimits::kMostDepth) fill_menu_shell(platform, GTK_MENU_SHELL(submenu), *node, depth + 1);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  } else {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                          give_callback_data(Chosen{platform.weak_from_this(), node}),
                          [](gpointer data, GClosure*) { drop_callback_data<Chosen>(data); }, GConnectFlags{});
  }
  return item;
}

void fill_menu_shell(GtkPlatform& platform, GtkMenuShell* shell, const MenuNode& menu, std::size_t depth) {
  for (const auto& node : menu.items) gtk_menu_shell_append(shell, item_widget(platform, node, depth));
}

Result<std::shared_ptr<MenuNode>> whole_menu(GtkPlatform& platform, std::string_view name, const json& args) {
  auto node = TRY(node_field(platform, name, args));
  if (!holds_items(*node)) return fail(fmt::format("{}: a {} is not a menu", name, kind_name(node->kind)));
  return node;
}

std::string label_of(const json& args) {
  const json* label = arg(args, "label");
  return label && label->is_string() ? label->get<std::string>() : std::string(kMainWindow);
}

Result<json> popup(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto menu = TRY(whole_menu(platform, name, args));
  auto* slot = platform.window_slot(label_of(args));
  if (!slot) return fail(fmt::format("{}: no window `{}`", name, label_of(args)));
  GdkWindow* surface = gtk_widget_get_window(slot->window);
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return fail(fmt::format("{}: the window is not shown", name));
  GdkRectangle at{0, 0, 1, 1};
  gdk_window_get_device_position(surface, pointer, &at.x, &at.y, nullptr);
  GtkWidget* shown = gtk_menu_new();
  fill_menu_shell(platform, GTK_MENU_SHELL(shown), *menu, 1);
  gtk_menu_attach_to_widget(GTK_MENU(shown), slot->window, nullptr);
  gtk_widget_show_all(shown);
  // Dropped after it closes; later than the item's own handler, which runs
  // after the menu deactivates.
  g_signal_connect(shown, "deactivate", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(data));
                       return G_SOURCE_REMOVE;
                     }, widget, nullptr);
                   }), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(shown), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return json(nullptr);
}

// The window's content moves into a box below the bar the first time; a
// later call replaces the bar. The window remembers the menu's id, so the bar
// is drawn again when the menu changes.
void show_menu_bar(GtkPlatform& platform, GtkPlatform::WindowSlot& slot, const MenuNode& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill_menu_shell(platform, GTK_MENU_SHELL(bar), menu, 1);
  gtk_widget_show_all(bar);
  auto* old_bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(slot.window), kMenuBarKey));
  if (old_bar) {
    GtkWidget* box = gtk_widget_get_parent(old_bar);
    gtk_widget_destroy(old_bar);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  } else {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    const GRef<GtkWidget> content(GTK_WIDGET(g_object_ref(slot.overlay)));
    gtk_container_remove(GTK_CONTAINER(slot.window), slot.overlay);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), slot.overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(slot.window), box);
    gtk_widget_show(box);
  }
  g_object_set_data(G_OBJECT(slot.window), kMenuBarKey, bar);
  g_object_set_data(G_OBJECT(slot.window), kMenuRidKey, GUINT_TO_POINTER(menu.rid));
}

Result<json> set_as_window_menu(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto menu = TRY(whole_menu(platform, name, args));
  auto* slot = platform.window_slot(label_of(args));
  if (!slot) return fail(fmt::format("{}: no window `{}`", name, label_of(args)));
  show_menu_bar(platform, *slot, *menu);
  return json(nullptr);
}

Result<json> create_default(GtkPlatform& platform, std::string_view name, const json&) {
  const json record = {
      {"kind", "menu"},
      {"items",
       {{{"kind", "submenu"},
         {"text", "Edit"},
         {"items",
          {{{"kind", "predefined"}, {"action", "cut"}, {"accelerator", "Ctrl+X"}},
           {{"kind", "predefined"}, {"action", "copy"}, {"accelerator", "Ctrl+C"}},
           {{"kind", "predefined"}, {"action", "paste"}, {"accelerator", "Ctrl+V"}},
           {{"kind", "predefined"}, {"action", "separator"}},
           {{"kind", "predefined"}, {"action", "select_all"}, {"accelerator", "Ctrl+A"}}}}}}}};
  return node_summary(*TRY(make_node(platform, name, record)));
}

// The menu bars of every window, drawn again from their menus' records.
void redraw_menu_bars(GtkPlatform& platform) {
  for (const auto& [label, slot] : platform.windows()) {
    const guint rid = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(slot->window), kMenuRidKey));
    if (const auto kept = rid ? platform.resources().get<MenuResource>(rid) : nullptr)
      show_menu_bar(platform, *slot, *kept->node);
  }
}

// A row that changes a menu's records: what it changes shows at once on the
// bars that draw it.
template <PlatformAnswer change>
Result<json> redrawn(GtkPlatform& platform, std::string_view name, const json& args) {
  auto answer = change(platform, name, args);
  if (answer) redraw_menu_bars(platform);
  return answer;
}

Result<json> no_app_menu(GtkPlatform&, std::string_view name, const json&) {
  return fail(fmt::format("{}: {}", name, kNoAppMenu));
}

Result<json> menu_new(GtkPlatform& platform, std::string_view name, const json& args) {
  json record = args.is_object() ? args : json::object();
  if (!record.contains("kind") || record["kind"].is_null()) record["kind"] = "menu";
  return node_summary(*TRY(make_node(platform, name, record)));
}

// Where an append, prepend or insert puts its items.
enum class At { end, front, position };

Result<json> put_items(GtkPlatform& platform, std::string_view name, const json& args, At where) {
  const auto menu = TRY(whole_menu(platform, name, args));
  const auto items = TRY(items_field(platform, name, args));
  std::size_t at = where == At::end ? SIZE_MAX : where == At::front ? 0 : TRY(position_field(name, args));
  for (const auto& item : items) {
    TRY_STATUS(insert_item(name, menu, item, at));
    if (at != SIZE_MAX) ++at;
  }
  return json(nullptr);
}

Result<json> append_items(GtkPlatform& platform, std::string_view name, const json& args) {
  return put_items(platform, name, args, At::end);
}

Result<json> prepend_items(GtkPlatform& platform, std::string_view name, const json& args) {
  return put_items(platform, name, args, At::front);
}

Result<json> insert_items(GtkPlatform& platform, std::string_view name, const json& args) {
  return put_items(platform, name, args, At::position);
}

Result<json> remove_one(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto menu = TRY(whole_menu(platform, name, args));
  const auto item = TRY(node_field(platform, name, args, "item"));
  if (!remove_item(*menu, *item)) return fail(fmt::format("{}: the menu does not hold item {}", name, item->rid));
  return json(nullptr);
}

Result<json> remove_at_position(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto menu = TRY(whole_menu(platform, name, args));
  const auto taken = remove_at(*menu, TRY(position_field(name, args)));
  return taken ? node_summary(*taken) : json(nullptr);
}

Result<json> list_items(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto menu = TRY(whole_menu(platform, name, args));
  json list = json::array();
  for (const auto& item : menu->items) list.push_back(node_summary(*item));
  return list;
}

Result<json> find_item(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto menu = TRY(whole_menu(platform, name, args));
  const json* id = arg(args, "id");
  if (!id || !id->is_string()) return fail(fmt::format("{}: `id` must be text", name));
  const auto found = find_by_id(*menu, id->get<std::string>());
  return found ? node_summary(*found) : json(nullptr);
}

Result<json> item_text(GtkPlatform& platform, std::string_view name, const json& args) {
  return json(TRY(node_field(platform, name, args))->text);
}

Result<json> is_enabled(GtkPlatform& platform, std::string_view name, const json& args) {
  return json(TRY(node_field(platform, name, args))->enabled);
}

Result<json> is_checked(GtkPlatform& platform, std::string_view name, const json& args) {
  return json(TRY(node_field(platform, name, args))->checked);
}

// set_text or set_accelerator: `field` holds text (an accelerator may be
// null: none).
Result<json> set_text_field(GtkPlatform& platform, std::string_view name, const json& args, bool accelerator) {
  const auto node = TRY(node_field(platform, name, args));
  const char* field = accelerator ? "accelerator" : "text";
  const json* value = arg(args, field);
  const bool cleared = accelerator && (!value || value->is_null());
  if (!cleared && (!value || !value->is_string())) return fail(fmt::format("{}: `{}` must be text", name, field));
  const std::string text = cleared ? std::string() : value->get<std::string>();
  TRY_STATUS(check_text(name, field, text, accelerator ? MenuLimits::kMostAccelerator : MenuLimits::kMostText));
  (accelerator ? node->accelerator : node->text) = text;
  return json(nullptr);
}

Result<json> set_text(GtkPlatform& platform, std::string_view name, const json& args) {
  return set_text_field(platform, name, args, false);
}

Result<json> set_accelerator(GtkPlatform& platform, std::string_view name, const json& args) {
  return set_text_field(platform, name, args, true);
}

// set_enabled or set_checked: `field` holds true or false.
Result<json> set_flag(GtkPlatform& platform, std::string_view name, const json& args, bool checked) {
  const auto node = TRY(node_field(platform, name, args));
  const char* field = checked ? "checked" : "enabled";
  const json* value = arg(args, field);
  if (!value || !value->is_boolean()) return fail(fmt::format("{}: `{}` must be true or false", name, field));
  if (checked && node->kind != MenuKind::check)
    return fail(fmt::format("{}: a {} cannot be checked", name, kind_name(node->kind)));
  (checked ? node->checked : node->enabled) = value->get<bool>();
  return json(nullptr);
}

Result<json> set_enabled(GtkPlatform& platform, std::string_view name, const json& args) {
  return set_flag(platform, name, args, false);
}

Result<json> set_checked(GtkPlatform& platform, std::string_view name, const json& args) {
  return set_flag(platform, name, args, true);
}

// An image the page made, or null to drop it.
Result<json> set_icon(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto node = TRY(node_field(platform, name, args));
  const json* icon = arg(args, "icon");
  if (!icon || icon->is_null()) {
    node->icon.reset();
    return json(nullptr);
  }
  const std::uint32_t rid = TRY(rid_field(name, args, "icon"));
  if (!platform.resources().get<Image>(rid)) return fail(fmt::format("{}: no image with id {}", name, rid));
  node->icon = rid;
  return json(nullptr);
}

constexpr PlatformRow rows[] = {
    {"menu", "append", redrawn<append_items>},
    {"menu", "create_default", create_default},
    {"menu", "get", find_item},
    {"menu", "insert", redrawn<insert_items>},
    {"menu", "is_checked", is_checked},
    {"menu", "is_enabled", is_enabled},
    {"menu", "items", list_items},
    {"menu", "new", menu_new},
    {"menu", "popup", popup},
    {"menu", "prepend", redrawn<prepend_items>},
    {"menu", "remove", redrawn<remove_one>},
    {"menu", "remove_at", redrawn<remove_at_position>},
    {"menu", "set_accelerator", redrawn<set_accelerator>},
    {"menu", "set_as_app_menu", no_app_menu},
    {"menu", "set_as_help_menu_for_nsapp", no_app_menu},
    {"menu", "set_as_window_menu", set_as_window_menu},
    {"menu", "set_as_windows_menu_for_nsapp", no_app_menu},
    {"menu", "set_checked", redrawn<set_checked>},
    {"menu", "set_enabled", redrawn<set_enabled>},
    {"menu", "set_icon", redrawn<set_icon>},
    {"menu", "set_text", redrawn<set_text>},
    {"menu", "text", item_text},
};

}  // namespace

GtkWidget* GtkPlatform::menu_widget(std::uint32_t rid) {
  const auto menu = resources_.get<MenuResource>(rid);
  if (!menu || !holds_items(*menu->node)) return nullptr;
  GtkWidget* drawn = gtk_menu_new();
  fill_menu_shell(*this, GTK_MENU_SHELL(drawn), *menu->node, 1);
  gtk_widget_show_all(drawn);
  return drawn;
}

std::span<const PlatformRow> menu_command_rows() { return rows; }

}  // namespace orvane::shell::gtk
