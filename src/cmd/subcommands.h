// The sub-commands of orvane-cmd, one file each (src/cmd/<name>.cpp). A
// sub-command takes the words it needs from `words`, runs, and prints its
// answers through the harness. Its error (a usage error) ends the program
// with status 2.
#pragma once

#include "cmd/harness.h"

namespace orvane::cmd {

// call NAME 'JSON': one command through the real dispatcher, as the page's
// bridge would make it; prints the answer as one JSON line or "ERR: …".
Status run_call(Harness& harness, Words& words);

// starter FOLDER TITLE: writes the starter project into the folder when it
// holds nothing of the student's, else refreshes the application's own
// starter files; prints {"written":…,"refreshed":[…]} or "ERR: starter: …".
Status run_starter(Harness& harness, Words& words);
// tool NAME 'JSON' --dir FOLDER [--undo SNAPSHOT-FOLDER] [--plan] [--no-images]:
// one tool call run as the agent runs it; prints {"ok":…,"text":…}. A failed
// tool marks the run failed (exit status 1).
Status run_tool(Harness& harness, Words& words);

// link URL: one deep link as the operating system hands it over, with a
// stand-in view `web`; prints {"log":[…],"server":…,"project":…,
// "rejected":…,"web":{"url","visible"},"focused":n} after it.
Status run_link(Harness& harness, Words& words);

// wait-event NAME TEXT [--timeout SECONDS]: waits (30 s unless told) for an
// event NAME emitted since the start whose payload's JSON holds TEXT (for
// "pty-output": one terminal's output joined so far) and prints that payload
// ({"id","data"} joined for "pty-output"), else prints
// "ERR: wait-event NAME: no event holding "TEXT" within N s".
Status run_wait_event(Harness& harness, Words& words);

}  // namespace orvane::cmd
