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

// The page's message handler, window.webkit.messageHandlers.velmora, exists only in this script
// world of its own, and the world only in the top frame, where a relay script joins it to the
// page: the page posts {velmora: "call", id, text} to its own window and gets
// {velmora: "reply", id, text} back. A frame's messages come from another window and are refused.
inline constexpr const char* BRIDGE_HANDLER_NAME = "velmora";
inline constexpr const char* BRIDGE_WORLD = "velmora";

using CommandSink = std::function<bool(Invocation)>;

// Carries calls from one window's page to the services and the command handler. Only the top
// frame reaches the handler (see above), and every call is judged by what the view shows.
class Bridge {
 public:
  Bridge(std::string window_label, std::string trusted_origin, const PermissionTable& permissions,
         const std::vector<std::unique_ptr<Plugin>>& plugins, CommandSink commands);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the handler (with reply) and its relay on the view's own user-content manager.
  void attach(WebKitWebView* view, WebKitUserContentManager* manager);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void dispatch(const std::string& name, Json args, const Responder& respond);

  std::string window_label_;
  std::string trusted_origin_;
  const PermissionTable& permissions_;
  const std::vector<std::unique_ptr<Plugin>>& plugins_;
  CommandSink commands_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace launcher::shell
