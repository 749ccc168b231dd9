#include "shell/event_delivery.hpp"

#include "base/json.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"

namespace launcher::shell {
namespace {

// The batch is passed as an argument, never spliced into the script text.
constexpr const char* RECEIVE_SCRIPT =
    "const receive = window.__velmoraReceive;"
    "return typeof receive === 'function' ? receive(batch) : 0;";

// The entries as one JSON array text.
std::string join_batch(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += entries[i];
  }
  out += ']';
  return out;
}

}  // namespace

void EventDelivery::attach(WebKitWebView* view) {
  const MutexLock lock(mutex_);
  view_ = view;
  if (!queue_.empty()) schedule_flush_locked();
}

void EventDelivery::detach() {
  const MutexLock lock(mutex_);
  view_ = nullptr;
  detached_ = true;
  queue_.clear();
}

void EventDelivery::emit(std::string_view event, std::string payload) noexcept {
  try {
    // The payload is JSON text already; splice it rather than parse it again.
    std::string entry = R"({"event":)" + to_wire(Json(event)) + R"(,"payload":)" + payload + "}";
    const MutexLock lock(mutex_);
    if (detached_) return;  // the page is gone; nobody is left to tell
    queue_.push_back(std::move(entry));
    schedule_flush_locked();
  } catch (...) {
    // Emitting never fails the caller.
  }
}

void EventDelivery::schedule_flush_locked() {
  if (flush_scheduled_ || in_flight_) return;
  flush_scheduled_ = true;
  post_to_main([this] { flush(); });
}

void EventDelivery::flush() {
  std::vector<std::string> batch;
  WebKitWebView* view = nullptr;
  {
    const MutexLock lock(mutex_);
    flush_scheduled_ = false;
    if (view_ == nullptr || queue_.empty()) return;
    batch.swap(queue_);
    in_flight_ = true;
    view = view_;
  }
  const std::string text = join_batch(batch);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "batch", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(view, RECEIVE_SCRIPT, -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, &EventDelivery::on_delivered, this);
}

void EventDelivery::on_delivered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  const auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  const GErrorPtr error(raw);
  // A page that is gone or not ready simply misses those events.
  auto* delivery = static_cast<EventDelivery*>(self);
  const MutexLock lock(delivery->mutex_);
  delivery->in_flight_ = false;
  if (!delivery->queue_.empty()) delivery->schedule_flush_locked();
}

}  // namespace launcher::shell
