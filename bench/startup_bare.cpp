// The bare window that bench/startup_bench.py measures the program against:
// the same shape as the program's window, written straight against GTK and
// WebKitGTK with nothing of the program in it. A 1100×720 window with an
// overlay; the main view shows a trivial page with a 44-point bar; a second
// view 44 points down shows SITE_URL; both views share one web context with
// its data under DATA_FOLDER and the sandbox on. SIGTERM or SIGINT ends it.
//
//   startup_bare DATA_FOLDER SITE_URL
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr int kBarHeight = 44;

// The trivial page: a bar like the program's, with a name in it, and an
// empty body.
constexpr const char* kPage =
    "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>body{margin:0;font:14px sans-serif;background:#fff}"
    "header{height:44px;box-sizing:border-box;display:flex;align-items:center;gap:12px;padding:0 12px;"
    "border-bottom:1px solid #e5e5e5;background:#fafafa}</style></head>"
    "<body><header><strong>Bare window</strong><span>홈</span></header></body></html>";

struct Window {
  GtkWidget* overlay = nullptr;
  GtkWidget* site = nullptr;
};

gboolean place_site(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (widget != window->site) return FALSE;
  GtkAllocation whole;
  gtk_widget_get_allocation(window->overlay, &whole);
  allocation->x = 0;
  allocation->y = kBarHeight;
  allocation->width = whole.width;
  allocation->height = whole.height > kBarHeight ? whole.height - kBarHeight : 0;
  return TRUE;
}

WebKitWebView* new_view(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: startup_bare DATA_FOLDER SITE_URL\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("startup_bare: cannot open a display\n", stderr);
    return 1;
  }
  std::string data = std::string(argv[1]) + "/webview";
  g_mkdir_with_parents(data.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);

  Window window;
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(top), 1100, 720);
  window.overlay = gtk_overlay_new();
  WebKitWebView* main_view = new_view(context);
  gtk_container_add(GTK_CONTAINER(window.overlay), GTK_WIDGET(main_view));
  gtk_container_add(GTK_CONTAINER(top), window.overlay);
  g_signal_connect(window.overlay, "get-child-position", G_CALLBACK(place_site), &window);
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(main_view, kPage, "about:blank");
  gtk_widget_show_all(top);

  WebKitWebView* site = new_view(context);
  window.site = GTK_WIDGET(site);
  gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), window.site);
  webkit_web_view_load_uri(site, argv[2]);
  gtk_widget_show(window.site);

  auto quit = [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_main();
  g_object_unref(context);
  return 0;
}
