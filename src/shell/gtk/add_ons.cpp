// The four add-ons in their Linux form: deep links (start links, and one
// running instance per data folder that later launches hand their links to
// over a unix socket), the system opener, the native file dialog and the
// updater's install step; and the cookie store's read.
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixsocketaddress.h>

#include <filesystem>

#include <fmt/format.h>

#include "shell/gtk/gtk_platform.h"
#include "shell/handed_links.h"
#include "util/rt.h"
#include "util/files.h"

namespace orvane::shell::gtk {

namespace {

// The connection is read on the blocking pool, which holds it until then:
// a sender that is slow or never closes holds no window.
gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  StallWatch::Piece piece(platform.stall_watch(), "the deep-link socket's handler");
  auto held = std::make_shared<GRef<GSocketConnection>>(G_SOCKET_CONNECTION(g_object_ref(connection)));
  rt::spawn_blocking([weak = platform.weak_from_this(), held]() mutable {
    const int fd = g_socket_get_fd(g_socket_connection_get_socket(held->get()));
    std::optional<std::string> text = read_handed_links(fd);
    held.reset();
    if (!text) return;  // not ours; dropped
    if (auto platform = weak.lock())
      platform->run_on_main([platform, text = std::move(*text)] { platform->deliver_links(text); });
  });
  return TRUE;
}

}  // namespace

// Called from prepare() before anything else is set up: when another
// instance runs on this data folder, it gets our links and this launch is
// over (answers handed_over).
Prepared GtkPlatform::start_instance_listener() {
  if (auto made = files::make_dirs(data_dir_); !made) {
    g_printerr("orvane: deep links of later launches are off: %s\n", made.error().c_str());
    return Prepared::ready;
  }
  // Reached through the folder's descriptor: a path of any length fits.
  auto reach = instance_address(data_dir_);
  if (!reach) {
    g_printerr("orvane: deep links of later launches are off: %s\n", reach.error().c_str());
    return Prepared::ready;
  }
  instance_socket_ = data_dir_ + "/" + kInstanceSocketName;
  GRef<GSocketAddress> address(g_unix_socket_address_new(reach->path.c_str()));
  GRef<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), 2);
  if (GRef<GSocketConnection> running(
          g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
      running) {
    std::string message = dump_json(json(start_links_));
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(running.get()));
    g_output_stream_write_all(output, message.data(), message.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(running.get()), nullptr, nullptr);
    return Prepared::handed_over;
  }
  ::unlink(reach->path.c_str());  // left by an instance that did not end cleanly
  instance_service_ = g_socket_service_new();
  GErrorSlot error;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(instance_service_), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out())) {
    g_printerr("orvane: deep links of later launches are off: %s\n", error.message("listen").c_str());
    instance_socket_.clear();
    return Prepared::ready;
  }
  ::chmod(reach->path.c_str(), 0600);  // only our user may hand us links
  g_signal_connect(instance_service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(instance_service_);
  return Prepared::ready;
}

void GtkPlatform::stop_instance_listener() {
  if (instance_socket_.empty()) return;
  withdraw_instance_socket(data_dir_);
  instance_socket_.clear();
  g_socket_service_stop(instance_service_);
  g_socket_listener_close(G_SOCKET_LISTENER(instance_service_));
}

void GtkPlatform::deliver_links(const std::string& urls_json) {
  expect_main("deliver_links");
  auto parsed = parse_json(urls_json);
  if (parsed && parsed->is_array() && parsed->empty()) return;  // a launch without links
  if (link_listeners_.empty()) {
    early_links_.push_back(urls_json);
    return;
  }
  StallWatch::Piece piece(stall_watch(), "the link listeners");
  auto listeners = link_listeners_;
  for (auto& listener : listeners) listener(urls_json);
}

Result<std::vector<std::string>> GtkPlatform::start_links() {
  return on_main([&]() -> Result<std::vector<std::string>> {
    if (!deep_links_) return fail("the deep-link add-on is not registered");
    return start_links_;
  });
}

