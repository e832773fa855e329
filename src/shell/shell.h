// The platform layer as the rest of the program sees it: an application
// builder with add-ons, a registry of state objects by type and the hooks, and
// a handle `App` through which windows, web views, events and the add-ons
// (deep links, opener, file dialog, updater) are reached. No GTK or WebKit type
// appears here; the WebKitGTK layer (shell/gtk/) and the headless double
// (shell/headless.h) implement `Platform`.
//
// Threads: every `App` operation may be called from any thread. An operation
// that answers something blocks until the main thread has carried it out (at
// once when the caller is the main thread). Handlers given to the platform
// (page load, navigation, downloads, new windows, window events, run events,
// the set-up hook and synchronous commands) are called on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane::shell {

// ---------------------------------------------------------------------------
// Records

// Logical points of a window's content area.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One window entry of the generated configuration.
struct WindowEntry {
  std::string label;               // "main"
  std::string url;                 // page of the embedded UI, "index.html"
  std::string title;               // "Orvane"
  double width = 800;              // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;  // minimum inner size, logical pixels
  std::optional<double> min_height;
  bool create_at_start = true;     // false: the set-up hook builds it
  bool light_appearance = false;   // keep a light theme whatever the system says
};

// One embedded UI file, ready to serve.
struct Asset {
  std::string mime;       // "text/html", "text/javascript", ...
  std::shared_ptr<const std::string> body;  // decompressed bytes, held until they are sent
};

// Who makes a command call through the bridge.
struct CallSite {
  std::string window;   // label of the calling page's window
  std::string webview;  // label of the calling web view
  bool local = false;   // the page came from the embedded UI files
  std::string url;      // the calling page's address
};

// The generated application context: everything the platform needs to know
// about the application, fixed at build time (made by `run::inner`).
struct AppContext {
  std::string product_name;               // "Orvane"
  std::string version;                    // "0.2.15"
  std::string identifier;                 // "com.orvane.build"
  std::vector<WindowEntry> windows;
  std::vector<std::string> deep_link_schemes;  // {"orvane"}
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;              // base64 of a minisign public-key file
  // Embedded UI file by absolute path ("/index.html"), or nothing.
  std::function<std::optional<Asset>(std::string_view path)> asset;
  // The per-window command permissions: may `site` call `command` (an
  // application command or "plugin:…|…")? The error text is the rejection
  // the page sees. The platform asks it for every call before anything runs.
  std::function<Status(const CallSite& site, std::string_view command)> permit;
};

// The self-updater add-on's record of an offered update.
struct UpdateRecord {
  std::string version;          // the version the manifest announced
  std::string current_version;
  std::string download_url;
  std::string signature;        // minisign signature text, base64
  std::string date;             // may be empty
  std::string notes;            // may be empty
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

enum class AddOn { deep_link, opener, dialog, updater };

// The add-on's registered name: "deep-link", "opener", "dialog", "updater".
std::string_view add_on_name(AddOn add_on);

// How a platform's preparation ended.
enum class Prepared {
  ready,        // the application is built; its loop may run
  handed_over,  // another running instance took over this launch
};

enum class RunEvent {
  ready,           // the event loop runs; the set-up hook comes right after
  exit_requested,  // the application is asked to exit (never prevented)
  exit,            // the event loop is ending; the process ends right after
};

// A load that failed (no response: refused, unknown host, cancelled) ends in
// `failed`, never in `finished`.
enum class PageLoad { started, finished, failed };

enum class WindowEvent { resized, scale_factor_changed, focus_changed, moved, other };

struct Navigation {
  std::string url;
  bool user_gesture = false;  // started by a click or key press of the user
  bool main_frame = true;
};

struct Download {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  std::string url;                        // the download's full URL
  std::string destination;                // requested: the proposed path
  std::optional<std::string> final_path;  // finished: when the view tells one
  bool success = false;                   // finished
};

// Handlers of one web view; an empty function means "none" (navigations are
// then allowed, downloads go ahead, new windows are denied).
struct ViewHandlers {
  std::function<void(PageLoad, const std::string& url)> on_page_load;
  // Answers whether the navigation may go ahead.
  std::function<bool(const Navigation&)> on_navigation;
  // Answers whether a requested download may go ahead.
  std::function<bool(const Download&)> on_download;
  // A page asked for a new window; the platform never makes one.
  std::function<void(const std::string& url)> on_new_window;
};

// A child web view that shows an external address.
struct ChildView {
  std::string label;                      // "web"
  std::string url;
  std::vector<std::string> init_scripts;  // at document start, main frame only
  ViewHandlers handlers;
};

struct FileDialog {
  std::string title;             // "가져올 파일 선택"
  std::string window = "main";   // the dialog's parent window
  bool multiple = true;
};

// Answer to one command call, sent once, from any thread: the answer as JSON
// text, or the error text with which the page's call is rejected.
using Reply = std::function<void(Result<std::string> answer)>;

// One command call of a page, as the bridge delivers it.
struct Invocation {
  std::string command;
  json args;   // the call's one JSON object
  CallSite site;
  Reply reply;
};

// ---------------------------------------------------------------------------
// The platform interface (implemented by the GTK layer and the headless double)

class Platform {
 public:
  virtual ~Platform() = default;

