// Deep links of the `orvane` scheme, from the operating system or from the
// class site in the view `web`: the tests every link goes through, the class
// server switch, the home page or project page it opens, and what it leaves
// in HomeState for the page ("project-opened", "link-rejected").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "home/server.h"
#include "home/state.h"
#include "shell/app.h"

namespace orvane::home {

// The id rule of projects and activities: 1 to 64 characters, each an ASCII
// letter, an ASCII digit, "-" or "_".
bool valid_id(std::string_view id);

// A refusal whose notice wraps the error: "링크를 열 수 없어요 ({error})".
LinkRejected rejection(std::string error);

// Handles one link. Its text is written to `log` first, exactly as received;
// then the link is accepted (server and project stored, "project-opened"
// sent, "opened home" or "navigated …" logged) or refused (its LinkRejected
// stored, "rejected {error}" logged, "link-rejected" sent). `from_view` is
// true for links clicked inside the view `web`: the view then keeps its page,
// no probe starts and the window is not brought forward.
void handle_link(const shell::App& app, const std::string& link, bool from_view, const LogSink& log);

// The home branch of a link: shows the class site's home page of `server`,
// makes it the class server in use (only when nothing refused the link) and
// clears the opened project. The server probe it starts writes its
// failure line to the activity log itself.
std::expected<void, LinkRejected> open_home(const shell::App& app, const std::string& server, bool from_view);

// Un-minimises the window `main` and gives it the focus; failures ignored.
void focus_main(const shell::App& app);

// The opened project with its activity, or nothing (no HomeState, no opened
// project, or a project without an activity).
struct ActivityOpened {
  OpenedProject project;
  std::string activity_id;
  std::string activity_name;
};
std::optional<ActivityOpened> opened_activity(const shell::App& app);

}  // namespace orvane::home
