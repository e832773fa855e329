// What the last deep link decided: the class server in use, the opened
// project and the last refused link. Three slots, each under its own lock.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "util/json.h"
#include "util/mutex.h"

namespace orvane::home {

struct OpenedActivity {
  std::string id;
  std::string name;  // may be empty
};

struct OpenedProject {
  std::string id;
  std::string name;    // may be empty
  std::string server;  // the class server origin the project lives on
  std::optional<OpenedActivity> activity;
  std::string view;    // "home" or "workspace"
};

// {"id", "name", "server", "activity": null or {"id", "name"}, "view"}
ordered_json to_json(const OpenedProject& project);
// The slot as the page sees it: the record, or null when it is empty.
ordered_json to_json(const std::optional<OpenedProject>& project);

struct LinkRejected {
  std::string error;   // English, names the failed step
  std::string notice;  // Korean, for the student
};

// {"error", "notice"}
ordered_json to_json(const LinkRejected& rejected);
ordered_json to_json(const std::optional<LinkRejected>& rejected);

// The slots are private; each member function takes its slot's lock for one
// read or one update.
class HomeState {
 public:
  std::optional<std::string> chosen_server() const { return server_.get(); }
  void set_server(std::string origin) { server_.set(std::move(origin)); }

  std::optional<OpenedProject> opened_project() const { return opened_.get(); }
  void set_opened(std::optional<OpenedProject> project) { opened_.set(std::move(project)); }

  std::optional<LinkRejected> rejection() const { return rejected_.get(); }
  void set_rejected(std::optional<LinkRejected> rejection) { rejected_.set(std::move(rejection)); }

 private:
  Guarded<std::optional<std::string>> server_;  // origin chosen by the last accepted link
  Guarded<std::optional<OpenedProject>> opened_;
  Guarded<std::optional<LinkRejected>> rejected_;
};

}  // namespace orvane::home
