// Downloads of both views: the destination is a fresh file in the downloads
// folder named after the server's suggestion (reduced to one plain name,
// never overwriting), then the view's download handler decides.
#include <unistd.h>

#include "shell/download_target.h"
#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {

namespace {

struct DownloadWatch {
  GtkPlatform* platform;
  std::string label;  // the view that started it ("" when none)
  std::string url;
  bool failed = false;
};

std::function<bool(const Download&)> handler_of(GtkPlatform& platform, const std::string& label) {
  GtkPlatform::ViewSlot* slot = label.empty() ? nullptr : platform.view_slot(label);
  return slot ? slot->handlers.on_download : nullptr;
}

// The file is reserved on the blocking pool (reserve_download_later); the
// download waits for its destination meanwhile (WebKit lets the signal be
// answered later) and is held until then.
void destination_reserved(GtkPlatform& platform, WebKitDownload* download, const Result<std::filesystem::path>& reserved) {
  auto* watch = static_cast<DownloadWatch*>(g_object_get_data(G_OBJECT(download), "orvane-watch"));
  if (!watch) return;
  if (!reserved) {
    g_printerr("orvane: download %s: %s\n", watch->url.c_str(), reserved.error().c_str());
    webkit_download_cancel(download);
    return;
  }
  std::string destination = reserved->string();
  if (auto handler = handler_of(platform, watch->label)) {
    StallWatch::Piece piece(platform.stall_watch(), "the download handler", watch->label);
    Download request{.kind = Download::Kind::requested, .url = watch->url, .destination = destination, .final_path = {}, .success = false};
    if (!handler(request)) {
      ::unlink(destination.c_str());
      webkit_download_cancel(download);
      return;
    }
  }
  // The empty file was made for this download alone; the download replaces it.
  webkit_download_set_allow_overwrite(download, TRUE);
  GText uri(g_filename_to_uri(destination.c_str(), nullptr, nullptr));
  webkit_download_set_destination(download, uri.get());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  GRef<WebKitDownload> held(WEBKIT_DOWNLOAD(g_object_ref(download)));
  reserve_download_later(watch->platform->shared_from_this(), suggested ? suggested : "",
                         [platform = watch->platform->shared_from_this(),
                          held = std::make_shared<GRef<WebKitDownload>>(std::move(held))](
                             const Result<std::filesystem::path>& reserved) {
                           destination_reserved(*platform, held->get(), reserved);
                         });
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadWatch*>(data)->failed = true; }

// Comes after "failed" too.
void on_finished(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::optional<std::string> final_path;
  if (const gchar* uri = webkit_download_get_destination(download)) {
    if (GText path{g_filename_from_uri(uri, nullptr, nullptr)}) final_path = text_of(path);
  }
  if (auto handler = handler_of(*watch->platform, watch->label)) {
    StallWatch::Piece piece(watch->platform->stall_watch(), "the download handler", watch->label);
    Download finished{.kind = Download::Kind::finished,
                      .url = watch->url,
                      .destination = {},
                      .final_path = final_path,
                      .success = !watch->failed};
    handler(finished);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto& platform = *static_cast<GtkPlatform*>(self);
  DownloadWatch made{&platform, "", "", false};
  if (WebKitWebView* view = webkit_download_get_web_view(download))
    if (GtkPlatform::ViewSlot* slot = platform.slot_of(view)) made.label = slot->label;
  if (WebKitURIRequest* request = webkit_download_get_request(download))
    if (const gchar* uri = webkit_uri_request_get_uri(request)) made.url = uri;
  // The download owns its watch: the watch ends with it.
  gpointer watch = give_callback_data(std::move(made));
  g_object_set_data_full(G_OBJECT(download), "orvane-watch", watch, drop_callback_data<DownloadWatch>);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);
}

}  // namespace

void watch_downloads(GtkPlatform& platform, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

}  // namespace orvane::shell::gtk