  // What the platform needs before it runs: the context, the add-ons in their
  // order, the process arguments as bytes (the deep-link add-on takes the
  // links it was started with from them, skipping items that are not valid
  // UTF-8), the command handler (answers false for an unknown name, and
  // then leaves `reply` untouched) and the program's data folder (the web
  // views keep their storage under it).
  struct Launch {
    AppContext context;
    std::vector<AddOn> add_ons;
    std::vector<std::string> arguments;
    std::function<bool(Invocation&)> command_handler;
    std::filesystem::path data_folder;
  };
  // Builds the application; the error is the shell's own text. Answers
  // handed_over when another running instance took this launch's links:
  // the launch is then over, nothing is built and the loop must not run.
  virtual Result<Prepared> prepare(Launch launch) = 0;
  // Runs the event loop on the calling thread until the application exits;
  // reports `ready` once when the loop runs, then `exit_requested` and `exit`
  // for the quit; answers the exit status.
  virtual int run(std::function<void(RunEvent)> on_event) = 0;
  // Asks the application to exit with `status` (as closing `main` does):
  // `exit_requested`, then `exit`, then `run` answers `status`. Any thread
  // may call it, also from inside a run event.
  virtual void request_exit(int status) = 0;
  virtual void run_on_main(std::function<void()> work) = 0;
  // The thread that runs (or will run) the event loop. Work that waits for
  // an answer of the main thread must never wait on it.
  virtual std::thread::id main_thread() = 0;

  // Windows and web views. A window's own web view carries its label.
  virtual Status create_window(const WindowEntry& entry, ViewHandlers handlers) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual bool has_view(std::string_view label) = 0;
  virtual Status add_child_view(std::string_view window, ChildView view, Rect bounds) = 0;
  virtual Status set_view_bounds(std::string_view label, Rect bounds) = 0;
  virtual Status show_view(std::string_view label) = 0;
  virtual Status hide_view(std::string_view label) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  virtual Status eval(std::string_view label, std::string_view script) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view window) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view window) = 0;
  virtual Status add_window_listener(std::string_view window,
                                     std::function<void(WindowEvent)> listener) = 0;
  // Grants location requests of the view's pages for which `allow` answers
  // true (given the page's address); refuses the others.
  virtual Status set_geolocation_policy(std::string_view label,
                                        std::function<bool(const std::string& page_url)> allow) = 0;

  // Events to the pages that subscribed: to the views of one label, or to all.
  virtual Status emit_to(std::string_view label, std::string_view event,
                         std::string payload_json) = 0;
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  // As emit_to, for a state the page must not miss: while a view of `label`
  // has a page that does not listen for `event` yet (it is still loading),
  // the latest payload is kept and delivered once the page listens for it.
  virtual Status emit_kept(std::string_view label, std::string_view event, std::string payload_json) = 0;

  // emit_to, then `done`, once and on any thread, when the pages have run the
  // event's handlers; at once when no page can run them or the delivery
  // failed. Lets a producer keep pace with the page.
  virtual void emit_to_reported(std::string_view label, std::string_view event, std::string payload_json,
                                std::function<void()> done) {
    (void)emit_to(label, event, std::move(payload_json));
    done();
  }

  // Deep links: the links the program was started with; later links arrive
  // as the JSON text of an array of URL texts.
  virtual Result<std::vector<std::string>> start_links() = 0;
  virtual void on_open_urls(std::function<void(const std::string& urls_json)> listener) = 0;
  // Opener: a URL or a folder with the system's default handler.
  virtual Status open_with_system(std::string_view target) = 0;
  // File dialog: `done` gets the chosen paths (empty when cancelled), once,
  // on any thread.
  virtual void pick_files(FileDialog dialog,
                          std::function<void(std::vector<std::string> paths)> done) = 0;
  // Updater: installs a downloaded, verified package in place of the
  // program's files.
  virtual Status install_update(const UpdateRecord& update, const std::string& bytes) = 0;
  // Ends the application as an exit request does, then starts the installed
  // program file in its place with the original arguments. Returns at once;
  // the headless double records the request.
  virtual void restart() = 0;
  // The context given to `prepare` (empty before it).
  virtual const AppContext& context() const = 0;
  // The cookies the view's cookie store would send to `url`; `done` is
  // called once, on any thread.
  virtual void cookies(std::string_view label, std::string_view url,
                       std::function<void(Result<std::vector<Cookie>>)> done) = 0;
};

