/*
 * Plays the window system in memory: setters store answers, the platform calls record what was
 * asked and return those answers, and the firing methods call the handlers kept with each view.
 * `prepare` stores the launch, which `invoke`, `context` and `start_links` then read. `run` is the
 * loop: it takes the work that `run_on_main` queued until `request_exit` has set a status and the
 * queue is empty. Records, answers and queue share `mutex_`, which is not recursive, so handlers,
 * observers and queued work are taken out under it and called after its release; otherwise one
 * that called back into the platform would deadlock.
 */
#include "shell/headless.h"

#include <future>
#include <thread>

#include "shell/seam.h"
#include "util/main_thread.h"

namespace orvane::shell {

HeadlessPlatform::HeadlessPlatform(StallWatch::Clock::time_point made_at)
    : made_at_(made_at), main_thread_(std::this_thread::get_id()) {}

// ---- scripting

void HeadlessPlatform::fail_prepare(std::string error) {
  std::lock_guard lock(mutex_);
  prepare_error_ = std::move(error);
}

// `run` reads this once, before it reports the ready event, so a status set from the ready handler
// comes too late.
void HeadlessPlatform::exit_when_ready(int status) {
  std::lock_guard lock(mutex_);
  exit_when_ready_ = status;
}

void HeadlessPlatform::set_start_links(Result<std::vector<std::string>> links) {
  std::lock_guard lock(mutex_);
  start_links_ = std::move(links);
}

void HeadlessPlatform::set_opener_answer(Status answer) {
  std::lock_guard lock(mutex_);
  opener_answer_ = std::move(answer);
}

void HeadlessPlatform::set_dialog_answer(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(paths);
}

void HeadlessPlatform::set_install_answer(Status answer) {
  std::lock_guard lock(mutex_);
  install_answer_ = std::move(answer);
}

void HeadlessPlatform::set_install_target(std::filesystem::path target) {
  std::lock_guard lock(mutex_);
  install_target_ = std::move(target);
}

void HeadlessPlatform::on_install(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  install_observer_ = std::move(observer);
}

void HeadlessPlatform::on_restart(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  restart_observer_ = std::move(observer);
}

void HeadlessPlatform::set_cookies(Result<std::vector<Cookie>> cookies) {
  std::lock_guard lock(mutex_);
  cookies_ = std::move(cookies);
}

void HeadlessPlatform::set_window_metrics(double scale_factor, std::optional<PhysicalSize> inner_size) {
  std::lock_guard lock(mutex_);
  scale_factor_ = scale_factor;
  inner_size_ = inner_size;
}

void HeadlessPlatform::on_emit(std::function<void(const Emitted&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// ---- inspection

bool HeadlessPlatform::prepared() const {
  std::lock_guard lock(mutex_);
  // `prepare` stores the launch only when it succeeds, so a scripted failure leaves this false.
  return launch_.has_value();
}

std::optional<Platform::Launch> HeadlessPlatform::launch() const {
  std::lock_guard lock(mutex_);
  return launch_;
}

// Answers a copy, as the other inspections do, so a test can go through it while other threads go
// on recording.
std::vector<RunEvent> HeadlessPlatform::run_events() const {
  std::lock_guard lock(mutex_);
  return run_events_;
}

std::vector<WindowEntry> HeadlessPlatform::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::optional<HeadlessPlatform::View> HeadlessPlatform::view(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto at = views_.find(label);
  if (at == views_.end()) return std::nullopt;
  return at->second.view;
}

std::vector<std::pair<std::string, std::string>> HeadlessPlatform::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<std::pair<std::string, std::string>> HeadlessPlatform::evals() const {
  std::lock_guard lock(mutex_);
  return evals_;
}

std::vector<HeadlessPlatform::Emitted> HeadlessPlatform::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> HeadlessPlatform::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<FileDialog> HeadlessPlatform::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<std::pair<UpdateRecord, std::string>> HeadlessPlatform::installs() const {
  std::lock_guard lock(mutex_);
  return installs_;
}

int HeadlessPlatform::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

int HeadlessPlatform::focus_requests(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto at = focus_requests_.find(window);
  // A window that was never focused and one that does not exist both count 0.
  return at == focus_requests_.end() ? 0 : at->second;
}

// ---- firing

void HeadlessPlatform::fire_page_load(std::string_view label, PageLoad kind, const std::string& url) {
  std::function<void(PageLoad, const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (ViewEntry* entry = find_view(label)) handler = entry->handlers.on_page_load;
  }
  if (handler) handler(kind, url);
}

// The platform's own rule comes first: an address it refuses never reaches the view's handler.
// Only what both let through becomes the view's address. Nothing is added to `navigations_`, which
// holds the program's own `navigate` calls.
bool HeadlessPlatform::fire_navigation(std::string_view label, const Navigation& navigation) {
  std::function<bool(const Navigation&)> handler;
  {
    std::lock_guard lock(mutex_);
    ViewEntry* entry = find_view(label);
    if (!entry) return false;
    if (!navigation_allowed(is_window_view(*entry), navigation.url)) return false;
    handler = entry->handlers.on_navigation;
  }
  bool allowed = handler ? handler(navigation) : true;
  if (allowed) {
    std::lock_guard lock(mutex_);
    // Looked up anew, since the lock was given up while the handler ran and the handler may itself
    // have changed the view.
    if (ViewEntry* entry = find_view(label)) entry->view.url = navigation.url;
  }
  return allowed;
}

bool HeadlessPlatform::fire_download(std::string_view label, const Download& download) {
  std::function<bool(const Download&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (ViewEntry* entry = find_view(label)) handler = entry->handlers.on_download;
  }
  // A missing view or handler lets the download go ahead, whereas `fire_navigation` answers false
  // for an unknown view.
  return handler ? handler(download) : true;
}

void HeadlessPlatform::fire_new_window(std::string_view label, const std::string& url) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (ViewEntry* entry = find_view(label)) handler = entry->handlers.on_new_window;
  }
  if (handler) handler(url);
}

void HeadlessPlatform::fire_window_event(std::string_view window, WindowEvent event) {
  std::vector<std::function<void(WindowEvent)>> listeners;
  {
    std::lock_guard lock(mutex_);
    // The list is copied, so a listener added while this event is being delivered hears only later
    // ones.
    if (auto at = window_listeners_.find(window); at != window_listeners_.end()) listeners = at->second;
  }
  for (auto& listener : listeners) listener(event);
}

// The text goes to the listeners as it is and is not kept: one registered afterwards does not get
// it.
void HeadlessPlatform::deliver_links(const std::string& urls_json) {
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = link_listeners_;
  }
  for (auto& listener : listeners) listener(urls_json);
}

