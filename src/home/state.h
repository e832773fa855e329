// What the last deep link decided: the class server in use, the opened
// project and the last refused link. Three slots, each under its own lock.
#pragma once

#include <optional>
#include <string>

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
  std::optional<std::string> chosen_server() EXCLUDES(server_mutex_);
  void set_server(std::string origin) EXCLUDES(server_mutex_);

  std::optional<OpenedProject> opened_project() EXCLUDES(opened_mutex_);
  void set_opened(std::optional<OpenedProject> project) EXCLUDES(opened_mutex_);

  std::optional<LinkRejected> rejection() EXCLUDES(rejected_mutex_);
  void set_rejected(std::optional<LinkRejected> rejection) EXCLUDES(rejected_mutex_);

 private:
  Mutex server_mutex_;
  std::optional<std::string> server_ GUARDED_BY(server_mutex_);  // origin chosen by the last accepted link

  Mutex opened_mutex_;
  std::optional<OpenedProject> opened_ GUARDED_BY(opened_mutex_);

  Mutex rejected_mutex_;
  std::optional<LinkRejected> rejected_ GUARDED_BY(rejected_mutex_);
};

}  // namespace orvane::home
