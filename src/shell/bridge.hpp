#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/command_handler.hpp"
#include "shell/permissions.hpp"
#include "shell/plugin.hpp"

namespace launcher::shell {

// The name of the page's message handler: window.webkit.messageHandlers.velmora.
inline constexpr const char* BRIDGE_HANDLER_NAME = "velmora";

using CommandSink = std::function<bool(Invocation)>;

// Carries calls from one window's page to the services and the command handler. WebKit does not
// say which frame posted a message, so every call is judged by what the view shows right now.
class Bridge {
 public:
  Bridge(std::string window_label, std::string trusted_origin, const PermissionTable& permissions,
         const std::vector<std::unique_ptr<Plugin>>& plugins, CommandSink commands);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the handler (with reply) on the view's own user-content manager.
  void attach(WebKitWebView* view, WebKitUserContentManager* manager);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void dispatch(std::string name, Json args, Responder respond);

  std::string window_label_;
  std::string trusted_origin_;
  const PermissionTable& permissions_;
  const std::vector<std::unique_ptr<Plugin>>& plugins_;
  CommandSink commands_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace launcher::shell
