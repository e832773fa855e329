#include "shell/gtk/gtk_platform.h"

#include <glib-unix.h>
#include <sys/random.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "shell/done_reporter.h"
#include "util/files.h"
#include "util/main_thread.h"
#include "util/rt.h"

namespace orvane::shell::gtk {

namespace {

std::string random_token() {
  unsigned char bytes[32];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
    if (got > 0) have += static_cast<std::size_t>(got);
  }
  std::string text;
  for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// Keeps the page light whatever the desktop prefers. A setting is written
// only when it differs: each write makes GTK load its theme again, a cost
// the start-up would pay for nothing on a light desktop.
void force_light_appearance() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean prefers_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
  if (prefers_dark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
  GText theme(theme_name);
  if (theme && g_str_has_suffix(theme.get(), "-dark")) g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
}

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  GtkPlatform::ViewSlot* slot = platform->slot_of(WEBKIT_WEB_VIEW(widget));
  if (!slot) return FALSE;
  allocation->x = static_cast<int>(slot->bounds.x);
  allocation->y = static_cast<int>(slot->bounds.y);
  allocation->width = std::max(0, static_cast<int>(slot->bounds.width));
  allocation->height = std::max(0, static_cast<int>(slot->bounds.height));
  return TRUE;
}

void notify_window(GtkPlatform::WindowSlot* slot, WindowEvent event) {
  StallWatch::Piece piece(slot->platform->stall_watch(), "the window listeners", slot->label);
  auto listeners = slot->listeners;  // a listener may add another
  for (auto& listener : listeners) listener(event);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* slot = static_cast<GtkPlatform::WindowSlot*>(data);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  bool resized = width != slot->width || height != slot->height;
  bool moved = x != slot->x || y != slot->y;
  slot->width = width, slot->height = height, slot->x = x, slot->y = y;
  if (resized) notify_window(slot, WindowEvent::resized);
  if (moved) notify_window(slot, WindowEvent::moved);
  return FALSE;
}

void on_scale_changed(GObject* widget, GParamSpec*, gpointer data) {
  auto* slot = static_cast<GtkPlatform::WindowSlot*>(data);
  slot->scale = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
  notify_window(slot, WindowEvent::scale_factor_changed);
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
  notify_window(static_cast<GtkPlatform::WindowSlot*>(data), WindowEvent::focus_changed);
  return FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building and running

Result<Prepared> GtkPlatform::prepare(Launch launch) {
  StallWatch::Piece start_up(*stall_watch_, "start-up", made_at_);
  launch_ = std::move(launch);
  main_thread_ = std::this_thread::get_id();
  // A granted shell command without an answer is a fault of the build: the
  // program does not start with one.
  answers_ = TRY(gather_answers());
  automation_ = std::getenv("ORVANE_AUTOMATION") && std::string_view(std::getenv("ORVANE_AUTOMATION")) == "1";
  gpu_ = gpu_draws();
  token_ = random_token();
  data_dir_ = launch_.data_folder.string();
  std::error_code no_link;
  program_file_ = std::filesystem::read_symlink("/proc/self/exe", no_link);

  for (AddOn add_on : launch_.add_ons)
    if (add_on == AddOn::deep_link) deep_links_ = true;
  if (deep_links_) start_links_ = links_in_arguments(launch_.arguments, launch_.context.deep_link_schemes);

  // A second instance hands its links over, and its launch ends here.
  if (deep_links_ && start_instance_listener() == Prepared::handed_over) return Prepared::handed_over;
  start_web_sandbox_trial();
  {
    StallWatch::Piece gtk_set_up(*stall_watch_, StallWatch::Work::toolkit, "GTK's set-up");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display (is DISPLAY set?)");
  }
  TRY_STATUS(setup_context());
  // After the context: making it loads GTK's settings and theme anyway,
  // and loading them first made the start about 15 ms longer in all. No
  // view exists yet, so none sees a dark look.
  force_light_appearance();
  return Prepared::ready;
}

Status GtkPlatform::setup_context() {
  std::string webview_dir = data_dir_ + "/webview";
  if (auto made = files::make_dirs(webview_dir); !made) return fail(made.error());
  StallWatch::Piece making(*stall_watch_, StallWatch::Work::toolkit, "WebKit's web context");
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", webview_dir.c_str(), "base-cache-directory", (webview_dir + "/cache").c_str(),
      nullptr));
  // The cookie store is set first: that starts the network process, which
  // then starts up while the context is made rather than after it.
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data.get());
  webkit_cookie_manager_set_persistent_storage(cookies, (webview_dir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  web_context_ = webkit_web_context_new_with_website_data_manager(data.get());

  webkit_web_context_register_uri_scheme(
      web_context_, kUiScheme.data(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        serve_embedded(*static_cast<GtkPlatform*>(self), request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kUiScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kUiScheme.data());

  watch_downloads(*this, web_context_);
  if (automation_) {
    allow_automation(*this, web_context_);
  }
  return {};
}

// bwrap's trial runs while GTK and the web context start. The first web
// process must find the engine's sandbox settled, and the ready event's
// windows start it: so the answer, once on the main thread, brings the
// ready event, and the loop runs free until then.
void GtkPlatform::start_web_sandbox_trial() {
  rt::spawn_blocking([weak = weak_from_this()] {
    Status answer = web_sandbox_answer();
    if (auto self = weak.lock())
      self->run_on_main([self, answer = std::move(answer)] { self->web_sandbox_answered(answer); });
  });
}

void GtkPlatform::web_sandbox_answered(const Status& answer) {
  // Where the engine's sandbox cannot start (web_sandbox.cpp), asking for it
  // would end the program at the first web process.
  if (answer) {
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  } else {
    std::fprintf(stderr, "orvane: web pages run without the web engine's sandbox: %s\n", answer.error().c_str());
  }
  if (!exit_requested_) report(RunEvent::ready);
}

namespace {

// The stall watch's view of the event loop: a source that is never ready,
// asked before any other before the loop waits (which ends a turn) and after
// it wakes (which begins one).
struct LoopTurns {
  GSource source;
  GtkPlatform* platform;
};

GSourceFuncs loop_turn_funcs = {
    .prepare = [](GSource* source, gint* timeout) -> gboolean {
      *timeout = -1;
      reinterpret_cast<LoopTurns*>(source)->platform->end_loop_turn();
      return FALSE;
    },
    .check = [](GSource* source) -> gboolean {
      reinterpret_cast<LoopTurns*>(source)->platform->begin_loop_turn();
      return FALSE;
    },
    .dispatch = [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

AttachedSource watch_loop_turns(GtkPlatform& platform) {
  GSource* source = g_source_new(&loop_turn_funcs, sizeof(LoopTurns));
  reinterpret_cast<LoopTurns*>(source)->platform = &platform;
  g_source_set_name(source, "orvane stall watch");
  // GLib asks the sources in order of priority and stops below a ready one.
  g_source_set_priority(source, G_MININT / 2);
  g_source_attach(source, nullptr);
  return AttachedSource(source);
}

}  // namespace

void GtkPlatform::begin_loop_turn() {
  if (!loop_turn_) loop_turn_.emplace(*stall_watch_, StallWatch::Work::toolkit, "the event loop (GTK and WebKit)");
}

void GtkPlatform::end_loop_turn() { loop_turn_.reset(); }

int GtkPlatform::run(std::function<void(RunEvent)> on_event) {
  rt::MainThreadMark loop_thread;
  AttachedSource loop_turns;
  if (stall_watch_->on()) loop_turns = watch_loop_turns(*this);
  on_event_ = std::move(on_event);
  auto on_signal = [](gpointer self) -> gboolean {
    static_cast<GtkPlatform*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
  // The ready event comes with the web sandbox's answer (web_sandbox_answered).
  gtk_main();
  end_loop_turn();
  // The end can take seconds (a held update's install, servers that end
  // slowly): a launch meanwhile starts itself, not hands its links to us.
  stop_instance_listener();
  report(RunEvent::exit);
  if (restart_requested_) exec_program();
  return exit_status_;
}

// Every descriptor of the process is close-on-exec, so the new image starts
// clean and takes the single-instance socket again.
void GtkPlatform::exec_program() {
  std::string program = program_file_.string();
  std::vector<char*> argv;
  for (std::string& argument : launch_.arguments) argv.push_back(argument.data());
  if (argv.empty()) argv.push_back(program.data());
  argv.push_back(nullptr);
  ::execv(program_file_.c_str(), argv.data());
  std::fprintf(stderr, "orvane: restart %s: %s\n", program_file_.c_str(), std::strerror(errno));
}

void GtkPlatform::restart() {
  run_on_main([self = shared_from_this()] {
    self->restart_requested_ = true;
    self->request_exit(0);
  });
}

void GtkPlatform::request_exit(int status) {
  run_on_main([self = shared_from_this(), status] {
    if (self->exit_requested_) return;
    self->exit_requested_ = true;
    self->exit_status_ = status;
    self->report(RunEvent::exit_requested);
    self->finish_exit();
  });
}

void GtkPlatform::finish_exit() {
  StallWatch::Piece closing(*stall_watch_, StallWatch::Work::toolkit, "GTK's closing of the windows");
  for (auto& [label, slot] : windows_)
    if (slot->window) gtk_widget_destroy(slot->window);
  windows_.clear();
  views_.clear();
  // Let go here, on the main thread, and not with the platform, whose last
  // holder may be a worker.
  script_context_ = {};
  gtk_main_quit();
}

void GtkPlatform::report(RunEvent event) {
  if (!on_event_) return;
  // The exit event comes after the loop has ended: no window waits on it, and
  // the program's end waits there for its commands within one bound.
  std::optional<StallWatch::Piece> piece;
  if (event != RunEvent::exit) piece.emplace(*stall_watch_, run_event_name(event));
  on_event_(event);
}

void GtkPlatform::run_on_main(std::function<void()> work, std::source_location origin) {
  struct Queued {
    std::function<void()> work;
    std::source_location origin;
    std::shared_ptr<StallWatch> watch;  // only while the watch is on
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& queued = *static_cast<Queued*>(data);
        std::optional<StallWatch::Piece> piece;
        if (queued.watch) piece.emplace(*queued.watch, "run_on_main", queued.origin);
        queued.work();
        return G_SOURCE_REMOVE;
      },
      give_callback_data(Queued{std::move(work), origin, stall_watch_->on() ? stall_watch_ : nullptr}),
      drop_callback_data<Queued>);
}

// ---------------------------------------------------------------------------
// Windows and views

void GtkPlatform::expect_main(std::string_view where) const {
  if (std::this_thread::get_id() != main_thread_.load()) rt::thread_rule_broken("GTK used off the main thread", where);
}

GtkPlatform::ViewSlot* GtkPlatform::slot_of(WebKitWebView* view) {
  expect_main("slot_of");
  for (auto& [label, slot] : views_)
    if (slot->view == view) return slot.get();
  return nullptr;
}

GtkPlatform::ViewSlot* GtkPlatform::view_slot(std::string_view label) {
  expect_main("view_slot");
  auto at = views_.find(label);
  return at == views_.end() ? nullptr : at->second.get();
}

GtkPlatform::WindowSlot* GtkPlatform::window_slot(std::string_view label) {
  expect_main("window_slot");
  auto at = windows_.find(label);
  return at == windows_.end() ? nullptr : at->second.get();
}

WebKitWebView* GtkPlatform::main_view() {
  expect_main("main_view");
  ViewSlot* slot = view_slot(kMainWindow);
  return slot ? slot->view : nullptr;
}

WebKitWebView* GtkPlatform::new_view(WebKitUserContentManager* content, ViewHandlers&, std::string_view label) {
  StallWatch::Piece making(*stall_watch_, StallWatch::Work::toolkit, "WebKit's view", label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (automation_) webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Composited drawing without a GPU repaints the window layer by layer in
  // software for every caret blink; drawn straight, a blink is a small
  // rectangle (see gpu.cpp). A view driven by WebKitWebDriver keeps
  // compositing: the driver's screenshots of a view drawn straight never come.
  if (!gpu_ && !automation_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  connect_view_signals(view);
  return view;
}

// A view's first load starts its web process, which WebKit does before the
// call returns.
void GtkPlatform::load_first_page(WebKitWebView* view, const std::string& url, std::string_view label) {
  StallWatch::Piece loading(*stall_watch_, StallWatch::Work::toolkit, "WebKit's first page load", label);
  webkit_web_view_load_uri(view, url.c_str());
}

Status GtkPlatform::create_window(const WindowEntry& entry, ViewHandlers handlers) {
  return on_main([&]() -> Status {
    if (exit_requested_) return app_exiting();
    if (views_.contains(entry.label) || windows_.contains(entry.label)) return label_taken(entry.label);

    // The bridge: a handler with reply on this view's own content manager and
    // the page script that holds the token, top frame of our pages only.
    GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), fmt::format("script-message-with-reply-received::{}", kBridgeHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<GtkPlatform*>(self)->handle_bridge_message(message, reply);
                       return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler, nullptr);
    std::string allow = fmt::format("{}://*/*", kUiScheme);
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    UserScriptRef script(
        webkit_user_script_new(bridge_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());

    auto slot = std::make_unique<ViewSlot>();
    slot->label = entry.label;
    slot->window = entry.label;
    slot->handlers = std::move(handlers);
    slot->has_bridge = true;
    slot->view = new_view(content.get(), slot->handlers, entry.label);
    watch_file_drops(slot->view);

    StallWatch::Piece window_piece(*stall_watch_, StallWatch::Work::toolkit, "GTK's window", entry.label);
    auto window = std::make_unique<WindowSlot>();
    window->label = entry.label;
    window->platform = this;
    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    gtk_window_set_title(gtk_window, entry.title.c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(entry.width), static_cast<int>(entry.height));
    window->overlay = gtk_overlay_new();
    if (entry.min_width || entry.min_height)
      gtk_widget_set_size_request(window->overlay, static_cast<int>(entry.min_width.value_or(-1)),
                                  static_cast<int>(entry.min_height.value_or(-1)));
    gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(slot->view));
    gtk_container_add(GTK_CONTAINER(window->window), window->overlay);
    g_signal_connect(window->overlay, "get-child-position", G_CALLBACK(on_child_position), this);
    g_signal_connect(window->window, "configure-event", G_CALLBACK(on_configure), window.get());
    g_signal_connect(window->window, "notify::scale-factor", G_CALLBACK(on_scale_changed), window.get());
    g_signal_connect(window->window, "focus-in-event", G_CALLBACK(on_focus), window.get());
    g_signal_connect(window->window, "focus-out-event", G_CALLBACK(on_focus), window.get());
    // Closing the window is an ordinary exit request.
    g_signal_connect(window->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkPlatform*>(self)->request_exit(0);
                       return TRUE;
                     }),
                     this);

    load_first_page(slot->view, window_page_url(entry), entry.label);
    gtk_widget_show_all(window->window);
    window->scale = gtk_widget_get_scale_factor(window->window);
    gtk_window_get_size(gtk_window, &window->width, &window->height);
    views_.emplace(entry.label, std::move(slot));
    windows_.emplace(entry.label, std::move(window));
    return {};
  });
}

bool GtkPlatform::has_window(std::string_view label) {
  return on_main([&] { return windows_.contains(label); });
}

bool GtkPlatform::has_view(std::string_view label) {
  return on_main([&] { return views_.contains(label); });
}

Status GtkPlatform::add_child_view(std::string_view window_label, ChildView child, Rect bounds) {
  return on_main([&]() -> Status {
    WindowSlot* window = window_slot(window_label);
    if (!window) return window_not_found(window_label);
    if (views_.contains(child.label)) return label_taken(child.label);
    TRY_STATUS(check_child_url(child.url));

    // Its own content manager: no bridge; the initialization scripts run in
    // the top frame of every page it loads.
    GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    for (const std::string& source : child.init_scripts) {
      UserScriptRef script(
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), script.get());
    }
    auto slot = std::make_unique<ViewSlot>();
    slot->label = child.label;
    slot->window = window->label;
    slot->handlers = std::move(child.handlers);
    slot->child = true;
    slot->bounds = bounds;
    slot->view = new_view(content.get(), slot->handlers, child.label);
    WebKitWebView* view = slot->view;
    views_.emplace(child.label, std::move(slot));
    StallWatch::Piece showing(*stall_watch_, StallWatch::Work::toolkit, "GTK's showing", child.label);
    gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), GTK_WIDGET(view));
    load_first_page(view, child.url, child.label);
    gtk_widget_show(GTK_WIDGET(view));
    return {};
  });
}

Status GtkPlatform::set_view_bounds(std::string_view label, Rect bounds) {
  return on_main([&]() -> Status {
    ViewSlot* slot = view_slot(label);
    if (!slot) return view_not_found(label);
    TRY_STATUS(check_set_bounds(!slot->child, label));
    slot->bounds = bounds;
    gtk_widget_queue_resize(gtk_widget_get_parent(GTK_WIDGET(slot->view)));
    return {};
  });
}

Status GtkPlatform::show_view(std::string_view label) {
  return on_main([&]() -> Status {
    ViewSlot* slot = view_slot(label);
    if (!slot) return view_not_found(label);
    // WebKit tells the view's web process and may wait for its answer.
    StallWatch::Piece showing(*stall_watch_, StallWatch::Work::toolkit, "GTK's showing", label);
    gtk_widget_show(GTK_WIDGET(slot->view));
    return {};
  });
}

Status GtkPlatform::hide_view(std::string_view label) {
  return on_main([&]() -> Status {
    ViewSlot* slot = view_slot(label);
    if (!slot) return view_not_found(label);
    GtkWidget* hidden = GTK_WIDGET(slot->view);
    GtkWidget* toplevel = gtk_widget_get_toplevel(hidden);
    GtkWidget* focused = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    bool had_focus = focused && (focused == hidden || gtk_widget_is_ancestor(focused, hidden));
    StallWatch::Piece hiding(*stall_watch_, StallWatch::Work::toolkit, "GTK's hiding", label);
    gtk_widget_hide(hidden);
    // GTK leaves a window without keyboard focus when the focused view is
    // hidden, so keys typed next would go nowhere: the window's main view
    // takes it, and with it the page's own focused element.
    ViewSlot* window_main = view_slot(slot->window);
    if (had_focus && window_main && window_main != slot && !window_main->child) {
      gtk_widget_grab_focus(GTK_WIDGET(window_main->view));
    }
    return {};
  });
}

Status GtkPlatform::navigate(std::string_view label, std::string_view url) {
  return on_main([&]() -> Status {
    ViewSlot* slot = view_slot(label);
    if (!slot) return view_not_found(label);
    std::string target(url);
    if (!g_uri_is_valid(target.c_str(), G_URI_FLAGS_NONE, nullptr)) return fail(fmt::format("invalid URL: {}", url));
    TRY_STATUS(check_navigate(!slot->child, target));
    slot->gave_up = false;  // the program asks for a page: it is tried again
    webkit_web_view_load_uri(slot->view, target.c_str());
    return {};
  });
}

Status GtkPlatform::eval(std::string_view label, std::string_view script) {
  return on_main([&]() -> Status {
    ViewSlot* slot = view_slot(label);
    if (!slot) return view_not_found(label);
    webkit_web_view_evaluate_javascript(slot->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

Status GtkPlatform::focus_window(std::string_view label) {
  return on_main([&]() -> Status {
    WindowSlot* window = window_slot(label);
    if (!window) return window_not_found(label);
    gtk_window_present(GTK_WINDOW(window->window));
    return {};
  });
}

Result<double> GtkPlatform::scale_factor(std::string_view label) {
  return on_main([&]() -> Result<double> {
    WindowSlot* window = window_slot(label);
    if (!window) return window_not_found(label);
    return static_cast<double>(gtk_widget_get_scale_factor(window->window));
  });
}

Result<PhysicalSize> GtkPlatform::inner_size(std::string_view label) {
  return on_main([&]() -> Result<PhysicalSize> {
    WindowSlot* window = window_slot(label);
    if (!window) return window_not_found(label);
    int scale = gtk_widget_get_scale_factor(window->window);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window->window), &width, &height);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                        static_cast<std::uint32_t>(std::max(0, height * scale))};
  });
}

Status GtkPlatform::add_window_listener(std::string_view label, std::function<void(WindowEvent)> listener) {
  return on_main([&]() -> Status {
    WindowSlot* window = window_slot(label);
    if (!window) return window_not_found(label);
    window->listeners.push_back(std::move(listener));
    return {};
  });
}

Status GtkPlatform::set_geolocation_policy(std::string_view label, std::function<bool(const std::string&)> allow) {
  return on_main([&]() -> Status {
    ViewSlot* slot = view_slot(label);
    if (!slot) return view_not_found(label);
    slot->geolocation = std::move(allow);
    return {};
  });
}

// ---------------------------------------------------------------------------
// Events

namespace {

// A JSON text as a script literal: JSON is valid JavaScript, but for U+2028
// and U+2029 inside strings, which are written as escapes here.
std::string script_literal(std::string_view json_text) {
  std::string literal;
  literal.reserve(json_text.size());
  for (std::size_t at = 0; at < json_text.size(); ++at) {
    if (json_text.compare(at, 3, "\xE2\x80\xA8") == 0 || json_text.compare(at, 3, "\xE2\x80\xA9") == 0) {
      literal += json_text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      at += 2;
    } else {
      literal += json_text[at];
    }
  }
  return literal;
}

// An event's script has run: its reporter is let go, and its result tells
// which script context WebKit uses now.
struct EventRun {
  std::shared_ptr<GtkPlatform> platform;
  std::shared_ptr<void> reporter;
};

void event_ran(GObject* view, GAsyncResult* result, gpointer user_data) {
  auto run = take_callback_data<EventRun>(user_data);
  GErrorSlot error;
  GRef<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (value) run->platform->note_script_context(jsc_value_get_context(value.get()));
}

}  // namespace

void GtkPlatform::dispatch_event(ViewSlot& slot, std::string_view event, const std::string& payload_json,
                                 const std::shared_ptr<void>& reporter) {
  expect_main("dispatch_event");
  if (!slot.has_bridge) return;  // no page script, nobody can listen
  const char* uri = webkit_web_view_get_uri(slot.view);
  if (!uri || scheme_of(uri) != kUiScheme) return;
  // Name and payload become literals of the script; the payload must be one
  // JSON value, so no text can turn into code. Evaluating a script keeps one
  // copy of it, where a function call with arguments kept several per event.
  if (!json::accept(payload_json)) return;
  std::string script = "(() => { const deliver = window.__orvane_shell_deliver; if (deliver) deliver(" +
                       script_literal(dump_json(json(event))) + ", " + script_literal(payload_json) + "); })();";
  StallWatch::Piece sending(*stall_watch_, StallWatch::Work::toolkit, "WebKit's script call", slot.label);
  webkit_web_view_evaluate_javascript(
      slot.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, event_ran,
      give_callback_data(EventRun{shared_from_this(), reporter}));
}

Status GtkPlatform::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  emit_to_reported(label, event, std::move(payload_json), {});
  return {};
}

void GtkPlatform::emit_to_reported(std::string_view label, std::string_view event, std::string payload_json,
                                   std::function<void()> done) {
  auto reporter = done_reporter(std::move(done));
  run_on_main([self = shared_from_this(), label = std::string(label), event = std::string(event),
               payload = std::move(payload_json), reporter = std::move(reporter)] {
    for (auto& [view_label, slot] : self->views_)
      if (view_label == label || slot->window == label) self->dispatch_event(*slot, event, payload, reporter);
  });
}

Status GtkPlatform::emit_kept(std::string_view label, std::string_view event, std::string payload_json) {
  run_on_main([self = shared_from_this(), label = std::string(label), event = std::string(event),
               payload = std::move(payload_json)] {
    for (auto& [view_label, slot] : self->views_) {
      if (view_label != label && slot->window != label) continue;
      if (!slot->has_bridge) continue;
      auto listening = slot->listening.find(event);
      if (listening != slot->listening.end() && listening->second > 0)
        self->dispatch_event(*slot, event, payload);
      else
        slot->kept[event] = payload;
    }
  });
  return {};
}

void GtkPlatform::note_listener(const std::string& event, bool listening) {
  expect_main("note_listener");
  ViewSlot* slot = view_slot(kMainWindow);
  if (!slot) return;
  int& count = slot->listening[event];
  count = listening ? count + 1 : std::max(0, count - 1);
  if (!listening) return;
  auto kept = slot->kept.find(event);
  if (kept == slot->kept.end()) return;
  std::string payload = std::move(kept->second);
  slot->kept.erase(kept);
  // After the answer to the listen call, which the page awaits.
  run_on_main([self = shared_from_this(), event, payload = std::move(payload)] {
    if (ViewSlot* main = self->view_slot(kMainWindow)) self->dispatch_event(*main, event, payload);
  });
}

void GtkPlatform::emit_all(std::string_view event, std::string payload_json) {
  run_on_main([self = shared_from_this(), event = std::string(event), payload = std::move(payload_json)] {
    auto reporter = done_reporter({});
    for (auto& [label, slot] : self->views_) self->dispatch_event(*slot, event, payload, reporter);
  });
}

}  // namespace orvane::shell::gtk

namespace orvane::shell {

std::shared_ptr<Platform> make_platform_shell() { return std::make_shared<gtk::GtkPlatform>(); }

}  // namespace orvane::shell
