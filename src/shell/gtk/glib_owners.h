// Owners for what GLib hands out, so that no path of the GTK layer leaks or
// frees twice: an object reference, a string, a string array, an error, and
// the C++ value given to a C callback as its user data.
#pragma once

#include <glib-object.h>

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
