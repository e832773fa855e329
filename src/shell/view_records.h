// Plain records of one web view: its page loads, navigations and downloads,
// the handlers that answer them, child views, the file dialog and one command
// call of a page with its reply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/records.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::shell {

// A load that failed (no response: refused, unknown host, cancelled) ends in
// `failed`, never in `finished`.
enum class PageLoad { started, finished, failed };

// Why a view's web process ended: it crashed (a killed process counts as
// crashed too), it went over its memory limit, or it was ended on purpose.
enum class ProcessEnd { crashed, out_of_memory, ended };

// A view's web process ended: why, and whether the view loads its page again
// (false once it ended too often, see reload_after_process_end; the view then
// shows why instead).
struct ProcessEnded {
  ProcessEnd why = ProcessEnd::crashed;
  bool reloaded = true;
};

enum class WindowEvent { resized, scale_factor_changed, focus_changed, moved, other };

struct Navigation {
  std::string url;
  bool user_gesture = false;  // started by a click or key press of the user
  bool main_frame = true;
};

struct Download {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  std::string url;                        // the download's full URL
  std::string destination;                // requested: the proposed path
  std::optional<std::string> final_path;  // finished: when the view tells one
  bool success = false;                   // finished
};

// Handlers of one web view; an empty function means "none" (navigations are
// then allowed, downloads go ahead, new windows are denied).
struct ViewHandlers {
  std::function<void(PageLoad, const std::string& url)> on_page_load;
  // Answers whether the navigation may go ahead.
  std::function<bool(const Navigation&)> on_navigation;
  // Answers whether a requested download may go ahead.
  std::function<bool(const Download&)> on_download;
  // A page asked for a new window; the platform never makes one.
  std::function<void(const std::string& url)> on_new_window;
  // The view's web process ended (told after the view reloaded or gave up).
  std::function<void(const ProcessEnded&)> on_process_end;
};

// A child web view that shows an external address.
struct ChildView {
  std::string label;                      // "web"
  std::string url;
  std::vector<std::string> init_scripts;  // at document start, main frame only
  ViewHandlers handlers;
};

struct FileDialog {
  std::string title;             // "가져올 파일 선택"
  std::string window = "main";   // the dialog's parent window
  bool multiple = true;
};

// Answer to one command call, sent once, from any thread: the answer as JSON
// text, or the error text with which the page's call is rejected.
using Reply = std::function<void(Result<std::string> answer)>;

// One command call of a page, as the bridge delivers it.
struct Invocation {
  std::string command;
  json args;   // the call's one JSON object
  CallSite site;
  Reply reply;
};

}  // namespace orvane::shell