// The links among the process arguments (the program's path excluded): the
// arguments that are valid UTF-8 and begin with one of `schemes` followed by
// ":" (the scheme compared without regard to ASCII case), in their order.
// The deep-link add-on's start links; other arguments are none of its business.
std::vector<std::string> links_in_arguments(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& schemes);

// The real platform of this build (the WebKitGTK layer defines it). Only the
// program calls it; tests and orvane-cmd use the headless double.
std::shared_ptr<Platform> make_platform_shell();

// ---------------------------------------------------------------------------
// State objects by type

class StateRegistry {
 public:
  // Registers `state` under its type; a second registration of a type is
  // refused (answers false) and keeps the first.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [at, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) order_.emplace_back(typeid(T));
    return inserted;
  }

  // The state registered under T, or nullptr.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto at = states_.find(std::type_index(typeid(T)));
    if (at == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(at->second);
  }

  // The registered types in the order of registration.
  std::vector<std::type_index> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

// ---------------------------------------------------------------------------
// The application handle

class App {
 public:
  App(std::shared_ptr<Platform> platform, std::shared_ptr<StateRegistry> states)
      : platform_(std::move(platform)), states_(std::move(states)) {}

  template <typename T>
  std::shared_ptr<T> state() const { return states_->get<T>(); }
  // The registered state types in the order of registration.
  std::vector<std::type_index> state_order() const { return states_->order(); }

  Platform& platform() const { return *platform_; }

  void run_on_main(std::function<void()> work) const { platform_->run_on_main(std::move(work)); }
  // Whether the calling thread is the platform's main thread.
  bool on_main_thread() const { return platform_->main_thread() == std::this_thread::get_id(); }
  void exit(int status) const { platform_->request_exit(status); }

  Status create_window(const WindowEntry& entry, ViewHandlers handlers) const {
    return platform_->create_window(entry, std::move(handlers));
  }
  bool has_window(std::string_view label) const { return platform_->has_window(label); }
  bool has_view(std::string_view label) const { return platform_->has_view(label); }
  Status add_child_view(std::string_view window, ChildView view, Rect bounds) const {
    return platform_->add_child_view(window, std::move(view), bounds);
  }
  Status set_view_bounds(std::string_view label, Rect bounds) const {
    return platform_->set_view_bounds(label, bounds);
  }
  Status show_view(std::string_view label) const { return platform_->show_view(label); }
  Status hide_view(std::string_view label) const { return platform_->hide_view(label); }
  Status navigate(std::string_view label, std::string_view url) const {
    return platform_->navigate(label, url);
  }
  Status eval(std::string_view label, std::string_view script) const {
    return platform_->eval(label, script);
  }
  Status focus_window(std::string_view label) const { return platform_->focus_window(label); }
  Result<double> scale_factor(std::string_view window) const { return platform_->scale_factor(window); }
  Result<PhysicalSize> inner_size(std::string_view window) const { return platform_->inner_size(window); }
  Status add_window_listener(std::string_view window, std::function<void(WindowEvent)> listener) const {
    return platform_->add_window_listener(window, std::move(listener));
  }
  Status set_geolocation_policy(std::string_view label,
                                std::function<bool(const std::string&)> allow) const {
    return platform_->set_geolocation_policy(label, std::move(allow));
  }

