#include "plugins/updater/updater_plugin.hpp"

#include <fmt/format.h>

namespace launcher::plugins::updater {
namespace {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  Status init(shell::ShellControl& shell) override {
    config_ = shell.manifest().updater;
    if (config_.endpoints.empty()) return fail("no update endpoint configured");
    if (config_.pubkey.empty()) return fail("no update public key configured");
    return {};
  }

  bool handle(shell::ServiceCall& call) override {
    const auto& op = call.operation;
    if (op != "check" && op != "download" && op != "install" && op != "download_and_install") {
      return false;
    }
    call.respond(fail(NOT_AVAILABLE));
    return true;
  }

 private:
  shell::UpdaterConfig config_;  // endpoints and public key, for the check and install to come
};

}  // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace launcher::plugins::updater
