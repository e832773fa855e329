// The terminal sessions: the bodies of pty_spawn, pty_write, pty_resize and
// pty_kill, and each terminal's reader thread, which turns the shell's output
// into "pty-output" events {"id","data"} to `main` and its end into one
// "pty-exit" event (the bare id), then reaps the shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pty/state.h"
#include "shell/app.h"
#include "util/result.h"

namespace orvane::pty {

// Bytes taken from the terminal by one read; each read that completes text
// becomes one "pty-output" event.
inline constexpr std::size_t kReadSize = 8192;
// The reader waits while this many of its events have not yet run in the
// page: a program that prints without pause is slowed to the page's pace, as
// on any terminal, instead of piling its output up in memory.
inline constexpr std::size_t kEventsInFlight = 32;

// Opens a terminal of `rows` × `cols` running the student's shell in
// `workspace` and answers its id (1 for the first of a run). Waits for the
// runtimes on the blocking pool. Errors, in the order checked:
// "작업 폴더가 아니에요", the runtime preparation's text, "open pty: {}",
// shell_command's error, "spawn shell: {}", "pty reader: {}", "pty writer: {}",
// "the page that asked for the terminal has ended" (close_page_terminals came
// while the shell started). Nothing is left running after an error.
Result<std::uint32_t> spawn(const shell::App& app, const std::shared_ptr<PtyState>& state, std::uint16_t cols,
                            std::uint16_t rows, const std::string& workspace);

// Queues `data` for the terminal's writer and answers at once; never waits
// for the program to read. `more`: the bytes of the same input still to
// come, for which room is held (InputQueue::push; an interrupt key goes
// first and drops what waits). Errors: "no such terminal", "terminal input
// is full" (InputQueue::kLimit waits already: nothing of `data` is queued),
// an earlier write's failure.
Status write(PtyState& state, std::uint32_t id, std::string data, std::size_t more = 0);

// Resizes the terminal. Errors: "no such terminal", the system's message.
Status resize(PtyState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);

// Removes the terminal and answers at once; its shell is closed, with
// everything it started, on the blocking pool (ShellProcess::close: hung up,
// then ended; the close waits for the shell's watch or sandbox, and its
// reader reaps the shell only after it).
// Nothing is emitted here: the reader sees the output end and sends
// "pty-exit". An unknown id is fine.
void close_terminal(PtyState& state, std::uint32_t id);

// Closes each of `sessions` as close_terminal does, all at once, and waits
// at most `limit` for the closes. Answers how many there were.
std::size_t close_sessions(std::vector<std::shared_ptr<Session>> sessions, std::chrono::milliseconds limit);

// Removes every terminal and closes each one's shell as close_terminal
// does, all at once, waiting at most `limit` for the closes (at the
// program's exit).
void close_all(PtyState& state, std::chrono::milliseconds limit);

// The page that showed the terminals ended: a shell nobody can see must not
// keep running, so every terminal is closed as close_all closes them, and a spawn
// the old page began is refused when it registers. Answers how many
// terminals were open. Waits: where the page's end is heard on the event
// loop's thread, take the terminals there (PtyState::take_page, which
// counts the end at once) and hand them to close_sessions on the pool.
std::size_t close_page_terminals(PtyState& state, std::chrono::milliseconds limit);

}  // namespace orvane::pty
