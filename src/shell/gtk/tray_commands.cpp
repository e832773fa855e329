// The tray commands the embedded page is granted: icons in the desktop's
// status area, each a Tray kept under a resource id (shell/gtk/resources.h)
// and shown through a StatusNotifierItem indicator (the indicator library is
// opened with the first tray: indicator_library.h). Run on the main thread,
// from the bridge. Arguments and answers ("rid" is a tray's resource id):
//   plugin:tray|new {options?: {id?, title?, tooltip?, icon?, iconAsTemplate?,
//       menu?, showMenuOnLeftClick?, tempDirPath?}}  → [rid, id]
//       (the options may also stand at the top level; a missing id becomes
//       "tray-{rid}"; a second tray with a kept id is refused)
//   plugin:tray|get_by_id {id}                       → rid, or null
//   plugin:tray|remove_by_id {id}                    → null (an unknown id too)
//   plugin:tray|set_icon {rid, icon}                 → null
//   plugin:tray|set_icon_with_as_template {rid, icon, asTemplate} → null
//   plugin:tray|set_icon_as_template {rid, asTemplate} → null
//   plugin:tray|set_title {rid, title}               → null
//   plugin:tray|set_tooltip {rid, tooltip}           → null
//   plugin:tray|set_visible {rid, visible}           → null
//   plugin:tray|set_menu {rid, menu}                 → null
//   plugin:tray|set_show_menu_on_left_click {rid, onLeft} → null
//   plugin:tray|set_temp_dir_path {rid, path}        → null
// An icon is an image's resource id, the absolute path of a PNG file, or
// null for none. A menu is a kept menu's resource id (or [rid, kind]) or
// null, drawn as it is when set; title,
// tooltip and temp dir path may be null too.
// The indicator takes icons as files, so each icon is copied into the tray's
// temp dir (by default a private folder under the data folder): the page's
// file may change or go while the status area still reads it.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/gtk/command_rows.h"
#include "shell/gtk/glib_owners.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/image_commands.h"
#include "shell/gtk/indicator_library.h"
#include "util/files.h"

namespace orvane::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Every kept tray was made through the indicator library, so it is open.
const IndicatorLibrary& indicator() { return *indicator_library(); }

constexpr std::size_t kMostTrays = 64;
constexpr std::size_t kLongestId = 256;
constexpr std::size_t kLongestText = 4096;  // titles, tooltips and paths
constexpr std::uint64_t kLargestIcon = 4 * 1024 * 1024;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

struct Tray : Resource {
  std::string id;
  std::string title;
  // The indicator shows no tooltip: the text is kept so that reads and a
  // later host that shows one see what the page set.
  std::string tooltip;
  bool visible = true;
  bool icon_as_template = false;  // a monochrome hint some desktops use; kept
  bool show_menu_on_left_click = true;  // the indicator opens its menu on any click; kept
  std::optional<std::uint32_t> menu;
  std::uint32_t rid = 0;
  fs::path temp_dir;
  bool private_temp_dir = true;  // the default folder, kept to its owner
  fs::path icon_file;  // the copy the indicator reads, inside temp_dir
  unsigned icon_serial = 0;
  // The indicator exports itself on the bus only once it has a menu, so a
  // tray without the page's menu gets this empty one.
  GRef<GtkWidget> empty_menu;
  GRef<GtkWidget> page_menu;  // the page's menu as drawn when it was set
  GRef<AppIndicator> indicator;

  ~Tray() override {
    // The indicator leaves the status area before its icon file goes.
    indicator = GRef<AppIndicator>();
    std::error_code ignored;
    if (!icon_file.empty()) fs::remove(icon_file, ignored);
  }
};

const json* field(const json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(name);
  return found == args.end() ? nullptr : &*found;
}