bool HeadlessPlatform::geolocation_allowed(std::string_view label, const std::string& page_url) {
  std::function<bool(const std::string&)> policy;
  {
    std::lock_guard lock(mutex_);
    if (ViewEntry* entry = find_view(label)) policy = entry->geolocation;
  }
  return policy ? policy(page_url) : false;
}

Result<std::string> HeadlessPlatform::invoke(const std::string& command, json args,
                                             CallSite site) {
  std::function<Status(const CallSite&, std::string_view)> permit;
  std::function<bool(Invocation&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!launch_) return fail("the application is not built");
    // Both are copied out, so the permission check and the command run without the lock and can
    // use the platform themselves.
    permit = launch_->context.permit;
    handler = launch_->command_handler;
  }
  // A refusal ends the call here, before the handler sees the command. `site` must still be whole
  // at this point; it is moved into the invocation below.
  if (permit) TRY_STATUS(permit(site, command));
  // Shared with the reply, which a handler may copy, hand to another thread and still hold after
  // this call has returned.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto answered = std::make_shared<std::once_flag>();
  std::future<Result<std::string>> future = answer->get_future();
  Invocation call{
      .command = command,
      .args = std::move(args),
      .site = std::move(site),
      .reply = [answer, answered](Result<std::string> value) {
        // Only the first reply counts: a second `set_value` on the same promise would throw.
        std::call_once(*answered, [&] { answer->set_value(std::move(value)); });
      },
  };
  bool handled = false;
  {
    // Only the handler's call holds the calling thread; an async command's
    // answer is then awaited as a page would.
    StallWatch::Piece piece(stall_watch_, command);
    handled = handler && handler(call);
  }
  // Must come before the wait: a handler that declined the command will send no reply.
  if (!handled) return command_not_found(command);
  // Waits without a time bound, so a handler that returns true has to reply sooner or later. On
  // the loop's own thread, a command whose reply depends on `run_on_main` work would never finish,
  // since the loop cannot take that work while it is held here.
  return future.get();
}

// ---- Platform

Result<Prepared> HeadlessPlatform::prepare(Launch launch) {
  // Declared before the lock, so the mutex is already free when this piece ends.
  StallWatch::Piece start_up(stall_watch_, "start-up", made_at_);
  std::lock_guard lock(mutex_);
  // The scripted error stays set, so each further call fails the same way, and the launch handed
  // in is dropped.
  if (prepare_error_) return fail(*prepare_error_);
  launch_ = std::move(launch);
  return Prepared::ready;
}

