// Event delivery into a real web view (needs a display: ctest runs it under xvfb-run).
#include "shell/event_delivery.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace launcher::shell {
namespace {

// Runs the main loop until `done` holds, for at most `seconds`.
template <class Done>
bool spin_until(Done done, int seconds = 30) {
  // The timer callback writes this local through a pointer, so the source must be gone before the
  // function returns: it either removes itself on expiry or is removed below.
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(seconds),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        // After this the source id is no longer valid, which is why the removal below is skipped
        // once the flag is set. The timer also wakes the blocking iteration, so a quiet loop still
        // ends.
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return !expired;
}

// Turns the asynchronous call into a blocking one by running the main loop until the callback has
// stored the result. The value comes back as text, numbers included, and stays empty when the
// script fails.
std::string evaluate(WebKitWebView* view, const char* script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        // A script that throws gives null here; the text stays empty, but the wait must still end,
        // so done is set either way.
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          char* text = jsc_value_to_string(value);
          r->text = text;
          // Both the string and the value are owned by the caller and have to be released here.
          g_free(text);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  spin_until([&] { return result.done; });
  return result.text;
}

class EventDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    // Connected before the load begins, so the finished event cannot be missed.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer loaded) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
                     }),
                     &loaded_);
    // The page's receiver parses each batch as a JSON array, keeps its events in arrival order and
    // counts the calls, so a test can compare calls with events.
    webkit_web_view_load_html(
        view_,
        "<script>window.got = []; window.calls = 0;"
        "window.__velmoraReceive = (batch) => { window.calls += 1;"
        "  for (const e of JSON.parse(batch)) window.got.push(e); return 1; };"
        "</script>",
        "http://localhost/");
    ASSERT_TRUE(spin_until([this] { return loaded_; }));
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped at the display check, and then there is no window yet.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  std::size_t received() { return std::stoul(evaluate(view_, "window.got.length")); }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

TEST_F(EventDeliveryTest, EventsFromManyThreadsArriveInEmissionOrderInFewerCallsThanEvents) {
  EventDelivery events;
  events.attach(view_);
  constexpr int THREADS = 3;
  constexpr int PER_THREAD = 400;
  std::vector<std::thread> emitters;
  emitters.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    emitters.emplace_back([&events, t] {
      for (int n = 0; n < PER_THREAD; ++n) {
        events.emit("download-progress", to_wire(Json{{"thread", t}, {"n", n}}));
      }
    });
  }
  // The main thread blocks here without running its loop, so emit has to return without waiting
  // for the page.
  for (auto& e : emitters) e.join();
  ASSERT_TRUE(spin_until([this] { return received() == std::size_t{THREADS} * PER_THREAD; }));

  const auto got = Json::parse(evaluate(view_, "JSON.stringify(window.got)"));
  // next[t] is the n expected from thread t. Threads may interleave freely, but after 0 and 1 from
  // one thread, a 3 fails against 2.
  std::vector<int> next(THREADS, 0);
  for (const auto& e : got) {
    ASSERT_EQ(e["event"], "download-progress");
    const int t = e["payload"]["thread"].get<int>();
    ASSERT_EQ(e["payload"]["n"].get<int>(), next[t]) << "events of one thread out of order";
    ++next[t];
  }
  const int calls = std::stoi(evaluate(view_, "window.calls"));
  EXPECT_LT(calls, THREADS * PER_THREAD) << "fast events must share calls into the page";
}

TEST_F(EventDeliveryTest, PayloadsArriveAsDataNeverAsScript) {
  EventDelivery events;
  // The raw literal holds a backslash and "u2028" as plain characters; the appended bytes are the
  // real line separator U+2028 in UTF-8. Both must come back unchanged.
  const std::string tricky = R"(</script>"'`${alert(1)}`\u2028 ")" + std::string("\xe2\x80\xa8");
  events.emit("update-staged", "null");  // before the view exists: waits for it
  events.attach(view_);
  events.emit("download-complete", to_wire(Json{{"success", false}, {"errors", {tricky}}}));
  ASSERT_TRUE(spin_until([this] { return received() == 2; }));
  const auto got = Json::parse(evaluate(view_, "JSON.stringify(window.got)"));
  EXPECT_EQ(got[0]["event"], "update-staged");
  EXPECT_TRUE(got[0]["payload"].is_null());
  EXPECT_EQ(got[1]["payload"]["errors"][0], tricky);
}

}  // namespace
}  // namespace launcher::shell
