// Test automation: with ORVANE_AUTOMATION=1 the program lets WebKitWebDriver
// drive its own views (made automation-controlled), so tests run the real
// program. Closing a driven view is an ordinary exit request.
#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
  // The driver asks for a browsing context: it gets the window `main`.
  return static_cast<GtkPlatform*>(self)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  AppInfoRef info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), platform.context().product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(platform.context().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

}  // namespace

void allow_automation(GtkPlatform& platform, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &platform);
}

}  // namespace orvane::shell::gtk
