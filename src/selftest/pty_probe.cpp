/*
 * Judges a shell by what it prints on a pseudo-terminal. A detached thread blocks in read and
 * hands decoded text through a channel to the calling thread, which collects it, answers cursor
 * queries, types one probe line and decides when to stop. Because the blocking read has a thread
 * of its own, the calling thread wakes at least every 100 ms to check its limits. The verdict is
 * drawn from the collected output once the loop has ended.
 */
#include "selftest/pty_probe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "pty/shell_command.h"
#include "pty/terminal.h"
#include "pty/utf8_stream.h"
#include "selftest/channel.h"
#include "selftest/report.h"
#include "util/fd.h"
#include "util/rt.h"
#include "util/text.h"

namespace orvane::selftest {

namespace {

// Ends in a carriage return, as the Enter key sends it. The sum is spelled 6*7 so that the
// terminal's echo of this line holds no "42"; that has to come from Python.
constexpr std::string_view kProbeLine = "command -v python; python -c 'print(6*7)'; echo PROBE_DONE; exit\r";
constexpr std::string_view kMarker = "PROBE_DONE";

// Counts matches that don't overlap. `what` must not be empty, or the search would never move on.
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

std::string comparable(std::string_view text) { return text::ascii_lower(text::replace(text, "\\", "/")); }

// Reads the terminal in chunks of up to 4096 bytes and sends each as text.
void read_terminal(Fd terminal, const std::shared_ptr<TextChannel>& channel) {
  pty::Utf8Stream stream;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(terminal.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A terminal whose other end is closed reports end of file or an error (EIO on Linux), so both
    // end the loop.
    if (got <= 0) break;
    std::string text = stream.push(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (!text.empty()) channel->send(std::move(text));
  }
  channel->sender_done();
}

}  // namespace

Verdict pty_probe(const std::filesystem::path& runtime_root, const std::filesystem::path& workspace,
                  ProbeLimits limits) {
  auto pair = pty::open_pty(30, 120);
  if (!pair) return Verdict{.passed = false, .detail = fmt::format("open pty: {}", pair.error())};
  auto command = pty::shell_command(runtime_root, workspace);
  if (!command) return Verdict{.passed = false, .detail = command.error()};
  auto shell = pty::start_shell(*command, pair->slave);
  if (!shell) return Verdict{.passed = false, .detail = fmt::format("spawn shell: {}", shell.error())};
  pair->slave.reset();  // the shell holds its terminal: its end reaches our reader
  const Fd& writer = pair->master;
  // The thread gets a descriptor of its own, so reader and writer are closed independently;
  // close-on-exec keeps it out of programs started later.
  Fd reader(::fcntl(writer.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return Verdict{.passed = false, .detail = fmt::format("take pty reader: {}", std::strerror(errno))};

  auto channel = std::make_shared<TextChannel>(1);
  auto shared_reader = std::make_shared<Fd>(std::move(reader));
  if (auto thread = rt::spawn_thread("selftest-pty", [shared_reader, channel] {
        read_terminal(std::move(*shared_reader), channel);
      })) {
    thread->detach();
  } else {
    return Verdict{.passed = false, .detail = fmt::format("take pty reader: {}", thread.error())};
  }

  const auto start = Clock::now();
  auto last_output = start;
  std::string output;
  std::optional<std::size_t> mark;
  while (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start) < limits.whole) {
    if (auto text = channel->receive_for(std::chrono::milliseconds(100))) {
      // ESC "[6n" asks where the cursor is, and a shell may wait for the reply; row 1, column 1 is
      // always given.
      if (text->find("\x1b[6n") != std::string::npos) (void)write_all(writer.get(), "\x1b[1;1R");
      output += *text;
      last_output = Clock::now();
    } else if (channel->drained()) {
      break;
    }
    const auto now = Clock::now();
    // Sent once, as soon as either condition holds. With output last seen at 1.0 s it goes out
    // from 1.3 s on; the cast drops fractions, so a silent limit of 4 is exceeded from 5.0 s on.
    if (!mark && ((!output.empty() && now - last_output >= std::chrono::milliseconds(300)) ||
                  std::chrono::duration_cast<std::chrono::seconds>(now - start) > limits.silent_shell)) {
      (void)write_all(writer.get(), kProbeLine);
      // Only this loop appends to `output`, so the echo of the probe line lands after the mark.
      mark = output.size();
    }
    if (mark) {
      const std::string_view after = std::string_view(output).substr(*mark);
      // The echoed command holds the marker once, followed by "; exit". A marker right before a
      // line end, or a second one, therefore means that echo really ran.
      if (after.find("PROBE_DONE\r\n") != std::string_view::npos || count_of(after, kMarker) >= 2) break;
    }
  }
  // Asked once so an ended shell is reaped; a shell still running is left be.
  int status = 0;
  (void)::waitpid(*shell, &status, WNOHANG);

  const std::string venv = comparable((workspace / ".venv").string());
  const bool passed = comparable(output).find(venv) != std::string::npos && output.find("42") != std::string::npos;
  return Verdict{.passed = passed, .detail = tail(plain_text(output), 8)};
}

}  // namespace orvane::selftest
