// The headless platform: a `Platform` without any window system, used by the
// tests and by the command harness. It records what the program asks of the
// platform (windows, views, navigations, events, opened addresses, installs),
// answers the add-ons as a test scripts them, and lets a test fire what a
// real platform would deliver (page loads, navigations, downloads, links,
// window events, exit requests, command calls).
//
// Handlers fired with `fire_*` run on the calling thread. `run` processes the
// work given to `run_on_main` on the thread that runs it; while no loop runs,
// `run_on_main` runs the work at once on the calling thread. The stall watch
// measures the start-up (from the platform's making until it is prepared),
// each command handler's call in `invoke`, each run event and each piece of
// run-on-main work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

#include "shell/shell.h"
#include "shell/stall_watch.h"

namespace orvane::shell {

class HeadlessPlatform : public Platform {
 public:
  // The thread that makes the platform stands for the main thread until a
  // loop runs; then the thread that runs it does.
  // `made_at` begins the start-up's turn of the stall watch.
  explicit HeadlessPlatform(StallWatch::Clock::time_point made_at = StallWatch::Clock::now());

  struct View {
    std::string label;
    std::string window;  // the window it lies in (its own label for a window's view)
    std::string url;
    Rect bounds;
    bool visible = true;
    std::vector<std::string> init_scripts;
  };
  struct Emitted {
    std::string target;  // a label, or "*" for every web view
    std::string event;
    std::string payload;  // JSON text
  };

  // ---- scripting
  void fail_prepare(std::string error);
  // Requests exit with `status` right after the ready event (and the set-up hook).
  void exit_when_ready(int status);
  // By default the start links are those among the launch's arguments
  // (links_in_arguments with the context's schemes).
  void set_start_links(Result<std::vector<std::string>> links);
  void set_opener_answer(Status answer);
  void set_dialog_answer(std::vector<std::string> paths);
  void set_install_answer(Status answer);
  // Installs then run the launch's installer with `target` as the program
  // file (its folder stands for the program's folder) and answer its result,
  // besides being recorded; without a target they answer set_install_answer's.
  void set_install_target(std::filesystem::path target);
  // Called, on the calling thread, for every restart request.
  void on_restart(std::function<void()> observer);
  // Called, on the installing thread, at every install, before its answer.
  void on_install(std::function<void()> observer);
  void set_cookies(Result<std::vector<Cookie>> cookies);
  void set_window_metrics(double scale_factor, std::optional<PhysicalSize> inner_size);
  // Called for every emitted event, on the emitting thread.
  void on_emit(std::function<void(const Emitted&)> observer);
  // The watch of this platform's main-thread work (ORVANE_STALL_MS).
  StallWatch& stall_watch() { return stall_watch_; }

  // ---- inspection
  bool prepared() const;
  std::optional<Launch> launch() const;
  std::vector<RunEvent> run_events() const;
  std::vector<WindowEntry> windows() const;
  std::optional<View> view(std::string_view label) const;
  std::vector<std::pair<std::string, std::string>> navigations() const;  // label, url
  std::vector<std::pair<std::string, std::string>> evals() const;        // label, script
  std::vector<Emitted> events() const;
  std::vector<std::string> opened() const;
  std::vector<FileDialog> dialogs() const;
  std::vector<std::pair<UpdateRecord, std::string>> installs() const;
  int restarts() const;
  int focus_requests(std::string_view window) const;

  // ---- firing
  void fire_page_load(std::string_view label, PageLoad kind, const std::string& url);
  // Answers whether the view lets the navigation go ahead.
  bool fire_navigation(std::string_view label, const Navigation& navigation);
  bool fire_download(std::string_view label, const Download& download);
  void fire_new_window(std::string_view label, const std::string& url);
  void fire_window_event(std::string_view window, WindowEvent event);
  void deliver_links(const std::string& urls_json);
  // The view's geolocation decision for a page; false when no policy is set.
  bool geolocation_allowed(std::string_view label, const std::string& page_url);
  // A command call as the bridge makes it: the permission check, then the
  // command handler; waits for the answer. Unknown names answer
  // "command {name} not found".
  Result<std::string> invoke(const std::string& command, json args,
                             CallSite site = {"main", "main", true, "orvane-ui://localhost/"});

  // ---- Platform
  Result<Prepared> prepare(Launch launch) override;
  int run(std::function<void(RunEvent)> on_event) override;
  void request_exit(int status) override;
  void run_on_main(std::function<void()> work,
                   std::source_location origin = std::source_location::current()) override;
  std::thread::id main_thread() override;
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
  void emit_all(std::string_view event, std::string payload_json) override;
  // Recorded as emit_to: the headless pages always listen.
  Status emit_kept(std::string_view label, std::string_view event, std::string payload_json) override;
  Result<std::vector<std::string>> start_links() override;
  void on_open_urls(std::function<void(const std::string&)> listener) override;
  Status open_with_system(std::string_view target) override;
  void pick_files(FileDialog dialog, std::function<void(std::vector<std::string>)> done) override;
  Status install_update(const UpdateRecord& update, const std::string& bytes) override;
  // Recorded, then the observer of on_restart runs.
  void restart() override;
  const AppContext& context() const override;
  void cookies(std::string_view label, std::string_view url,
               std::function<void(Result<std::vector<Cookie>>)> done) override;

 private:
  struct ViewEntry {
    View view;
    ViewHandlers handlers;
    std::function<bool(const std::string&)> geolocation;
  };
  static bool is_window_view(const ViewEntry& entry);
  void record_event(Emitted emitted);
  ViewEntry* find_view(std::string_view label);  // mutex_ held

  StallWatch stall_watch_;
  const StallWatch::Clock::time_point made_at_;
  std::atomic<std::thread::id> main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Launch and loop
  std::optional<std::string> prepare_error_;
  std::optional<Launch> launch_;
  std::optional<int> exit_when_ready_;
  bool running_ = false;
  std::optional<int> exit_status_;
  struct Queued {
    std::function<void()> work;
    std::source_location origin;
  };
  std::deque<Queued> queue_;
  std::vector<RunEvent> run_events_;
  // Windows and views
  std::vector<WindowEntry> windows_;
  std::map<std::string, ViewEntry, std::less<>> views_;
  std::map<std::string, std::vector<std::function<void(WindowEvent)>>, std::less<>> window_listeners_;
  std::map<std::string, int, std::less<>> focus_requests_;
  double scale_factor_ = 1.0;
  std::optional<PhysicalSize> inner_size_;
  std::vector<std::pair<std::string, std::string>> navigations_;
  std::vector<std::pair<std::string, std::string>> evals_;
  // Events
  std::vector<Emitted> events_;
  std::function<void(const Emitted&)> observer_;
  // Add-ons
  std::optional<Result<std::vector<std::string>>> start_links_;
  std::vector<std::function<void(const std::string&)>> link_listeners_;
  Status opener_answer_;
  std::vector<std::string> opened_;
  std::vector<std::string> dialog_answer_;
  std::vector<FileDialog> dialogs_;
  Status install_answer_;
  std::vector<std::pair<UpdateRecord, std::string>> installs_;
  std::optional<std::filesystem::path> install_target_;
  int restarts_ = 0;
  std::function<void()> restart_observer_;
  std::function<void()> install_observer_;
  Result<std::vector<Cookie>> cookies_ = std::vector<Cookie>{};
};

}  // namespace orvane::shell