  // Events: `emit` goes to the window `main`, `emit_all` to every web view.
  // The payload is a `json` or an `ordered_json` (kept in its key order).
  template <typename Json>
  Status emit(std::string_view event, const Json& payload) const {
    return platform_->emit_to("main", event, dump_json(payload));
  }
  // `emit` whose latest payload waits for a page that is not listening yet.
  template <typename Json>
  Status emit_kept(std::string_view event, const Json& payload) const {
    return platform_->emit_kept("main", event, dump_json(payload));
  }
  template <typename Json>
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) const {
    return platform_->emit_to(label, event, dump_json(payload));
  }
  // emit, and `done` once the page has run it (Platform::emit_to_reported).
  template <typename Json>
  void emit_reported(std::string_view event, const Json& payload, std::function<void()> done) const {
    platform_->emit_to_reported("main", event, dump_json(payload), std::move(done));
  }
  template <typename Json>
  void emit_all(std::string_view event, const Json& payload) const {
    platform_->emit_all(event, dump_json(payload));
  }

  Result<std::vector<std::string>> start_links() const { return platform_->start_links(); }
  void on_open_urls(std::function<void(const std::string&)> listener) const {
    platform_->on_open_urls(std::move(listener));
  }
  Status open_with_system(std::string_view target) const { return platform_->open_with_system(target); }
  void pick_files(FileDialog dialog, std::function<void(std::vector<std::string>)> done) const {
    platform_->pick_files(std::move(dialog), std::move(done));
  }
  Status install_update(const UpdateRecord& update, const std::string& bytes) const {
    return platform_->install_update(update, bytes);
  }
  void cookies(std::string_view label, std::string_view url,
               std::function<void(Result<std::vector<Cookie>>)> done) const {
    platform_->cookies(label, url, std::move(done));
  }

  // A hold on this application that does not keep its platform alive.
  class Weak {
   public:
    // The application while its platform lives.
    std::optional<App> lock() const {
      auto platform = platform_.lock();
      if (!platform) return std::nullopt;
      return App(std::move(platform), states_);
    }

   private:
    friend class App;
    Weak(std::weak_ptr<Platform> platform, std::shared_ptr<StateRegistry> states)
        : platform_(std::move(platform)), states_(std::move(states)) {}
    std::weak_ptr<Platform> platform_;
    std::shared_ptr<StateRegistry> states_;
  };
  // For handlers the platform itself keeps: holding the App there would make
  // a cycle that keeps the platform, its views and every state alive.
  Weak weak() const { return Weak(platform_, states_); }

 private:
  std::shared_ptr<Platform> platform_;
  std::shared_ptr<StateRegistry> states_;
};

// ---------------------------------------------------------------------------
// Building and running

using SetupHook = std::function<Status(App app)>;
using CommandHandler = std::function<bool(App app, Invocation& call)>;
using RunEventHook = std::function<void(App app, RunEvent event)>;

class Application {
 public:
  Application(App app, std::shared_ptr<Platform> platform, SetupHook setup,
              std::vector<WindowEntry> start_windows, Prepared prepared = Prepared::ready)
      : app_(std::move(app)),
        platform_(std::move(platform)),
        setup_(std::move(setup)),
        start_windows_(std::move(start_windows)),
        prepared_(prepared) {}

  const App& handle() const { return app_; }

  // Runs the event loop on the calling thread until the application exits
  // and answers the exit status. On `ready` the windows of the context that
  // are marked to be made at start are made, then the set-up hook runs; when
  // it fails, "Failed to setup app: " and its error go to standard error and
  // the program ends with status 101 (no further run event is reported).
  // A launch another instance took over runs nothing and answers 0.
  int run(RunEventHook on_event);

 private:
  App app_;
  std::shared_ptr<Platform> platform_;
  SetupHook setup_;
  std::vector<WindowEntry> start_windows_;
  Prepared prepared_;
};

class AppBuilder {
 public:
  AppBuilder(std::shared_ptr<Platform> platform, std::vector<std::string> arguments);

  AppBuilder& add_on(AddOn add_on);
  // Registers a state object under its type (see StateRegistry::manage).
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    states_->manage<T>(std::move(state));
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);
  // The data folder handed to the platform at start (Launch::data_folder).
  AppBuilder& data_folder(std::filesystem::path folder);

  // The error is the platform's own text.
  Result<Application> build(AppContext context);

  // For inspection by tests.
  const std::vector<AddOn>& add_ons() const { return add_ons_; }
  const StateRegistry& states() const { return *states_; }

 private:
  std::shared_ptr<Platform> platform_;
  std::vector<std::string> arguments_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<AddOn> add_ons_;
  SetupHook setup_;
  CommandHandler handler_;
  std::filesystem::path data_folder_;
};

}  // namespace orvane::shell
