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

}  // namespace orvane::cmd