int HeadlessPlatform::run(std::function<void(RunEvent)> on_event) {
  rt::MainThreadMark loop_thread;
  auto report = [&](RunEvent event) {
    {
      std::lock_guard lock(mutex_);
      run_events_.push_back(event);
    }
    // The exit event comes after the loop has ended: nothing waits on it,
    // and the program's end waits there for its commands within one bound.
    std::optional<StallWatch::Piece> piece;
    if (event != RunEvent::exit) piece.emplace(stall_watch_, run_event_name(event));
    on_event(event);
  };
  std::optional<int> quit_at_once;
  {
    std::lock_guard lock(mutex_);
    // Set before the ready event, so work its handler gives to `run_on_main` is queued for the
    // first drain instead of running inside the handler.
    running_ = true;
    quit_at_once = exit_when_ready_;
  }
  main_thread_ = std::this_thread::get_id();
  report(RunEvent::ready);
  // Only after the ready handler has returned; the work it queued still runs before the loop ends.
  if (quit_at_once) request_exit(*quit_at_once);

  // Takes one piece at a time and frees the lock before running it, so work may queue more work.
  // That runs in the same drain, which returns only once the queue is empty.
  auto drain = [&] {
    for (;;) {
      Queued queued;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        queued = std::move(queue_.front());
        queue_.pop_front();
      }
      StallWatch::Piece piece(stall_watch_, "run_on_main", queued.origin);
      queued.work();
    }
  };
  int status = 0;
  for (;;) {
    drain();
    std::unique_lock lock(mutex_);
    // The condition is checked under the lock before sleeping, so work or an exit request that
    // arrived between the drain and this line is not missed.
    wake_.wait(lock, [&] { return !queue_.empty() || exit_status_.has_value(); });
    // Queued work goes before the exit: with two pieces waiting and an exit with status 3
    // requested, both run first, then the loop ends with 3.
    if (queue_.empty() && exit_status_) {
      status = *exit_status_;
      break;
    }
  }
  report(RunEvent::exit_requested);
  // Runs what the exit_requested handler queued, so it is done before the exit event is reported.
  drain();
  report(RunEvent::exit);
  std::lock_guard lock(mutex_);
  // From here on `run_on_main` runs work on the caller's thread again.
  running_ = false;
  return status;
}

void HeadlessPlatform::request_exit(int status) {
  std::lock_guard lock(mutex_);
  // The first request wins: 2 followed by 0 ends the loop with 2. The status is kept, so a request
  // made before `run` ends the loop after the ready event and the queued work.
  if (!exit_status_) exit_status_ = status;
  wake_.notify_all();
}

std::thread::id HeadlessPlatform::main_thread() { return main_thread_.load(); }

void HeadlessPlatform::run_on_main(std::function<void()> work, std::source_location origin) {
  {
    std::lock_guard lock(mutex_);
    // Work is queued even when the caller is on the loop's thread, so such a caller must not wait
    // for it to finish. The check and the push share one lock, so the loop cannot stop between
    // them.
    if (running_) {
      queue_.push_back(Queued{std::move(work), origin});
      wake_.notify_all();
      return;
    }
  }
  StallWatch::Piece piece(stall_watch_, "run_on_main", origin);
  work();
}

Status HeadlessPlatform::create_window(const WindowEntry& entry, ViewHandlers handlers) {
  std::lock_guard lock(mutex_);
  // `views_` covers windows too, since each window puts a view under its own label; one check
  // keeps labels unique across windows and child views.
  if (views_.contains(entry.label))
    return label_taken(entry.label);
  windows_.push_back(entry);
  ViewEntry view{
      .view = {.label = entry.label,
               .window = entry.label,
               .url = entry.url,
               .bounds = {0, 0, entry.width, entry.height},
               .visible = true,
               .init_scripts = {}},
      .handlers = std::move(handlers),
      .geolocation = {},
  };
  views_.emplace(entry.label, std::move(view));
  return {};
}

bool HeadlessPlatform::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const WindowEntry& window : windows_)
    if (window.label == label) return true;
  return false;
}

bool HeadlessPlatform::has_view(std::string_view label) {
  std::lock_guard lock(mutex_);
  return views_.contains(label);
}

