// The run-event hook: when the event loop ends (after the exit request),
// asks every team loop to stop, installs the update held for quit, then
// stops every development server, waits for the team loops, ends every
// terminal's session and every agent's command, all at once within one
// grace, then what watches killed from outside left
// (process::end_left_behind).
#pragma once

#include "shell/app.h"
#include "shell/records.h"

namespace orvane::run {

// Called by the platform for every run event, on the main thread; acts on
// `exit_requested` and `exit` only. Never fails and never prevents the exit.
void on_run_event(shell::App app, shell::RunEvent event);

}  // namespace orvane::run
