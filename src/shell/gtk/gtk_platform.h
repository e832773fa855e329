// The WebKitGTK 4.1 / GTK 3 platform: windows, web views, the embedded-files
// scheme, the command bridge, events, downloads and the four add-ons. Only
// files under shell/gtk/ include this header; the rest of the program sees
// `shell::Platform`.
//
// Threads: every GTK and WebKit object is touched on the main thread only.
// Platform operations called from another thread are carried out there
// (`on_main`), and the caller waits for the answer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/command_rows.h"
#include "shell/gtk/glib_owners.h"
#include "shell/gtk/resources.h"
#include "shell/seam.h"
#include "shell/shell.h"
#include "shell/stall_watch.h"
#include "util/process.h"

namespace orvane::shell::gtk {

// The script-message handler of the bridge, on `main`'s content manager only.
// Labels, our scheme and the seam's rules and texts are shell/seam.h's.
inline constexpr const char* kBridgeHandler = "orvane";

// The page script of the bridge for `token` (shell/gtk/bridge.cpp).
std::string bridge_script(const std::string& token);

class GtkPlatform;
// The embedded-files scheme (shell/gtk/embedded_scheme.cpp).
void serve_embedded(GtkPlatform& platform, WebKitURISchemeRequest* request);
// Downloads of every view of the context (shell/gtk/downloads.cpp).
void watch_downloads(GtkPlatform& platform, WebKitWebContext* context);
// Test automation through WebKitWebDriver (shell/gtk/automation.cpp).
void allow_automation(GtkPlatform& platform, WebKitWebContext* context);
// Whether a GPU draws the web views; without one they draw without
// compositing (shell/gtk/gpu.cpp).
bool gpu_draws();

// Whether the web engine's sandbox can start its processes here
// (shell/gtk/web_sandbox.cpp), found by starting bwrap as the engine would:
// waits for it (at most 10 s), so never on the main thread. Error: why not.
Status web_sandbox_answer();

class GtkPlatform final : public Platform, public std::enable_shared_from_this<GtkPlatform> {
 public:
  struct ViewSlot {
    std::string label;
    std::string window;
    WebKitWebView* view = nullptr;  // owned by the widget tree
    ViewHandlers handlers;
    std::function<bool(const std::string&)> geolocation;
    bool child = false;
    Rect bounds;
    bool has_bridge = false;
    // Set by a failed load, cleared when the next one starts.
    bool load_failed = false;
    // When its web process ended lately, oldest first (reload_after_process_end).
    std::vector<std::chrono::steady_clock::time_point> process_ends;
    // It gave up and shows why: a later end of its process (the notice's
    // own, or one that cannot start) starts no other until a link of the
    // notice or the program loads a page again.
    bool gave_up = false;
    // The developer tools: asked to open and not closed since; the closed
    // signal of the view's inspector is connected once.
    bool inspector_open = false;
    bool inspector_watched = false;
    // The page's listeners by event name (counted: a page may listen twice),
    // forgotten when a new page starts loading; and the latest payload of
    // each kept event that no listener has taken yet.
    std::map<std::string, int, std::less<>> listening;
    std::map<std::string, std::string, std::less<>> kept;
  };
  struct WindowSlot {
    std::string label;
    GtkWidget* window = nullptr;   // owned by GTK (top-level)
    GtkWidget* overlay = nullptr;
    std::vector<std::function<void(WindowEvent)>> listeners;
    GtkPlatform* platform = nullptr;  // its maker, which outlives it
    int width = 0, height = 0, x = 0, y = 0, scale = 1;
  };

  // ---- Platform
  Result<Prepared> prepare(Launch launch) override;
  int run(std::function<void(RunEvent)> on_event) override;
  void request_exit(int status) override;
  void run_on_main(std::function<void()> work,
                   std::source_location origin = std::source_location::current()) override;
  std::thread::id main_thread() override { return main_thread_.load(); }
  Status create_window(const WindowEntry& entry, ViewHandlers handlers) override;
  bool has_window(std::string_view label) override;
  bool has_view(std::string_view label) override;
  Status add_child_view(std::string_view window, ChildView view, Rect bounds) override;
  Status set_view_bounds(std::string_view label, Rect bounds) override;
  Status show_view(std::string_view label) override;
  Status hide_view(std::string_view label) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status eval(std::string_view label, std::string_view script) override;
  Status focus_window(std::string_view label) override;
  Result<double> scale_factor(std::string_view window) override;
  Result<PhysicalSize> inner_size(std::string_view window) override;
  Status add_window_listener(std::string_view window, std::function<void(WindowEvent)> listener) override;
  Status set_geolocation_policy(std::string_view label,
                                std::function<bool(const std::string&)> allow) override;
  Status emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  void emit_to_reported(std::string_view label, std::string_view event, std::string payload_json,
                        std::function<void()> done) override;
  void emit_all(std::string_view event, std::string payload_json) override;
  Status emit_kept(std::string_view label, std::string_view event, std::string payload_json) override;
  // The page of `main` started (or stopped) listening for `event`: a kept
  // payload for it is delivered now. Main thread only.
  void note_listener(const std::string& event, bool listening);
  Result<std::vector<std::string>> start_links() override;
  void on_open_urls(std::function<void(const std::string&)> listener) override;
  Status open_with_system(std::string_view target) override;
  void pick_files(FileDialog dialog, std::function<void(std::vector<std::string>)> done) override;
  Status install_update(const UpdateRecord& update, const std::string& bytes) override;
  // The exit of request_exit, then the program file replaces this process
  // (see run).
  void restart() override;
  void cookies(std::string_view label, std::string_view url,
               std::function<void(Result<std::vector<Cookie>>)> done) override;

