// A stand-in language server speaking the TypeScript server's framing, for
// the cases a real server does not produce. Run in a project folder, it
// appends its process id to `standin.pids` and every request line it reads
// to `standin-requests.log` there, and
// answers diagnostics requests from `standin.json`:
//   {"diagnostics": {"<file name>": [diagnostic, ...]}, "junk": true, "silent": false, "flood": "body"}
// Semantic requests get the file's diagnostics, syntactic ones none. With
// "junk", every response is preceded by a line that is not a header, a
// header with no number, a body that is not JSON and an event. With
// "silent", diagnostics requests are never answered. With "flood", the
// first diagnostics request is answered by writing without end: after a
// header announcing 99999999999 bytes ("body"), or as one line ("line");
// or ("answers") each is answered, and after the first semantic answer the
// same answer is written again without end, each a well-formed frame.
"use strict";
const fs = require("fs");
const path = require("path");

// Read again for every request, so a test can change the answers of a running server.
const config = () => JSON.parse(fs.readFileSync("standin.json", "utf8"));
// With its pid namespace: in a sandbox its id is not the test's (see
// tests/support/process_ids.h).
fs.appendFileSync("standin.pids", `${process.pid} ${fs.readlinkSync("/proc/self/ns/pid")}\n`);

function write(text) {
  process.stdout.write(text);
}

function frame(message) {
  const body = JSON.stringify(message);
  write(`Content-Length: ${Buffer.byteLength(body, "utf8")}\r\n\r\n${body}`);
}

function flood(kind) {
  if (kind === "body") write("Content-Length: 99999999999\r\n\r\n");
  const chunk = "x".repeat(65536);
  const more = () => {
    while (process.stdout.write(chunk)) {}
    process.stdout.once("drain", more);
  };
  // The reader going away ends the writing.
  process.stdout.on("error", () => process.exit(0));
  more();
}

function floodAnswers(message) {
  const body = JSON.stringify(message);
  const frames = `Content-Length: ${Buffer.byteLength(body, "utf8")}\r\n\r\n${body}`.repeat(64);
  const more = () => {
    while (process.stdout.write(frames)) {}
    process.stdout.once("drain", more);
  };
  process.stdout.on("error", () => process.exit(0));
  more();
}

function answer(request, settings) {
  if (settings.flood && settings.flood !== "answers") return flood(settings.flood);
  if (settings.junk) {
    write("not a header line\n");
    write("Content-Length: many\r\n\r\n");
    write("Content-Length: 7\r\n\r\n{broken");
    frame({ seq: 0, type: "event", event: "projectLoadingStart", body: {} });
    frame({ seq: 0, type: "response", request_seq: 9999, command: "other", success: true, body: [] });
  }
  let body = [];
  if (request.command === "semanticDiagnosticsSync") {
    body = (settings.diagnostics || {})[path.basename(request.arguments.file)] || [];
  }
  const response = { seq: 0, type: "response", command: request.command, request_seq: request.seq, success: true, body };
  frame(response);
  if (settings.flood === "answers" && request.command === "semanticDiagnosticsSync") floodAnswers(response);
}

let pending = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  pending += chunk;
  let end;
  while ((end = pending.indexOf("\n")) >= 0) {
    const line = pending.slice(0, end);
    pending = pending.slice(end + 1);
    fs.appendFileSync("standin-requests.log", line + "\n");
    const request = JSON.parse(line);
    const settings = config();
    if (request.command.endsWith("DiagnosticsSync") && !settings.silent) answer(request, settings);
  }
});
process.stdin.on("end", () => process.exit(0));
