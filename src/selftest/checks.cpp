#include "selftest/checks.h"

#include "util/text.h"

namespace orvane::selftest {

const std::vector<std::string> kCheckLabels = {
    "unpack bundled runtimes",
    "create workspace venv (offline)",
    "tools resolve to bundled copies",
    "python stdlib (ssl, sqlite3, ctypes, tkinter)",
    "pip install requests",
    "pip install numpy (native wheel)",
    "uv pip install rich",
    "node + npm",
    "npm create vite (vanilla)",
    "npm install + vite build",
    "preview server shows the built app",
    "starter app runs under Orvane (install, dev, database, build, built server, stop)",
    "interactive PTY shell uses the venv",
};

namespace {

using std::chrono::seconds;

// "{prefix} \"{program}\"": the program's text, in double quotes, after the
// command that runs it.
std::string with_program(std::string_view prefix, std::string_view program) {
  return std::string(prefix) + " \"" + std::string(program) + "\"";
}

bool any_output(std::string_view) { return true; }

}  // namespace

bool lines_are_bundled(std::string_view output, std::string_view runtime_root, std::string_view venv) {
  for (std::string_view line : text::split_lines(output)) {
    if (text::is_blank(line)) continue;
    if (!line.starts_with(runtime_root) && !line.starts_with(venv)) return false;
  }
  return true;
}

std::vector<CommandCheck> command_checks(std::string runtime_root, std::string venv) {
  auto contains = [](std::string what) {
    return [what = std::move(what)](std::string_view output) { return output.find(what) != std::string_view::npos; };
  };
  return {
      {kCheckLabels[2], "command -v python pip node npm uv", seconds(60),
       [runtime_root = std::move(runtime_root), venv = std::move(venv)](std::string_view output) {
         return lines_are_bundled(output, runtime_root, venv);
       }},
      {kCheckLabels[3],
       with_program("python -c",
                    "import sys, ssl, sqlite3, ctypes, venv, tkinter; print(sys.version.split()[0], "
                    "ssl.OPENSSL_VERSION, 'tk', tkinter.TkVersion)"),
       seconds(60), any_output},
      {kCheckLabels[4],
       with_program("pip install --quiet requests && python -c",
                    "import requests; print('requests', requests.__version__)"),
       seconds(240), any_output},
      {kCheckLabels[5],
       with_program("pip install --quiet numpy && python -c",
                    "import numpy as np; print('numpy', np.__version__, int(np.arange(5).sum()))"),
       seconds(360), contains(" 10")},
      {kCheckLabels[6], with_program("uv pip install --quiet rich && python -c", "import rich; print('rich ok')"),
       seconds(240), any_output},
      {kCheckLabels[7], with_program("node -v && npm -v && node -e", "console.log(process.execPath)"), seconds(60),
       any_output},
      {kCheckLabels[8], "npm create vite@latest demo -- --template vanilla --no-interactive",
       seconds(240), any_output},
      {kCheckLabels[9],
       "cd demo && npm install --no-audit && npm run build && test -f dist/index.html && echo BUILD_OK",
       seconds(480), contains("BUILD_OK")},
  };
}

}  // namespace orvane::selftest
