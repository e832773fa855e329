// The signals of every web view: navigation policy, page loads, new windows,
// permission requests, close requests and the end of its web process, passed
// on to the view's handlers.
#include <chrono>
#include <string>

#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {

namespace {

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  GtkPlatform::ViewSlot* slot = platform.slot_of(view);
  if (!slot) return FALSE;

  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // `main`'s top frame only ever shows our own pages; whatever else tries
    // to take it over (a link, a frame's script, a dropped file) is dropped.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (slot->has_bridge && webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!uri || scheme_of(uri) != kUiScheme) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // new windows: see "create"

  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  // Frames inside `main` show our pages, the preview of the student's app and
  // the page's own blobs; our embedded pages belong to `main` alone.
  if (!navigation_allowed(slot->has_bridge, url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The student followed the notice's link: the page is tried once more.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    slot->gave_up = false;
  if (slot->handlers.on_navigation) {
    Navigation request{.url = url,
                       .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                       .main_frame = true};
    StallWatch::Piece piece(platform.stall_watch(), "the navigation handler", slot->label);
    if (!slot->handlers.on_navigation(request)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  GtkPlatform::ViewSlot* slot = platform.slot_of(view);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (slot && slot->handlers.on_new_window && uri) {
    StallWatch::Piece piece(platform.stall_watch(), "the new-window handler", slot->label);
    slot->handlers.on_new_window(uri);
  }
  return nullptr;  // never a new window or view
}

// A web page that finished without any response was no page load: WebKitGTK
// reports "finished" after a failed load and after its own error page.
bool had_no_response(WebKitWebView* view, const char* uri) {
  if (!uri) return false;
  const std::string scheme = scheme_of(uri);
  if (scheme != "http" && scheme != "https") return false;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return !response || webkit_uri_response_get_status_code(response) == 0;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  GtkPlatform::ViewSlot* slot = platform.slot_of(view);
  if (!slot) return;
  if (event == WEBKIT_LOAD_STARTED) {
    slot->load_failed = false;
    slot->listening.clear();  // a new page registers its own listeners
  }
  if (!slot->handlers.on_page_load) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoad kind = PageLoad::started;
  if (event == WEBKIT_LOAD_FINISHED)
    kind = slot->load_failed || had_no_response(view, uri) ? PageLoad::failed : PageLoad::finished;
  StallWatch::Piece piece(platform.stall_watch(), "the page-load handler", slot->label);
  slot->handlers.on_page_load(kind, uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  if (GtkPlatform::ViewSlot* slot = platform.slot_of(view)) slot->load_failed = true;
  return FALSE;  // the engine's own error page still shows
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return FALSE;  // the engine's default
  auto& platform = *static_cast<GtkPlatform*>(self);
  GtkPlatform::ViewSlot* slot = platform.slot_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  std::optional<StallWatch::Piece> piece;
  if (slot) piece.emplace(platform.stall_watch(), "the geolocation policy", slot->label);
  bool allowed = slot && slot->geolocation && uri && slot->geolocation(uri);
  if (allowed)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_close(WebKitWebView*, gpointer self) { static_cast<GtkPlatform*>(self)->request_exit(0); }

ProcessEnd process_end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return ProcessEnd::crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return ProcessEnd::out_of_memory;
    default: return ProcessEnd::ended;
  }
}

// A view whose web process ended would keep its last picture and answer no
// click: it loads its page again, as at a start (the page asks the backend
// what is open), or shows why once it ended too often. Once it shows why,
// a later end (the notice's own process, or one that cannot start) loads
// nothing: each load would start another process, endlessly.
//
// The load is made here, inside the signal: made later from the main loop,
// the next end of the view's new process was seen to abort the engine's
// launcher (a short read of the process id), and the program with it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  GtkPlatform::ViewSlot* slot = platform.slot_of(view);
  if (!slot || platform.exiting()) return;
  slot->listening.clear();  // the page's listeners ended with its process
  ProcessEnded ended{.why = process_end_of(reason), .reloaded = false};
  if (!slot->gave_up) {
    ended.reloaded = reload_after_process_end(slot->process_ends, std::chrono::steady_clock::now());
    slot->gave_up = !ended.reloaded;
    if (ended.reloaded) {
      webkit_web_view_reload(view);
    } else {
      const char* uri = webkit_web_view_get_uri(view);
      std::string page = uri ? uri : "";
      webkit_web_view_load_html(view, process_end_page(ended.why, page).c_str(),
                                page.empty() ? nullptr : page.c_str());
    }
  }
  if (slot->handlers.on_process_end) {
    StallWatch::Piece piece(platform.stall_watch(), "the process-end handler", slot->label);
    slot->handlers.on_process_end(ended);
  }
}

}  // namespace

void GtkPlatform::connect_view_signals(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "close", G_CALLBACK(on_close), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

}  // namespace orvane::shell::gtk
