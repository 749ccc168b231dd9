/*
 * Carries calls from the page to commands and plug-ins and brings back one text answer for each.
 * The relay script, in a script world of its own, forwards the text of a window message to
 * on_message, which parses it and lets dispatch authorize and route it. The answer travels as a
 * Responder that may be kept and called later, and is posted to the main thread before it touches
 * WebKit. The bridge holds the view, permissions and plug-ins without owning them, so they must be
 * alive whenever a message arrives.
 */
#include "shell/bridge.hpp"

#include <atomic>

#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/origin.hpp"

namespace launcher::shell {
namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// The only script that can reach the handler: its world is made in the top frame alone.
constexpr const char* RELAY_SCRIPT = R"js((() => {
  const bridge = window.webkit.messageHandlers.velmora;
  window.addEventListener('message', (event) => {
    const call = event.data;
    if (call === null || typeof call !== 'object' || call.velmora !== 'call' || !event.source) return;
    const answer = (text) => event.source.postMessage({ velmora: 'reply', id: call.id, text }, '*');
    if (event.source !== window || typeof call.text !== 'string') {
      answer(JSON.stringify({ error: 'bridge calls are accepted from the page only' }));
      return;
    }
    bridge.postMessage(call.text).then(answer, (error) => answer(JSON.stringify({ error: String(error) })));
  });
})();)js";

// The reply text for an answer: {"ok":<value>} or {"error":"<text>"}.
std::string encode_reply(const CommandReply& reply) {
  if (reply) return R"({"ok":)" + to_wire(*reply) + "}";
  return to_wire(Json{{"error", reply.error()}});
}

// One pending page call. Answered once, always on the main thread; a call that is dropped
// unanswered still settles the page's promise.
class PendingReply {
 public:
  // Takes its own references to the reply and the context, because the answer may come after the
  // signal handler has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // The atomic exchange decides who may move reply_ out, so the destructor sends "call dropped"
    // only if no answer was given.
    if (!answered_.exchange(true))
      post(std::move(reply_), context_, encode_reply(fail("call dropped")));
  }

  void answer(const CommandReply& reply) {
    // The first answer wins. Later ones return here, since reply_ has already been moved away.
    if (answered_.exchange(true)) return;
    post(std::move(reply_), context_, encode_reply(reply));
  }

 private:
  static void post(ReplyPtr reply, GObjectPtr<JSCContext> context, std::string text) {
    // Capturing the move-only ReplyPtr directly would make the lambda move-only as well; behind a
    // shared_ptr the lambda stays copyable.
    auto shared = std::make_shared<ReplyPtr>(std::move(reply));
    run_on_main([shared, context = std::move(context), text = std::move(text)] {
      const auto value =
          GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(shared->get(), value.get());
    });
  }

  std::atomic<bool> answered_{false};
  ReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

Bridge::Bridge(std::string window_label, std::string trusted_origin,
               const PermissionTable& permissions,
               const std::vector<std::unique_ptr<Plugin>>& plugins, CommandSink commands)
    : window_label_(std::move(window_label)),
      trusted_origin_(std::move(trusted_origin)),
      permissions_(permissions),
      plugins_(plugins),
      commands_(std::move(commands)) {}

void Bridge::attach(WebKitWebView* view, WebKitUserContentManager* manager) {
  view_ = view;
  // Connected before the handler is registered, so that no message can arrive unheard. The name
  // after "::" must equal the registered handler name and the one the relay script uses.
  g_signal_connect(manager, "script-message-with-reply-received::velmora",
                   G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, BRIDGE_HANDLER_NAME, BRIDGE_WORLD);
  // Injection at document start puts the listener in place before the page's own scripts run. The
  // null lists restrict no address, so the script also runs on a foreign page in the top frame;
  // dispatch checks the origin for each call.
  auto* relay = webkit_user_script_new_for_world(RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 BRIDGE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_script_unref(relay);
}

gboolean Bridge::on_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  // Copies of the responder share this one pending reply. When the last copy goes without an
  // answer, the destructor settles the call.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  Responder respond = [pending](const CommandReply& r) { pending->answer(r); };

  // The page sends {"cmd": name, "args": {...}} as JSON text.
  Json call;
  // Parsing with exceptions off turns bad JSON into a discarded value, and a message that is not a
  // string leaves call null. Neither is an object, so both end in the error below.
  if (jsc_value_is_string(message) != FALSE) {
    const GCharPtr text(jsc_value_to_string(message));
    call = Json::parse(text.get(), nullptr, false);
  }
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    respond(fail("invalid bridge message"));
    return TRUE;
  }
  // Handlers can count on an object: missing arguments become {}, and so does something like
  // "args": [1].
  Json args = call.value("args", Json::object());
  if (!args.is_object()) args = Json::object();
  static_cast<Bridge*>(self)->dispatch(call["cmd"].get<std::string>(), std::move(args), respond);
  // TRUE tells WebKit that the reply is taken care of, even if the answer comes later.
  return TRUE;
}

void Bridge::dispatch(const std::string& name, Json args, const Responder& respond) {
  // The origin comes from the view's current address at the time of the call, not from anything
  // the message says.
  const char* uri = webkit_web_view_get_uri(view_);
  const auto origin = classify_origin(uri != nullptr ? uri : "", trusted_origin_);
  // Runs on the full name before any routing, so plain commands and plug-in calls both have to
  // pass it.
  if (auto allowed = permissions_.authorize(window_label_, origin, name, args); !allowed) {
    respond(fail(allowed.error()));
    return;
  }

  // The first dot separates service from method: "window.a.b" goes to the service "window" as
  // "a.b". A name without a dot goes to the command sink.
  const auto dot = name.find('.');
  if (dot == std::string::npos) {
    Invocation invocation{name, std::move(args), respond};
    // The invocation took a copy of the responder, so the original can still answer when the sink
    // returns false for a name it does not know.
    if (!commands_(std::move(invocation)))
      respond(fail(CommandHandler::unknown_command_error(name)));
    return;
  }
  const std::string_view service = std::string_view(name).substr(0, dot);
  for (const auto& plugin : plugins_) {
    if (plugin->name() != service) continue;
    ServiceCall call{window_label_, name.substr(dot + 1), std::move(args), respond};
    if (plugin->handle(call)) return;
    // A plug-in that declines the method ends the search; a later one with the same name is not
    // asked.
    break;
  }
  respond(fail(CommandHandler::unknown_command_error(name)));
}

}  // namespace launcher::shell
