// The platform interface: what the WebKitGTK layer (shell/gtk/) and the
// headless double (shell/headless.h) implement. No GTK or WebKit type appears
// here. The program reaches it through `App` (shell/app.h).
//
// Threads: every operation may be called from any thread. An operation that
// answers something blocks until the main thread has carried it out (at once
// when the caller is the main thread). Handlers given to the platform (page
// load, navigation, downloads, new windows, window events, run events, the
// set-up hook and synchronous commands) are called on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/records.h"
#include "shell/view_records.h"
#include "util/result.h"

namespace orvane::shell {

// The updater's install step: installs a verified package for the program
// file given (its folder is the program's folder) and answers success or an
// error text. Start-up hands the update module's in; the platform chooses the
// program file.
using Installer = std::function<Status(const std::filesystem::path& program_file, const UpdateRecord& update,
                                       const std::string& bytes)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // What the platform needs before it runs: the context, the add-ons in their
  // order, the process arguments as bytes (the deep-link add-on takes the
  // links it was started with from them, skipping items that are not valid
  // UTF-8), the command handler (answers false for an unknown name, and
  // then leaves `reply` untouched), the program's data folder (the web
  // views keep their storage under it) and the updater's install step.
  struct Launch {
    AppContext context;
    std::vector<AddOn> add_ons;
    std::vector<std::string> arguments;
    std::function<bool(Invocation&)> command_handler;
    std::filesystem::path data_folder;
    Installer installer;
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
  // Runs `work` on the main thread; `origin` names it to the stall watch.
  virtual void run_on_main(std::function<void()> work,
                           std::source_location origin = std::source_location::current()) = 0;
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
  // Opener: a URL or a folder with the system's default handler, on the
  // caller's thread (it starts a program; better never the main thread).
  virtual Status open_with_system(std::string_view target) = 0;
  // File dialog: `done` gets the chosen paths (empty when cancelled), once,
  // on any thread.
  virtual void pick_files(FileDialog dialog,
                          std::function<void(std::vector<std::string> paths)> done) = 0;
  // Updater: installs a downloaded, verified package in place of the
  // program's files with the launch's installer, for the running program's
  // file. Error without an installer: "this build installs no updates".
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

}  // namespace orvane::shell
