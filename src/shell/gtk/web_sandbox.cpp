// Whether the web engine's own sandbox can start its processes here. The
// engine starts each of them through /usr/bin/bwrap, in namespaces of their
// own; where bwrap is missing, or the system refuses it those namespaces
// (computers that refuse unprivileged user namespaces, where student
// commands fall back to Landlock alone), each process dies before it has
// told the engine its id, and the engine's launcher then aborts the whole
// program before any handler of ours runs: the window never opened there.
// So the engine's sandbox is asked for only where bwrap makes the same
// namespaces, and elsewhere its processes run without it.
#include <unistd.h>

#include <string>

#include "shell/gtk/gtk_platform.h"
#include "util/fd.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::shell::gtk {

namespace {

// The engine's bwrap, by the path it was built with.
constexpr const char* kEngineBwrap = "/usr/bin/bwrap";
// bwrap answers in well under a second; a computer that takes longer is
// taken as one without it rather than holding the window back.
constexpr std::chrono::seconds kProbeLimit{10};

}  // namespace

Status web_sandbox_answer() {
  if (::access(kEngineBwrap, X_OK) != 0) return fail(std::string(kEngineBwrap) + " is not installed");
  process::Command command;
  // The namespaces the engine asks bwrap for, for a web process. With
  // --as-pid-1 the probe is the namespace's first process itself: bwrap's
  // own first process would outlive the bwrap we reap by a moment and be
  // handed to us, a zombie until the next look for them.
  command.argv = {kEngineBwrap,        "--unshare-ipc", "--unshare-net", "--unshare-pid", "--unshare-uts",
                  "--die-with-parent", "--as-pid-1",    "--ro-bind",     "/",             "/",
                  "--proc",            "/proc",         "--dev",         "/dev",          "/bin/true"};
  command.stdout_mode = process::Stdio::null;
  command.stderr_mode = process::Stdio::pipe;
  command.step = std::string("start ") + kEngineBwrap;
  process::Child bwrap = TRY(process::spawn(command));
  const Fd said_fd = bwrap.take_stderr();
  auto ended = bwrap.wait_for(kProbeLimit);
  if (!ended || !*ended) {
    bwrap.kill();
    return fail(std::string(kEngineBwrap) + " did not answer within 10 s");
  }
  if ((*ended)->success()) return {};
  std::string said;
  if (auto text = read_to_end(said_fd.get())) said = text::trim_ascii(utf8::decode_lossy(*text));
  if (said.empty()) said = (*ended)->describe();
  return fail(std::string(kEngineBwrap) + " cannot make a sandbox here: " + said);
}

}  // namespace orvane::shell::gtk
