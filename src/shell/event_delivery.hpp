#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/mutex.hpp"

namespace launcher::shell {

// Delivers events to the page. emit() may be called from any thread; events are queued and
// handed to the page in emission order, as many per call as have piled up while the previous
// call was in flight, so a fast download cannot flood the UI thread with script calls.
class EventDelivery final : public AppHandle {
 public:
  // Main thread. Events emitted before a view is attached wait for it.
  void attach(WebKitWebView* view);
  // Main thread: the view is going away; later events are dropped.
  void detach();

  void emit(std::string_view event, std::string payload) noexcept override;

 private:
  void schedule_flush_locked() REQUIRES(mutex_);
  void flush();
  static void on_delivered(GObject* source, GAsyncResult* result, gpointer self);

  Mutex mutex_;
  // serialised {"event":…,"payload":…} entries
  std::vector<std::string> queue_ GUARDED_BY(mutex_);
  bool flush_scheduled_ GUARDED_BY(mutex_) = false;
  bool in_flight_ GUARDED_BY(mutex_) = false;
  bool detached_ GUARDED_BY(mutex_) = false;
  // Set and used on the main thread; the window outlives deliveries.
  WebKitWebView* view_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace launcher::shell
