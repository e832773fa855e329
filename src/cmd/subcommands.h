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

// The window `main` and a view `web` showing the default server's home page,
// made once per run; later sub-commands find them.
Status ensure_home_view(Harness& harness);

// --web-cookies 'NAME=VALUE; …': the view `web` (made when missing) holds
// these cookies for every address, as a signed-in class site would. Pairs
// are split at ";", blanks around them dropped, each at its first "=".
// Error: "--web-cookies: {pair} has no \"=\"".
Status use_web_cookies(Harness& harness, const std::string& cookies);

// relay: starts the AI relay as the first dev_ensure does (DevState's relay
// slot) and prints {"ORVANE_AI_URL":…,"ORVANE_AI_KEY":…}, or
// "ERR: relay: could not start"; `hold` keeps it serving.
Status run_relay(Harness& harness, Words& words);

// hold SECONDS: stays alive that long (for servers started by earlier
// sub-commands), or until SIGTERM or SIGINT; prints nothing.
Status run_hold(Harness& harness, Words& words);

// until NAME 'JSON' FIELD VALUE [--timeout SECONDS]: repeats the call every
// 300 ms until the answer's FIELD equals VALUE (a string field compared as
// text, any other as its JSON text) and prints that answer; after SECONDS
// (60 unless given) prints "ERR: until NAME: timed out" and the last answer.
Status run_until(Harness& harness, Words& words);

// A number of seconds from 0 to 10^7 (fractions allowed); error "{what} must
// be a number of seconds, found {word}".
Result<double> seconds_word(Words& words, std::string_view what);

// stall SECONDS: holds the calling thread that long as one piece of work the
// stall watch measures ("orvane-cmd stall"), for the watch's tests.
Status run_stall(Harness& harness, Words& words);
// git ACTION DIR …: one operation of the activity folder's repository
// (open, save, push, fetch, reset, remove-added, retarget, become-leader,
// backup); prints its answer as JSON or "ERR: …".
Status run_git(Harness& harness, Words& words);

// opened: prints the targets given to the system opener so far as a JSON
// array.
Status run_opened(Harness& harness, Words& words);

// sheet FILE [--sheet NAME]: prints {"names","sheet","rows","csv"} (rows as
// JSON values in the cells' own types) or "ERR: …".
Status run_sheet(Harness& harness, Words& words);

// csv-json FILE: prints the UTF-8 delimited text as the JSON array of objects
// keyed by its header (several lines), or "ERR: …".
Status run_csv_json(Harness& harness, Words& words);

// xml-text docx|pptx|odf|hwpx PART.xml: prints {"text":…} or "ERR: …".
Status run_xml_text(Harness& harness, Words& words);

// dialog 'JSON array': the paths the headless file dialog answers from now
// on ([] is a cancel); prints nothing.
Status run_dialog(Harness& harness, Words& words);

// hwp-text FILE: prints {"text":…} (before the clean-up of extracted text)
// or "ERR: …".
Status run_hwp_text(Harness& harness, Words& words);

// doctext FILE: prints {"text":…} (the text the agent reads of a document)
// or "ERR: …".
Status run_doctext(Harness& harness, Words& words);
// wait-event NAME TEXT [--timeout SECONDS]: waits (30 s unless told) for an
// event NAME emitted since the start whose payload's JSON holds TEXT (for
// "pty-output": one terminal's output joined so far) and prints that payload
// ({"id","data"} joined for "pty-output"), else prints
// "ERR: wait-event NAME: no event holding "TEXT" within N s".
Status run_wait_event(Harness& harness, Words& words);

// pack DIST OUT: the archive a deployment uploads for the build folder DIST,
// written to OUT; prints {"bytes":N} or "ERR: …".
Status run_pack(Harness& harness, Words& words);

}  // namespace orvane::cmd
