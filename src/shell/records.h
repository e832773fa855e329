// Plain records of the platform seam that describe the application: its
// windows and their geometry, the embedded files, who calls a command, the
// generated context, the add-ons and the run's events. No GTK or WebKit type
// appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::shell {

// Logical points of a window's content area.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One window entry of the generated configuration.
struct WindowEntry {
  std::string label;               // "main"
  std::string url;                 // page of the embedded UI, "index.html"
  std::string title;               // "Orvane"
  double width = 800;              // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;  // minimum inner size, logical pixels
  std::optional<double> min_height;
  bool create_at_start = true;     // false: the set-up hook builds it
  bool light_appearance = false;   // keep a light theme whatever the system says
};

// One embedded UI file, ready to serve.
struct Asset {
  std::string mime;       // "text/html", "text/javascript", ...
  std::shared_ptr<const std::string> body;  // decompressed bytes, held until they are sent
};

// Who makes a command call through the bridge.
struct CallSite {
  std::string window;   // label of the calling page's window
  std::string webview;  // label of the calling web view
  bool local = false;   // the page came from the embedded UI files
  std::string url;      // the calling page's address
};

// The generated application context: everything the platform needs to know
// about the application, fixed at build time (made by `run::inner`).
struct AppContext {
  std::string product_name;               // "Orvane"
  std::string version;                    // "0.2.15"
  std::string identifier;                 // "com.orvane.build"
  std::vector<WindowEntry> windows;
  std::vector<std::string> deep_link_schemes;  // {"orvane"}
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;              // base64 of a minisign public-key file
  // Embedded UI file by absolute path ("/index.html"), or nothing.
  std::function<std::optional<Asset>(std::string_view path)> asset;
  // The per-window command permissions: may `site` call `command` (an
  // application command or "plugin:…|…")? The error text is the rejection
  // the page sees. The platform asks it for every call before anything runs.
  std::function<Status(const CallSite& site, std::string_view command)> permit;
};

// The self-updater add-on's record of an offered update.
struct UpdateRecord {
  std::string version;          // the version the manifest announced
  std::string current_version;
  std::string download_url;
  std::string signature;        // minisign signature text, base64
  std::string date;             // may be empty
  std::string notes;            // may be empty
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

enum class AddOn { deep_link, opener, dialog, updater };

// The add-on's registered name: "deep-link", "opener", "dialog", "updater".
std::string_view add_on_name(AddOn add_on);

// How a platform's preparation ended.
enum class Prepared {
  ready,        // the application is built; its loop may run
  handed_over,  // another running instance took over this launch
};

enum class RunEvent {
  ready,           // the event loop runs; the set-up hook comes right after
  exit_requested,  // the application is asked to exit (never prevented)
  exit,            // the event loop is ending; the process ends right after
};

}  // namespace orvane::shell
