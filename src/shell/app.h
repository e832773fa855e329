// The application handle: windows, web views, events and the add-ons (deep
// links, opener, file dialog, updater) are reached through it, and the state
// objects are looked up by type. Cheap to copy; every operation may be called
// from any thread (see shell/platform.h for which block for the main thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/platform.h"
#include "shell/records.h"
#include "shell/state_registry.h"
#include "shell/view_records.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::shell {

class App {
 public:
  App(std::shared_ptr<Platform> platform, std::shared_ptr<StateRegistry> states)
      : platform_(std::move(platform)), states_(std::move(states)) {}

  template <typename T>
  std::shared_ptr<T> state() const { return states_->get<T>(); }
  // The registered state types in the order of registration.
  std::vector<std::type_index> state_order() const { return states_->order(); }

  Platform& platform() const { return *platform_; }

  void run_on_main(std::function<void()> work,
                   std::source_location origin = std::source_location::current()) const {
    platform_->run_on_main(std::move(work), origin);
  }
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

}  // namespace orvane::shell
