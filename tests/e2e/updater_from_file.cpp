// Test-only replacement for the updater's settings: an "updater" object in the test
// configuration file ({"endpoints": [...], "pubkey": "...", "installer": "/path/to/program"})
// points the updater at a local server and a test key, and names the program that stands in for
// the package tool. Without it the manifest's settings apply and nothing can be installed.
#include <string>

#include "base/json.hpp"
#include "commands/config/config.hpp"
#include "plugins/updater/updater_setup.hpp"

namespace launcher::plugins::updater {
namespace {

class RefusingInstaller final : public launcher::updater::Installer {
 public:
  Status install(const std::filesystem::path& /*package*/,
                 const launcher::updater::PackageOffer& /*offer*/) override {
    return fail("no installer is configured for this test");
  }
};

}  // namespace

UpdaterSetup updater_setup(shell::ShellControl& shell) {
  UpdaterSetup setup{shell.manifest().updater, std::make_unique<RefusingInstaller>()};
  const auto doc = Json::parse(commands::config::embedded_config_document(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("updater")) return setup;
  const Json& updater = doc.at("updater");
  if (const auto endpoints = updater.find("endpoints"); endpoints != updater.end()) {
    setup.config.endpoints = endpoints->get<std::vector<std::string>>();
  }
  setup.config.pubkey = updater.value("pubkey", setup.config.pubkey);
  if (const auto installer = updater.find("installer"); installer != updater.end()) {
    setup.installer =
        std::make_unique<launcher::updater::CommandInstaller>(installer->get<std::string>());
  }
  return setup;
}

}  // namespace launcher::plugins::updater
