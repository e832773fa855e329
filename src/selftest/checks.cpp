/*
 * Defines the self-test's checks as data: their labels, the shell commands behind some of them,
 * the tests applied to the output, and what a check depends on. The position in the label list is
 * the shared key: command_checks() picks labels by index and reliance_of() switches on the same
 * numbers. The tool lookup prints one line per tool, which lines_are_bundled() and
 * tools_not_bundled() then judge against the runtime and venv paths.
 */
#include "selftest/checks.h"

#include <algorithm>

#include "util/text.h"

namespace orvane::selftest {

// Order matters: inserting or moving a label shifts the indices used in command_checks() and
// reliance_of(), which must change with it.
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
  // Nothing is escaped, so the program must hold no double quote; the ones passed below quote with
  // single quotes.
  return std::string(prefix) + " \"" + std::string(program) + "\"";
}

// Accepts even empty output, for checks whose text holds nothing that needs testing.
bool any_output(std::string_view) { return true; }

bool begins_bundled(std::string_view line, std::string_view runtime_root, std::string_view venv) {
  return line.starts_with(runtime_root) || line.starts_with(venv);
}

// "command -v" of each tool on its own line ("{tool}: not found" when it
// has none): a shell may look up only the first of several names.
std::string look_up_tools() {
  std::string names;
  // The separator is left out before the first name, so tools "a" and "b" give "for tool in a b;
  // do".
  for (std::string_view tool : kTools) names += (names.empty() ? "" : " ") + std::string(tool);
  return "for tool in " + names + "; do command -v \"$tool\" || echo \"$tool: not found\"; done";
}

}  // namespace

bool lines_are_bundled(std::string_view output, std::string_view runtime_root, std::string_view venv) {
  for (std::string_view line : text::split_lines(output)) {
    // Blank lines are skipped, so empty output passes; a caller that needs the tools to be present
    // must also ask tools_not_bundled().
    if (text::is_blank(line)) continue;
    if (!begins_bundled(line, runtime_root, venv)) return false;
  }
  return true;
}

// Goes by tool rather than by line, so a tool that printed nothing is still reported. The result
// is empty when every tool was found below one of the two paths.
std::vector<std::string> tools_not_bundled(std::string_view output, std::string_view runtime_root,
                                           std::string_view venv) {
  const auto lines = text::split_lines(output);
  std::vector<std::string> wrong;
  for (std::string_view tool : kTools) {
    const std::string missing = std::string(tool) + ": not found";
    // The leading slash makes the whole file name match: "/usr/bin/xnode" does not count as
    // "node".
    const std::string ending = "/" + std::string(tool);
    const auto line = std::find_if(lines.begin(), lines.end(), [&](std::string_view candidate) {
      return candidate == missing || candidate.ends_with(ending);
    });
    if (line == lines.end() || *line == missing) {
      wrong.push_back(std::string(tool) + " (not found)");
    } else if (!begins_bundled(*line, runtime_root, venv)) {
      // A copy found elsewhere is named with its path, as in "node (/usr/bin/node)".
      wrong.push_back(std::string(tool) + " (" + std::string(*line) + ")");
    }
  }
  return wrong;
}

std::vector<CommandCheck> command_checks(std::string runtime_root, std::string venv) {
  auto contains = [](std::string what) {
    // The returned test owns its text, so it stays valid after this function returns.
    return [what = std::move(what)](std::string_view output) { return output.find(what) != std::string_view::npos; };
  };
  // Each entry holds a label, a command, a time limit and an output test; the first adds a
  // function that words the failure. The numpy test looks for " 10", the sum 0+1+2+3+4, with a
  // space so that a version such as 1.10 does not match. BUILD_OK is echoed only after every step
  // joined by && succeeded. The build enters the demo folder that the entry before it creates, so
  // their order must stay.
  return {
      {kCheckLabels[2], look_up_tools(), seconds(60),
       [runtime_root, venv](std::string_view output) {
         // Both tests are needed: the first refuses any stray line, the second catches a tool with
         // no line at all.
         return lines_are_bundled(output, runtime_root, venv) &&
                tools_not_bundled(output, runtime_root, venv).empty();
       },
       [runtime_root, venv](std::string_view output) {
         std::string named;
         for (const std::string& tool : tools_not_bundled(output, runtime_root, venv))
           named += (named.empty() ? "" : ", ") + tool;
         // Reads like "not the bundled copies: node (/usr/bin/node), npm (not found)". It stays
         // empty when no tool is at fault, even if a stray line failed the test.
         return named.empty() ? named : "not the bundled copies: " + named;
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

// Tells what else a check needs in order to pass: an earlier check's result, a public package
// service, or both. The index is the position in kCheckLabels.
Reliance reliance_of(std::size_t index) {
  constexpr std::string_view kPackageIndex = "the Python package index";
  constexpr std::string_view kNpmRegistry = "the npm registry";
  switch (index) {
    case 4:  // pip install requests
    case 5:  // pip install numpy
    case 6:  // uv pip install rich
      return {.builds_on = std::nullopt, .installs_from = kPackageIndex};
    case 8:  // npm create vite: makes demo
      return {.builds_on = std::nullopt, .installs_from = kNpmRegistry};
    case 9:  // installs and builds demo
      return {.builds_on = 8, .installs_from = kNpmRegistry};
    case 10:  // serves demo's build
      // Only the direct predecessor is named; following the links leads from 10 to 9 and on to 8.
      return {.builds_on = 9, .installs_from = {}};
    case 11:  // the starter app's packages
      return {.builds_on = std::nullopt, .installs_from = kNpmRegistry};
    default:
      // The remaining checks, such as the standard library and the node and npm versions, name
      // neither an earlier check nor a package service.
      return {};
  }
}

}  // namespace orvane::selftest