Status HeadlessPlatform::add_child_view(std::string_view window, ChildView child, Rect bounds) {
  std::lock_guard lock(mutex_);
  bool window_known = false;
  // Searches the windows and not `views_`, where the label of a child view would pass for a
  // window.
  for (const WindowEntry& entry : windows_) window_known |= entry.label == window;
  if (!window_known) return window_not_found(window);
  if (views_.contains(child.label)) return label_taken(child.label);
  // The last check; nothing has been stored yet, so a refused child leaves no trace.
  TRY_STATUS(check_child_url(child.url));
  ViewEntry view{
      .view = {.label = child.label,
               .window = std::string(window),
               .url = child.url,
               .bounds = bounds,
               .visible = true,
               .init_scripts = child.init_scripts},
      .handlers = std::move(child.handlers),
      .geolocation = {},
  };
  views_.emplace(child.label, std::move(view));
  return {};
}

Status HeadlessPlatform::set_view_bounds(std::string_view label, Rect bounds) {
  std::lock_guard lock(mutex_);
  ViewEntry* entry = find_view(label);
  if (!entry) return view_not_found(label);
  // The rule depends on whether this is a window's own view; when it refuses, the old bounds stay.
  TRY_STATUS(check_set_bounds(is_window_view(*entry), label));
  entry->view.bounds = bounds;
  return {};
}

Status HeadlessPlatform::show_view(std::string_view label) {
  std::lock_guard lock(mutex_);
  ViewEntry* entry = find_view(label);
  if (!entry) return view_not_found(label);
  entry->view.visible = true;
  return {};
}

Status HeadlessPlatform::hide_view(std::string_view label) {
  std::lock_guard lock(mutex_);
  ViewEntry* entry = find_view(label);
  if (!entry) return view_not_found(label);
  entry->view.visible = false;
  return {};
}

// Sets the address at once, without asking the view's navigation handler or reporting a page load;
// a test fires those itself. A refused address is neither set nor recorded.
Status HeadlessPlatform::navigate(std::string_view label, std::string_view url) {
  std::lock_guard lock(mutex_);
  ViewEntry* entry = find_view(label);
  if (!entry) return view_not_found(label);
  TRY_STATUS(check_navigate(is_window_view(*entry), url));
  entry->view.url = std::string(url);
  navigations_.emplace_back(std::string(label), std::string(url));
  return {};
}

Status HeadlessPlatform::eval(std::string_view label, std::string_view script) {
  std::lock_guard lock(mutex_);
  if (!find_view(label)) return view_not_found(label);
  // The script is only recorded, never run.
  evals_.emplace_back(std::string(label), std::string(script));
  return {};
}

Status HeadlessPlatform::focus_window(std::string_view label) {
  // Checked before the lock is taken, because `has_window` locks the same mutex. Windows are never
  // removed, so the answer still holds afterwards.
  if (!has_window(label)) return window_not_found(label);
  std::lock_guard lock(mutex_);
  ++focus_requests_[std::string(label)];
  return {};
}

Result<double> HeadlessPlatform::scale_factor(std::string_view window) {
  if (!has_window(window)) return window_not_found(window);
  std::lock_guard lock(mutex_);
  return scale_factor_;
}

Result<PhysicalSize> HeadlessPlatform::inner_size(std::string_view window) {
  std::lock_guard lock(mutex_);
  for (const WindowEntry& entry : windows_) {
    if (entry.label != window) continue;
    // A scripted size stands for every known window; an unknown one still gets the error.
    if (inner_size_) return *inner_size_;
    // The cast drops the fraction: a width of 801 at a scale of 1.25 gives 1001.25, answered as
    // 1001.
    return PhysicalSize{static_cast<std::uint32_t>(entry.width * scale_factor_),
                        static_cast<std::uint32_t>(entry.height * scale_factor_)};
  }
  return window_not_found(window);
}

Status HeadlessPlatform::add_window_listener(std::string_view window,
                                             std::function<void(WindowEvent)> listener) {
  if (!has_window(window)) return window_not_found(window);
  std::lock_guard lock(mutex_);
  // Listeners add up and run in the order they were added.
  window_listeners_[std::string(window)].push_back(std::move(listener));
  return {};
}

Status HeadlessPlatform::set_geolocation_policy(std::string_view label,
                                                std::function<bool(const std::string&)> allow) {
  std::lock_guard lock(mutex_);
  ViewEntry* entry = find_view(label);
  if (!entry) return view_not_found(label);
  // Replaces the view's earlier policy; an empty function takes it away, and `geolocation_allowed`
  // then answers false.
  entry->geolocation = std::move(allow);
  return {};
}

