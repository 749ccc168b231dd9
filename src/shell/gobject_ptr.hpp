#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace launcher::shell {

// Owns one reference to a GObject (or anything unreffed with g_object_unref).
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own (a "transfer none" value the caller keeps).
  static GObjectPtr ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Owns a plain GLib value freed by a free function (GError, GBytes, GVariant, gchar, ...).
template <class T, void (*Free)(T*)>
struct GFreer {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

inline void free_gchar(gchar* p) { g_free(p); }

using GErrorPtr = std::unique_ptr<GError, GFreer<GError, g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GFreer<GBytes, g_bytes_unref>>;
using GCharPtr = std::unique_ptr<gchar, GFreer<gchar, free_gchar>>;

}  // namespace launcher::shell
