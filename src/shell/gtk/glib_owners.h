// Owners for what GLib and WebKit hand out, so that no path of the GTK layer
// leaks or frees twice: an object reference, a string, a string array, an
// error, the boxed values and lists the layer takes, and the C++ value given
// to a C callback as its user data. The only place of the layer that releases
// anything by hand.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::shell::gtk {

// Holds one GObject reference.
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}  // takes the reference
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
struct GStrvDeleter {
  void operator()(gchar** texts) const { g_strfreev(texts); }
};

// A string GLib allocated (g_free); may hold nothing.
using GText = std::unique_ptr<gchar, GFreeDeleter>;
// A NULL-ended array of such strings (g_strfreev).
using GTextArray = std::unique_ptr<gchar*, GStrvDeleter>;

// A value a C library hands out with its own release function.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* value) const { Release(value); }
};
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

using GBytesRef = Owned<GBytes, g_bytes_unref>;
using UserScriptRef = Owned<WebKitUserScript, webkit_user_script_unref>;
using AppInfoRef = Owned<WebKitApplicationInfo, webkit_application_info_unref>;
using MessageReplyRef = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A source attached to a main context: taken off it, then let go.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using AttachedSource = Owned<GSource, destroy_source>;

// A list of object references (g_slist_free_full with g_object_unref).
struct GObjectSListDeleter {
  void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};
using GObjectSList = std::unique_ptr<GSList, GObjectSListDeleter>;

// A list of cookies (g_list_free_full with soup_cookie_free).
struct CookieListDeleter {
  void operator()(GList* list) const {
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  }
};
using CookieList = std::unique_ptr<GList, CookieListDeleter>;

// The text of a GLib string, "" for none.
inline std::string text_of(const GText& text) { return text ? std::string(text.get()) : std::string(); }

// An error slot for a GLib call's `GError**`; frees what it holds.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  explicit GErrorSlot(GError* error) : error_(error) {}  // takes it
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (error_) g_error_free(error_);
  }
  // For the call to fill; the slot must be empty.
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  GError* get() const { return error_; }
  // The error's message, or `fallback` when no error was set.
  std::string message(std::string_view fallback = "") const {
    return error_ ? std::string(error_->message) : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};

// User data of a C callback: `give` moves a value onto the heap and hands
// over the pointer; the callback (or the data's destroy notify) takes it back
// with `take`, or lets `drop` end it.
template <typename T>
gpointer give_callback_data(T value) {
  return std::make_unique<T>(std::move(value)).release();
}

template <typename T>
std::unique_ptr<T> take_callback_data(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

// A GDestroyNotify for data given with give_callback_data<T>.
template <typename T>
void drop_callback_data(gpointer data) {
  take_callback_data<T>(data);
}

}  // namespace orvane::shell::gtk
