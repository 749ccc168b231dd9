/*
 * Opens addresses with the desktop's default application through GIO's asynchronous launch. Both
 * operations end in launch_default: open_url passes its address on, while reveal_item_in_dir first
 * turns a file path into the URI of its folder. Argument errors are answered at once and a launch
 * is answered from GIO's callback, so handle returning true says only that the operation was
 * known.
 */
#include "plugins/opener/opener_plugin.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <filesystem>

#include "base/command_args.hpp"
#include "shell/gobject_ptr.hpp"

namespace launcher::plugins::opener {
namespace {

// Keeps the address, needed for the error text, and the responder alive from the launch until
// GIO's callback frees them.
struct PendingOpen {
  std::string uri;
  Responder respond;
};

void launch_default(const std::string& uri, Responder respond) {
  const auto context = shell::GObjectPtr<GdkAppLaunchContext>::adopt(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
        GError* raw = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &raw) == FALSE) {
          const shell::GErrorPtr error(raw);
          pending->respond(fail(fmt::format("Failed to open {}: {}", pending->uri,
                                            error ? error->message : "unknown error")));
          return;
        }
        pending->respond(Json(nullptr));
      },
      new PendingOpen{uri, std::move(respond)});
}

class OpenerPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  bool handle(shell::ServiceCall& call) override {
    if (call.operation == "open_url") {
      auto url = string_arg(call.args, "url", "opener.open_url");
      if (!url) {
        call.respond(fail(url.error()));
      } else if (call.args.contains("with") && !call.args["with"].is_null()) {
        // Reached only for a non-null "with"; an explicit null counts as absent.
        call.respond(fail("opener.open_url: opening with a chosen application is not supported"));
      } else {
        launch_default(*url, call.respond);
      }
      return true;
    }
    if (call.operation == "reveal_item_in_dir") {
      auto path = string_arg(call.args, "path", "opener.reveal_item_in_dir");
      if (!path) {
        call.respond(fail(path.error()));
        return true;
      }
      // Opens the containing folder; selecting the item itself needs the file manager's
      // own D-Bus interface, which not every desktop has.
      const auto folder = std::filesystem::path(*path).parent_path();
      const shell::GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
      if (!uri) {
        call.respond(fail(fmt::format("Failed to reveal {}: not an absolute path", *path)));
        return true;
      }
      launch_default(uri.get(), call.respond);
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace launcher::plugins::opener
