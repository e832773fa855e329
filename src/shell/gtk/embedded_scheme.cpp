// Serves the embedded UI files over our scheme, to the view `main` only.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "shell/asset_later.h"
#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {

namespace {

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GErrorSlot error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Hands WebKit the file's bytes, or "not found".
void finish(WebKitURISchemeRequest* request, const std::string& path, std::optional<Asset> asset) {
  if (!asset) {
    refuse(request, G_IO_ERROR_NOT_FOUND, fmt::format("not found: {}", path));
    return;
  }
  // Served without a copy: the stream holds the bytes until WebKit has read them.
  using Body = std::shared_ptr<const std::string>;
  Body held = std::move(asset->body);
  const std::string& body = *held;
  GBytesRef bytes(g_bytes_new_with_free_func(body.data(), body.size(), drop_callback_data<Body>,
                                             give_callback_data<Body>(std::move(held))));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_embedded(GtkPlatform& platform, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  GtkPlatform::ViewSlot* slot = view ? platform.slot_of(view) : nullptr;
  if (!slot || !slot->has_bridge || slot->label != kMainWindow) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  StallWatch::Piece piece(platform.stall_watch(), "the embedded page's file", path);
  // Decoding a file can take longer than a frame: it is done on the blocking
  // pool, and the request, which WebKit lets only this thread finish, waits
  // here until then (WebKit holds the page's load meanwhile).
  auto held = std::make_shared<GRef<WebKitURISchemeRequest>>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  asset_later(platform.shared_from_this(), platform.context().asset, path,
              [weak = platform.weak_from_this(), held, path](std::optional<Asset> asset) {
                auto platform = weak.lock();
                if (!platform) return;
                StallWatch::Piece answer(platform->stall_watch(), "the embedded page's file", path);
                finish(held->get(), path, std::move(asset));
              });
}

}  // namespace orvane::shell::gtk
