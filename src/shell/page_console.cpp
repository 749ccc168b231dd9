/*
 * Carries a page's console calls to standard error through two injected scripts and a native
 * handler. The capture script wraps the console methods and posts each call as a window message.
 * The relay script, in the bridge's world, picks those messages up and hands their text to the
 * handler. That ends in on_message, which formats the text with console_line and writes it out.
 */
#include "shell/page_console.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "shell/bridge.hpp"
#include "shell/gobject_ptr.hpp"

namespace launcher::shell {
namespace {

// The signal detail in attach_page_console and the property read in RELAY_SCRIPT spell this name
// out again, so all three must change together.
constexpr const char* HANDLER_NAME = "velmoraConsole";

// In the page's own world: each console call also goes to the window as a message.
constexpr const char* CAPTURE_SCRIPT = R"js((() => {
  const text = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return `${value.name}: ${value.message}`;
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch (error) {
      // not serialisable: its string form below
    }
    return String(value);
  };
  for (const level of ['debug', 'log', 'info', 'warn', 'error']) {
    const original = console[level];
    console[level] = function (...args) {
      window.postMessage({ velmora: 'console', text: args.map(text).join(' ') }, '*');
      return original.apply(this, args);
    };
  }
})();)js";

// In the bridge's world: the page's own messages, never a frame's, go on to the handler.
constexpr const char* RELAY_SCRIPT = R"js((() => {
  const sink = window.webkit.messageHandlers.velmoraConsole;
  window.addEventListener('message', (event) => {
    const line = event.data;
    if (event.source !== window || line === null || typeof line !== 'object') return;
    if (line.velmora === 'console' && typeof line.text === 'string') sink.postMessage(line.text);
  });
})();)js";

// Anything but a string is dropped without a word.
void on_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                gpointer /*data*/) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(message) == FALSE) return;
  // The converted string belongs to the caller, so GCharPtr holds it.
  const GCharPtr text(jsc_value_to_string(message));
  // The newline goes on after console_line has escaped those in the text, so one call yields
  // exactly one line.
  const std::string line = console_line(text.get()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A null `world` puts the script in the page's own world. Injection at document start gets it in
// before the page's scripts can run.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  auto* script =
      world == nullptr
          ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference, so ours is dropped here.
  webkit_user_script_unref(script);
}

}  // namespace

std::string console_line(std::string_view text) {
  std::string line = "page: ";
  for (const char c : text) {
    // Where char is signed, bytes of 0x80 and above are negative and would pass for control
    // characters; the unsigned value keeps UTF-8 text whole.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      // An escape character, byte 27, comes out as the four characters \x1b.
      line += fmt::format("\\x{:02x}", byte);
    } else {
      line += c;
    }
  }
  return line;
}

void attach_page_console(WebKitUserContentManager* manager) {
  // Connected before the handler is registered, so that no message can arrive unheard.
  g_signal_connect(manager, "script-message-received::velmoraConsole", G_CALLBACK(&on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, HANDLER_NAME,
                                                                       BRIDGE_WORLD);
  add_script(manager, CAPTURE_SCRIPT, nullptr);
  add_script(manager, RELAY_SCRIPT, BRIDGE_WORLD);
}

}  // namespace launcher::shell
