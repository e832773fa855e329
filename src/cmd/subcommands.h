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
// tool NAME 'JSON' --dir FOLDER [--undo SNAPSHOT-FOLDER] [--runtime ROOT]
// [--conversation KEY] [--plan] [--no-images] [--cut]: one tool call through
// the agent's dispatcher, as a run would make it (run number 0, the class
// server in use with its site's cookies, the runtimes a request would use
// unless --runtime names a root, the folder's name as conversation key
// unless given; --cut as after a reply cut at its output limit); prints
// {"ok":…,"text":…} (and "image" for a picture). A failed tool marks the run
// failed (exit status 1).
Status run_tool(Harness& harness, Words& words);

// link URL: one deep link as the operating system hands it over, with a
// stand-in view `web`; prints {"log":[…],"server":…,"project":…,
// "rejected":…,"web":{"url","visible"},"focused":n} after it.
Status run_link(Harness& harness, Words& words);

// compact --dir FOLDER --keep N [--conversation KEY] [--run N] [--order]:
// compacts the conversation stored in the folder (key: the folder's name
// unless given) against the class server in use, keeping N characters word
// for word; prints {"compacted":…,"messages":n}. Its notices go to the events.
Status run_compact(Harness& harness, Words& words);

// bound TOOL --dir FOLDER (--text TEXT | --file FILE): the text as a tool
// result held for the model and the page, spilled into the folder when long;
// prints {"model":…,"display":…}.
Status run_bound(Harness& harness, Words& words);

// diagnostics --dir FOLDER --runtimes ROOT --file FILE…: the TypeScript error
// report of the files (relative ones inside the folder) from the project's
// language server; prints {"report":text} or {"report":null}. Further
// sub-commands of the same run reuse the server.
Status run_diagnostics(Harness& harness, Words& words);

}  // namespace orvane::cmd
