// The development-server commands of the page: dev_ensure starts a folder's
// server the first time and otherwise reports it, dev_restart restarts it,
// dev_deps restarts it when its packages have become stale. Every DevApp made
// here announces its changes as the event "dev-state" naming its folder.
#pragma once

#include <functional>
#include <string>

#include "devserver/state.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::devserver {

// The notifier of the DevApp of `folder_text`: emits "dev-state" with the
// folder text (a JSON string) to every web view; a failure is ignored.
std::function<void()> dev_state_notifier(const shell::App& app, std::string folder_text);

// The relay's variables for a new DevApp, under DevState's relay lock: the
// first asker starts the relay; a relay that cannot start leaves the slot
// empty for the next asker, and the answer is empty.
EnvPairs relay_variables(const shell::App& app, DevState& state);

// Answers the folder's DevInfo, or null when its package.json has no "dev"
// script (nothing is made, no event). The first call for a folder waits for
// the runtimes, starts the AI relay when none runs, makes the DevApp and
// restarts it; later calls only report, whatever the status. Errors:
// "작업 폴더가 아니에요", read_package_json's (a package.json too long or not
// a file: "package.json: … bytes, more than the 1048576 read here"), the
// runtimes' own texts.
Result<ordered_json> dev_ensure(const shell::App& app, DevState& state, const std::string& dir);

// Restarts the folder's DevApp and answers its DevInfo, or does what
// dev_ensure does when there is none. Error: "작업 폴더가 아니에요", the
// runtimes' own texts.
Result<ordered_json> dev_restart(const shell::App& app, DevState& state, const std::string& dir);

// Under the map's lock, restarts the folder's DevApp when it has settled
// (running, stopped or failed) and its packages need installing; answers
// null. Error: "작업 폴더가 아니에요".
Result<ordered_json> dev_deps(DevState& state, const std::string& dir);

}  // namespace orvane::devserver
