/*
 * Connects the launcher's self-update to service calls. init() checks the configuration and builds
 * one shared SelfUpdater; handle() then moves checks and installs to background tasks, which
 * answer through the call's own responder when they finish. handle() uses what init() stored, so
 * init() must have succeeded first.
 */
#include "plugins/updater/updater_plugin.hpp"

#include <memory>
#include <string>

#include "base/built_once.hpp"
#include "base/command_args.hpp"
#include "downloader/http/http_client.hpp"
#include "plugins/updater/updater_setup.hpp"
#include "updater/build_target.hpp"
#include "updater/self_updater.hpp"

namespace launcher::plugins::updater {
namespace {

using launcher::updater::SelfUpdater;

// The updater's own client: unlike the game's, it never follows a redirect from https to http.
Result<downloader::HttpClient> updater_http_client() {
  // Never destroyed: an update task may still be using it while the process exits.
  static auto& client = *new BuiltOnce<downloader::HttpClient>();
  return client.get([]() -> Result<downloader::HttpClient> {
    auto made = downloader::HttpClient::create({.https_stays_https = true});
    if (!made) return fail("Failed to create HTTP client: " + made.error());
    return made;
  });
}

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  [[nodiscard]] Status init(shell::ShellControl& shell) override {
    shell_ = &shell;
    auto setup = updater_setup(shell);
    // Without an endpoint or a public key init() fails before an updater is made, so a missing key
    // is reported at start-up and not during an update.
    if (setup.config.endpoints.empty()) return fail("no update endpoint configured");
    if (setup.config.pubkey.empty()) return fail("no update public key configured");
    launcher::updater::UpdaterSettings settings;
    settings.endpoints = std::move(setup.config.endpoints);
    settings.pubkey = std::move(setup.config.pubkey);
    const auto& product = shell.manifest().product;
    settings.target = launcher::updater::this_build(product.version, product.bundle_type);
    settings.package_name = VELMORA_DEB_PACKAGE;
    // Passes the function itself and not a client, so init() neither creates a client nor fails
    // because one could not be made.
    updater_ = std::make_shared<SelfUpdater>(updater_http_client, std::move(settings),
                                             std::move(setup.installer));
    return {};
  }

  bool handle(shell::ServiceCall& call) override {
    const auto& op = call.operation;
    if (op == "check") {
      // The responder is moved into the task, so `call` must not be answered here afterwards. The
      // copied shared_ptr keeps the updater alive for as long as the task runs.
      shell_->tasks().spawn(
          [updater = updater_, respond = std::move(call.respond)] { respond(updater->check()); });
      return true;
    }
    if (op == "download_and_install") {
      // The argument is checked before a task is spawned, so a bad channel is answered at once.
      auto channel = string_arg(call.args, "channel", "updater.download_and_install");
      if (!channel) {
        call.respond(fail(channel.error()));
        return true;
      }
      // `events` is captured by reference and belongs to the shell, which therefore has to outlive
      // the task.
      shell_->tasks().spawn([updater = updater_, &events = shell_->events(),
                             name = std::move(*channel), respond = std::move(call.respond)] {
        auto done = updater->download_and_install(events, name);
        respond(done ? CommandReply(Json(nullptr)) : CommandReply(fail(done.error())));
      });
      return true;
    }
    if (op == "download" || op == "install") {
      call.respond(fail(NOT_AVAILABLE));
      return true;
    }
    return false;
  }

 private:
  shell::ShellControl* shell_ = nullptr;
  std::shared_ptr<SelfUpdater> updater_;  // shared with the tasks that outlive a call
};

}  // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace launcher::plugins::updater