void GtkPlatform::on_open_urls(std::function<void(const std::string&)> listener) {
  run_on_main([self = shared_from_this(), listener = std::move(listener)] {
    self->link_listeners_.push_back(listener);
    auto early = std::move(self->early_links_);
    self->early_links_.clear();
    StallWatch::Piece piece(self->stall_watch(), "the link listeners");
    for (const std::string& urls : early) listener(urls);
  });
}

// GIO's launch touches no widget, so it runs on the caller's thread: it
// reads the desktop's settings and starts a program, which the window's
// handlers ask for from the blocking pool.
Status GtkPlatform::open_with_system(std::string_view target) {
  std::string text(target);
  std::string uri = text;
  if (!text.empty() && text.front() == '/') {
    GText file_uri(g_filename_to_uri(text.c_str(), nullptr, nullptr));
    if (!file_uri) return fail(fmt::format("cannot open {}: not a file path", text));
    uri = text_of(file_uri);
  } else if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return fail(fmt::format("cannot open {}: not a URL", text));
  }
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
    return fail(error.message("no default application"));
  return {};
}

void GtkPlatform::pick_files(FileDialog dialog, std::function<void(std::vector<std::string>)> done) {
  run_on_main([self = shared_from_this(), dialog = std::move(dialog), done = std::move(done)]() mutable {
    WindowSlot* parent = self->window_slot(dialog.window);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple ? TRUE : FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    using Done = std::function<void(std::vector<std::string>)>;
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                       auto answer = take_callback_data<Done>(data);
                       GRef<GtkNativeDialog> dialog(native);  // the reference made by _new
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GObjectSList chosen(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native)));
                         for (GSList* item = chosen.get(); item; item = item->next)
                           if (GText path{g_file_get_path(G_FILE(item->data))}) paths.push_back(text_of(path));
                       }
                       (*answer)(std::move(paths));
                     }),
                     give_callback_data<Done>([self, done = std::move(done)](std::vector<std::string> paths) {
                       StallWatch::Piece piece(self->stall_watch(), "the file dialog's answer");
                       done(std::move(paths));
                     }));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

// The package replaces the files of the running program's folder; the
// program file is the one this process was started from.
Status GtkPlatform::install_update(const UpdateRecord& update, const std::string& bytes) {
  if (program_file_.empty()) return fail("find the program file: /proc/self/exe is unreadable");
  if (!launch_.installer) return fail("this build installs no updates");
  return launch_.installer(program_file_, update, bytes);
}

void GtkPlatform::cookies(std::string_view, std::string_view url,
                          std::function<void(Result<std::vector<Cookie>>)> done) {
  // The answer comes from WebKit's loop: it is watched as the program's own.
  done = [self = shared_from_this(), done = std::move(done)](Result<std::vector<Cookie>> cookies) {
    StallWatch::Piece piece(self->stall_watch(), "the cookie store's answer");
    done(std::move(cookies));
  };
  run_on_main([self = shared_from_this(), url = std::string(url), done = std::move(done)]() mutable {
    if (!self->web_context_) {
      done(fail("the web views are not set up"));
      return;
    }
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(self->web_context_);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data);
    using Done = std::function<void(Result<std::vector<Cookie>>)>;
    StallWatch::Piece asking(self->stall_watch(), StallWatch::Work::toolkit, "WebKit's cookie store");
    webkit_cookie_manager_get_cookies(
        manager, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto answer = take_callback_data<Done>(data);
          GErrorSlot error;
          CookieList found(webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
          if (error) {
            (*answer)(fail(fmt::format("read cookies: {}", error.message())));
          } else {
            std::vector<Cookie> cookies;
            for (GList* item = found.get(); item; item = item->next) {
              auto* cookie = static_cast<SoupCookie*>(item->data);
              cookies.push_back(Cookie{.name = soup_cookie_get_name(cookie),
                                       .value = soup_cookie_get_value(cookie),
                                       .domain = soup_cookie_get_domain(cookie),
                                       .path = soup_cookie_get_path(cookie)});
            }
            (*answer)(std::move(cookies));
          }
        },
        give_callback_data<Done>(std::move(done)));
  });
}

}  // namespace orvane::shell::gtk
