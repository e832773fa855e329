// What the last deep link decided: the class server in use, the opened
// project and the last refused link. Three slots, each under its own lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"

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

// The slots stay public for tests that set one up; the member functions are
// the way in, each taking its slot's lock for one read or one update.
struct HomeState {
  std::mutex server_mutex;
  std::optional<std::string> server;  // origin chosen by the last accepted link

  std::mutex opened_mutex;
  std::optional<OpenedProject> opened;

  std::mutex rejected_mutex;
  std::optional<LinkRejected> rejected;

  std::optional<std::string> chosen_server();
  void set_server(std::string origin);

  std::optional<OpenedProject> opened_project();
  void set_opened(std::optional<OpenedProject> project);

  std::optional<LinkRejected> rejection();
  void set_rejected(std::optional<LinkRejected> rejection);
};

}  // namespace orvane::home