  // ---- used by the signal handlers of shell/gtk/*.cpp (main thread only:
  // each checks it, see util/main_thread.h)
  ViewSlot* slot_of(WebKitWebView* view);
  ViewSlot* view_slot(std::string_view label);
  WindowSlot* window_slot(std::string_view label);
  WebKitWebView* main_view();
  const AppContext& context() const override { return launch_.context; }
  bool automation() const { return automation_; }
  // The program is on its way out: a view's ending process is let go.
  bool exiting() const { return exit_requested_; }
  const std::string& token() const { return token_; }
  // A message from `main`'s bridge (shell/gtk/bridge.cpp).
  void handle_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply);
  // WebKit's shared script context, as handed out with a bridge message or
  // a script's result (note it), while WebKit surely still uses it; null
  // once it may have let it go (shell/gtk/bridge.cpp).
  void note_script_context(JSCContext* context);
  JSCContext* script_context();
  // The windows and views by label, for the shell commands that list them.
  const std::map<std::string, std::unique_ptr<WindowSlot>, std::less<>>& windows() const { return windows_; }
  const std::map<std::string, std::unique_ptr<ViewSlot>, std::less<>>& views() const { return views_; }
  // The data folder, where trays keep their icons by default.
  const std::string& data_dir() const { return data_dir_; }
  // A folder "plugin:path|resolve_directory" names (shell/gtk/directories.cpp).
  // Errors: "unknown directory \"{name}\"", "no {name} folder is set on this desktop".
  Result<std::filesystem::path> base_directory(std::string_view directory) const;
  // The page's application-wide listeners by id ("plugin:app|register_listener").
  struct AppListeners {
    static constexpr std::size_t kMost = 1'000;
    std::map<std::uint32_t, std::string> by_id;
    std::uint32_t next = 1;
  };
  AppListeners& app_listeners() { return app_listeners_; }
  // A new (floating) GTK menu drawn from the page's kept menu `rid`, or null
  // when `rid` is not a menu (shell/gtk/menu_commands.cpp).
  GtkWidget* menu_widget(std::uint32_t rid);
  // The objects the page made through the shell (shell/gtk/resources.h).
  Resources& resources() { return resources_; }
  // Sends one event to one view's page (main thread); `reporter` is held
  // until the page has run it.
  void dispatch_event(ViewSlot& slot, std::string_view event, const std::string& payload_json,
                      const std::shared_ptr<void>& reporter = nullptr);
  void deliver_links(const std::string& urls_json);
  // The drag-and-drop signals of a view with a bridge (shell/gtk/drag_drop.cpp).
  void watch_file_drops(WebKitWebView* view);

  // The watch of the main thread's work (ORVANE_STALL_MS).
  StallWatch& stall_watch() { return *stall_watch_; }
  // A turn of the event loop: from its waking until it is about to wait again.
  void begin_loop_turn();
  void end_loop_turn();

  // Ends the program when the caller is not the main thread.
  void expect_main(std::string_view where) const;

  // Runs `work` on the main thread and answers its result; at once when the
  // caller is the main thread.
  template <typename F>
  auto on_main(F work) -> decltype(work()) {
    if (std::this_thread::get_id() == main_thread_) return work();
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto answer = task->get_future();
    run_on_main([task] { (*task)(); });
    return answer.get();
  }

 private:
  WebKitWebView* new_view(WebKitUserContentManager* content, ViewHandlers& handlers, std::string_view label);
  void load_first_page(WebKitWebView* view, const std::string& url, std::string_view label);
  void connect_view_signals(WebKitWebView* view);
  Status setup_context();
  // bwrap's trial for the web pages' sandbox, on the blocking pool; its
  // answer comes back to web_sandbox_answered.
  void start_web_sandbox_trial();
  void web_sandbox_answered(const Status& answer);
  Prepared start_instance_listener();
  // Withdraws the single-instance socket as the end begins (a launch then
  // starts itself) and closes its listener.
  void stop_instance_listener();
  void finish_exit();
  // Hands a run event to the application's handler, watched.
  void report(RunEvent event);
  void exec_program();

  // Shared with the work queued for the main thread, which a platform let
  // go may leave behind.
  std::shared_ptr<StallWatch> stall_watch_ = std::make_shared<StallWatch>();
  const StallWatch::Clock::time_point made_at_ = StallWatch::Clock::now();
  std::optional<StallWatch::Piece> loop_turn_;
  Launch launch_;
  std::atomic<std::thread::id> main_thread_{};
  bool automation_ = false;
  bool gpu_ = true;
  std::string token_;
  std::string data_dir_;
  WebKitWebContext* web_context_ = nullptr;  // lives for the whole process
  std::map<std::string, std::unique_ptr<WindowSlot>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<ViewSlot>, std::less<>> views_;
  std::function<void(RunEvent)> on_event_;
  bool exit_requested_ = false;
  bool restart_requested_ = false;
  // The program's file as it was started: updates replace it, and a restart
  // runs it again (/proc/self/exe names a replaced file "… (deleted)").
  std::filesystem::path program_file_;
  int exit_status_ = 0;
  bool deep_links_ = false;
  std::vector<std::string> start_links_;
  std::vector<std::function<void(const std::string&)>> link_listeners_;
  std::vector<std::string> early_links_;  // arrived before a listener was registered
  GSocketService* instance_service_ = nullptr;
  std::string instance_socket_;
  Resources resources_;
  AppListeners app_listeners_;
  // Every granted shell command's answer, gathered when prepared.
  Answers answers_;
  // The script context WebKit handed out last, and when (note_script_context).
  GRef<JSCContext> script_context_;
  std::chrono::steady_clock::time_point script_context_at_{};
};

}  // namespace orvane::shell::gtk