// A text field: nothing when absent or null. Errors: "{name}: `{field}` must
// be a text", "{name}: `{field}` is longer than {n} bytes".
Result<std::optional<std::string>> optional_text(std::string_view name, const json& args, const char* key,
                                                 std::size_t longest = kLongestText) {
  const json* value = field(args, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return fail(fmt::format("{}: `{}` must be a text", name, key));
  auto text = value->get<std::string>();
  if (text.size() > longest) return fail(fmt::format("{}: `{}` is longer than {} bytes", name, key, longest));
  return text;
}

// A flag field. Error: "{name}: `{field}` must be true or false".
Result<bool> flag_field(std::string_view name, const json& args, const char* key, bool absent) {
  const json* value = field(args, key);
  if (!value || value->is_null()) return absent;
  if (!value->is_boolean()) return fail(fmt::format("{}: `{}` must be true or false", name, key));
  return value->get<bool>();
}

// An absolute path field; nothing when absent or null.
Result<std::optional<fs::path>> path_field(std::string_view name, const json& args, const char* key) {
  auto text = TRY(optional_text(name, args, key));
  if (!text) return std::nullopt;
  fs::path path(*text);
  if (!path.is_absolute() || text->find('\0') != std::string::npos)
    return fail(fmt::format("{}: `{}` must be an absolute path", name, key));
  return path;
}

// Shown while visible and with an icon: an item without one would hold an
// empty slot in the status area.
void show(Tray& tray) {
  const bool shown = tray.visible && !tray.icon_file.empty();
  indicator().set_status(tray.indicator.get(), shown ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

// The PNG an icon argument names: none for null or absent; for a number, the
// kept image of that id, encoded; for a text, the PNG file at that absolute
// path. Errors: "{name}: no image with id {rid}", the read, "{path} is not a
// PNG image", "{path} is larger than {n} bytes".
Result<std::optional<std::string>> icon_png(std::string_view name, const Resources& resources, const json& args) {
  const json* value = field(args, "icon");
  if (value && value->is_number()) {
    const auto image = TRY(resource_field<Image>(resources, name, args, "image", "icon"));
    if (image->width <= 0 || image->height <= 0 ||
        image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4)
      return fail(fmt::format("{}: the image has no pixels", name));
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(image->rgba.data()),
                                                    GDK_COLORSPACE_RGB, TRUE, 8, image->width, image->height,
                                                    image->width * 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    GErrorSlot error;
    const bool saved = pixbuf && gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", error.out(), nullptr);
    const GText owned(buffer);
    if (!saved) return fail(fmt::format("{}: encode the image: {}", name, error.message("unknown error")));
    return std::string(buffer, size);
  }
  const auto source = TRY(path_field(name, args, "icon"));
  if (!source) return std::nullopt;
  auto bytes = files::read_bytes(*source, kLargestIcon + 1);
  if (!bytes) return fail(fmt::format("{}: read {}: {}", name, source->string(), bytes.error()));
  if (bytes->size() > kLargestIcon)
    return fail(fmt::format("{}: {} is larger than {} bytes", name, source->string(), kLargestIcon));
  if (!bytes->starts_with(kPngSignature)) return fail(fmt::format("{}: {} is not a PNG image", name, source->string()));
  return std::move(*bytes);
}

// Writes `png` into the tray's temp dir and shows it; no PNG clears the
// icon. Errors name the folder or the write.
Status set_icon(std::string_view name, Tray& tray, const std::optional<std::string>& png) {
  const fs::path previous = tray.icon_file;
  if (!png) {
    tray.icon_file.clear();
    indicator().set_icon_full(tray.indicator.get(), "", "");
  } else {
    if (auto made = files::make_dirs(tray.temp_dir); !made)
      return fail(fmt::format("{}: temp dir {}: {}", name, tray.temp_dir.string(), made.error()));
    if (tray.private_temp_dir) {
      std::error_code refused;
      fs::permissions(tray.temp_dir, fs::perms::owner_all, fs::perm_options::replace, refused);
      if (refused) return fail(fmt::format("{}: temp dir {}: {}", name, tray.temp_dir.string(), refused.message()));
    }
    // A new name for each icon: status areas cache icons by file name.
    const fs::path file = tray.temp_dir / fmt::format("tray-{}-{}.png", tray.rid, ++tray.icon_serial);
    if (auto written = files::replace_file(file, *png, {.mode = 0600, .sync = false}); !written)
      return fail(fmt::format("{}: write {}: {}", name, written.error().path.string(), g_strerror(written.error().error)));
    tray.icon_file = file;
    indicator().set_icon_full(tray.indicator.get(), file.c_str(), tray.title.c_str());
  }
  std::error_code ignored;
  if (!previous.empty() && previous != tray.icon_file) fs::remove(previous, ignored);
  show(tray);
  return {};
}

// The menu field: a resource id, [rid, kind], or null for none. Error:
// "{name}: no menu with id {rid}".
Result<std::optional<std::uint32_t>> menu_field(std::string_view name, const Resources& resources, const json& args) {
  const json* value = field(args, "menu");
  if (!value || value->is_null()) return std::nullopt;
  json rid_only = value->is_array() && !value->empty() ? json{{"menu", value->front()}} : json{{"menu", *value}};
  const std::uint32_t rid = TRY(rid_field(name, rid_only, "menu"));
  if (!resources.get<Resource>(rid)) return fail(fmt::format("{}: no menu with id {}", name, rid));
  return rid;
}

// Hands the page's menu `menu` (drawn as it is now: later changes to it show
// when it is set again) or, for none, the empty one to the indicator. Error:
// "{name}: no menu with id {rid}".
Status attach_menu(GtkPlatform& platform, std::string_view name, Tray& tray, std::optional<std::uint32_t> menu) {
  if (!menu) {
    tray.menu.reset();
    indicator().set_menu(tray.indicator.get(), GTK_MENU(tray.empty_menu.get()));
    tray.page_menu = GRef<GtkWidget>();
    return {};
  }
  GtkWidget* drawn = platform.menu_widget(*menu);
  if (drawn == nullptr) return fail(fmt::format("{}: no menu with id {}", name, *menu));
  GRef<GtkWidget> kept(GTK_WIDGET(g_object_ref_sink(drawn)));
  indicator().set_menu(tray.indicator.get(), GTK_MENU(kept.get()));
  tray.page_menu = std::move(kept);
  tray.menu = menu;
  return {};
}

std::optional<std::uint32_t> rid_of(const Resources& resources, std::string_view id) {
  std::optional<std::uint32_t> found;
  resources.for_each<Tray>([&](std::uint32_t rid, const std::shared_ptr<Tray>& tray) {
    if (tray->id == id) found = rid;
  });
  return found;
}

// Applies the settable fields present in `options` to `tray`.
Status apply(GtkPlatform& platform, std::string_view name, Tray& tray, const Resources& resources,
             const json& options) {
  if (field(options, "tempDirPath")) {
    auto path = TRY(path_field(name, options, "tempDirPath"));
    if (path) {
      tray.temp_dir = *path;
      tray.private_temp_dir = false;
    }
  }
  if (auto title = TRY(optional_text(name, options, "title"))) {
    tray.title = *title;
    indicator().set_title(tray.indicator.get(), tray.title.c_str());
  }
  if (auto tooltip = TRY(optional_text(name, options, "tooltip"))) tray.tooltip = *tooltip;
  tray.icon_as_template = TRY(flag_field(name, options, "iconAsTemplate", tray.icon_as_template));
  tray.show_menu_on_left_click = TRY(flag_field(name, options, "showMenuOnLeftClick", tray.show_menu_on_left_click));
  if (field(options, "menu")) TRY_STATUS(attach_menu(platform, name, tray, TRY(menu_field(name, resources, options))));
  if (field(options, "icon")) {
    const auto icon = TRY(icon_png(name, resources, options));
    TRY_STATUS(set_icon(name, tray, icon));
  }
  return {};
}

fs::path default_temp_dir(const GtkPlatform& platform) { return fs::path(platform.data_dir()) / "tray-icons"; }

// Makes the tray, kept under its resource id, with the status area's
// indicator; `options` set the rest.
Result<json> new_tray(GtkPlatform& platform, std::string_view name, const json& args) {
  const json* nested = field(args, "options");
  const json& options = nested && nested->is_object() ? *nested : args;
  Resources& resources = platform.resources();
  auto id = TRY(optional_text(name, options, "id", kLongestId));
  if (id && rid_of(resources, *id)) return fail(fmt::format("{}: a tray with id `{}` exists", name, *id));
  std::size_t trays = 0;
  resources.for_each<Tray>([&](std::uint32_t, const std::shared_ptr<Tray>&) { ++trays; });
  if (trays >= kMostTrays) return fail(fmt::format("{}: too many trays ({} kept)", name, trays));

  const Result<IndicatorLibrary>& library = indicator_library();
  if (!library) return fail(fmt::format("{}: {}", name, library.error()));

  auto tray = std::make_shared<Tray>();
  tray->temp_dir = default_temp_dir(platform);
  const std::uint32_t rid = TRY(resources.add(tray));
  tray->rid = rid;
  tray->id = id ? *id : fmt::format("tray-{}", rid);
  // The indicator's own id names its bus object path, so it is made from the
  // resource id, never from the page's text, of the characters a path
  // element may hold.
  const std::string indicator_id = fmt::format("orvane_tray_{}", rid);
  tray->indicator =
      GRef<AppIndicator>(library->make(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!tray->indicator) {
    resources.close(rid);
    return fail(fmt::format("{}: the status area refused the icon", name));
  }
  tray->empty_menu = GRef<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  library->set_menu(tray->indicator.get(), GTK_MENU(tray->empty_menu.get()));
  if (auto applied = apply(platform, name, *tray, resources, options); !applied) {
    resources.close(rid);
    return fail(applied.error());
  }
  show(*tray);
  return json::array({rid, tray->id});
}

Result<std::string> id_argument(std::string_view name, const json& args) {
  const auto id = TRY(optional_text(name, args, "id", kLongestId));
  if (!id) return fail(fmt::format("{}: missing text `id`", name));
  return *id;
}

Result<json> get_by_id(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto rid = rid_of(platform.resources(), TRY(id_argument(name, args)));
  return rid ? json(*rid) : json(nullptr);
}

Result<json> remove_by_id(GtkPlatform& platform, std::string_view name, const json& args) {
  if (const auto rid = rid_of(platform.resources(), TRY(id_argument(name, args)))) platform.resources().close(*rid);
  return json(nullptr);
}

// A row that changes the tray `rid` names; it answers null.
using TrayChange = Status (*)(GtkPlatform& platform, std::string_view name, Tray& tray, const json& args);

template <TrayChange change>
Result<json> of_tray(GtkPlatform& platform, std::string_view name, const json& args) {
  auto found = resource_field<Tray>(platform.resources(), name, args, "tray");
  if (!found) return fail(found.error());
  TRY_STATUS(change(platform, name, **found, args));
  return json(nullptr);
}

Status icon(GtkPlatform& platform, std::string_view name, Tray& tray, const json& args) {
  const auto png = TRY(icon_png(name, platform.resources(), args));
  return set_icon(name, tray, png);
}

Status icon_with_as_template(GtkPlatform& platform, std::string_view name, Tray& tray, const json& args) {
  const auto png = TRY(icon_png(name, platform.resources(), args));
  tray.icon_as_template = TRY(flag_field(name, args, "asTemplate", tray.icon_as_template));
  return set_icon(name, tray, png);
}

Status icon_as_template(GtkPlatform&, std::string_view name, Tray& tray, const json& args) {
  tray.icon_as_template = TRY(flag_field(name, args, "asTemplate", false));
  return {};
}

Status title(GtkPlatform&, std::string_view name, Tray& tray, const json& args) {
  tray.title = TRY(optional_text(name, args, "title")).value_or("");
  indicator().set_title(tray.indicator.get(), tray.title.c_str());
  return {};
}

Status tooltip(GtkPlatform&, std::string_view name, Tray& tray, const json& args) {
  tray.tooltip = TRY(optional_text(name, args, "tooltip")).value_or("");
  return {};
}

Status visible(GtkPlatform&, std::string_view name, Tray& tray, const json& args) {
  tray.visible = TRY(flag_field(name, args, "visible", true));
  show(tray);
  return {};
}

Status menu(GtkPlatform& platform, std::string_view name, Tray& tray, const json& args) {
  return attach_menu(platform, name, tray, TRY(menu_field(name, platform.resources(), args)));
}

Status show_menu_on_left_click(GtkPlatform&, std::string_view name, Tray& tray, const json& args) {
  tray.show_menu_on_left_click = TRY(flag_field(name, args, "onLeft", true));
  return {};
}

Status temp_dir_path(GtkPlatform& platform, std::string_view name, Tray& tray, const json& args) {
  const auto path = TRY(path_field(name, args, "path"));
  tray.temp_dir = path ? *path : default_temp_dir(platform);
  tray.private_temp_dir = !path;
  return {};
}

constexpr PlatformRow rows[] = {
    {"tray", "get_by_id", get_by_id},
    {"tray", "new", new_tray},
    {"tray", "remove_by_id", remove_by_id},
    {"tray", "set_icon", of_tray<icon>},
    {"tray", "set_icon_as_template", of_tray<icon_as_template>},
    {"tray", "set_icon_with_as_template", of_tray<icon_with_as_template>},
    {"tray", "set_menu", of_tray<menu>},
    {"tray", "set_show_menu_on_left_click", of_tray<show_menu_on_left_click>},
    {"tray", "set_temp_dir_path", of_tray<temp_dir_path>},
    {"tray", "set_title", of_tray<title>},
    {"tray", "set_tooltip", of_tray<tooltip>},
    {"tray", "set_visible", of_tray<visible>},
};

}  // namespace

std::span<const PlatformRow> tray_command_rows() { return rows; }

}  // namespace orvane::shell::gtk