// The label is not looked up: an event for a view that does not exist is recorded and succeeds as
// well.
Status HeadlessPlatform::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  record_event({std::string(label), std::string(event), std::move(payload_json)});
  return {};
}

Status HeadlessPlatform::emit_kept(std::string_view label, std::string_view event, std::string payload_json) {
  return emit_to(label, event, std::move(payload_json));
}

void HeadlessPlatform::emit_all(std::string_view event, std::string payload_json) {
  record_event({"*", std::string(event), std::move(payload_json)});
}

Result<std::vector<std::string>> HeadlessPlatform::start_links() {
  std::lock_guard lock(mutex_);
  // A scripted result wins even when it is an error or an empty list, and also before `prepare`.
  // Otherwise an unprepared platform has no links, and a prepared one takes them from its
  // arguments.
  if (start_links_) return *start_links_;
  if (!launch_) return std::vector<std::string>{};
  return links_in_arguments(launch_->arguments, launch_->context.deep_link_schemes);
}

void HeadlessPlatform::on_open_urls(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  link_listeners_.push_back(std::move(listener));
}

Status HeadlessPlatform::open_with_system(std::string_view target) {
  std::lock_guard lock(mutex_);
  // Recorded before the answer is given, so a target the script refuses is listed as well.
  opened_.emplace_back(target);
  return opener_answer_;
}

void HeadlessPlatform::pick_files(FileDialog dialog, std::function<void(std::vector<std::string>)> done) {
  std::vector<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(std::move(dialog));
    answer = dialog_answer_;
  }
  // Called on this thread before `pick_files` returns, so the caller must be ready for the answer
  // when it asks.
  done(std::move(answer));
}

Status HeadlessPlatform::install_update(const UpdateRecord& update, const std::string& bytes) {
  std::optional<std::filesystem::path> target;
  Installer installer;
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    observer = install_observer_;
  }
  // Runs before the install is recorded and before target and answer are read: `installs` does not
  // list this one yet, and what the observer scripts already applies to it.
  if (observer) observer();
  {
    std::lock_guard lock(mutex_);
    installs_.emplace_back(update, bytes);
    if (!install_target_) return install_answer_;
    target = install_target_;
    if (launch_) installer = launch_->installer;
  }
  // Reached with a target but without a prepared launch or an installer; the install has been
  // recorded all the same.
  if (!installer) return fail("this build installs no updates");
  return installer(*target, update, bytes);
}

void HeadlessPlatform::restart() {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    // Counted before the observer runs, so `restarts` called from it includes this request. The
    // process itself goes on.
    ++restarts_;
    observer = restart_observer_;
  }
  if (observer) observer();
}

const AppContext& HeadlessPlatform::context() const {
  // Gives callers a lasting empty context before `prepare`. Afterwards the reference points into
  // `launch_` and is used without the lock, so the launch must not be replaced while a caller
  // still reads it.
  static const AppContext none;
  std::lock_guard lock(mutex_);
  return launch_ ? launch_->context : none;
}

// The address is ignored: each known view answers the same scripted cookies. `done` is called on
// this thread, before the method returns.
void HeadlessPlatform::cookies(std::string_view label, std::string_view,
                               std::function<void(Result<std::vector<Cookie>>)> done) {
  Result<std::vector<Cookie>> answer = std::vector<Cookie>{};
  {
    std::lock_guard lock(mutex_);
    if (!find_view(label)) {
      answer = view_not_found(label);
    } else {
      answer = cookies_;
    }
  }
  done(std::move(answer));
}

// ---- private

void HeadlessPlatform::record_event(Emitted emitted) {
  std::function<void(const Emitted&)> observer;
  {
    std::lock_guard lock(mutex_);
    // Stored before the observer is called, so an observer that reads `events` finds this one
    // there. With several emitting threads, the observer calls may come in another order than the
    // records.
    events_.push_back(emitted);
    observer = observer_;
  }
  if (observer) observer(emitted);
}

bool HeadlessPlatform::is_window_view(const ViewEntry& entry) { return entry.view.window == entry.view.label; }

// The pointer goes into a map whose entries are never erased, and adding views does not move them.
// What it points at is still guarded by `mutex_`, so callers copy what they need before letting go
// of the lock.
HeadlessPlatform::ViewEntry* HeadlessPlatform::find_view(std::string_view label) {
  auto at = views_.find(label);
  return at == views_.end() ? nullptr : &at->second;
}

}  // namespace orvane::shell
