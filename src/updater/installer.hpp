#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "updater/secret_text.hpp"

namespace launcher::updater {

// What the feed offered with a package, which the root helper checks again on a copy of its own
// rather than trust the launcher's check.
struct PackageOffer {
  std::string signature;  // base64 of the package's .minisig, as the feed gave it
  std::string version;    // the offered version, without leading "v"s
};

// Installs a verified package file. Called off the main thread.
class Installer {
 public:
  Installer() = default;
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;
  virtual ~Installer() = default;

  [[nodiscard]] virtual Status install(const std::filesystem::path& package,
                                       const PackageOffer& offer) = 0;
};

// Asks the user for their password; nothing when they cancel. Called off the main thread.
using PasswordPrompt = std::function<std::optional<SecretText>()>;

struct PackageTools {
  std::string pkexec = "/usr/bin/pkexec";
  std::string sudo = "/usr/bin/sudo";
  // The root helper that copies, checks and installs the package (its polkit action names it):
  // `install-update PACKAGE SIGNATURE VERSION`.
  std::string helper = "/usr/lib/velmora-launcher/install-update";
};

// The Debian package installed by the root helper with administrator rights: through the
// desktop's privilege prompt (pkexec) where there is one, else through sudo, without a password
// when sudo needs none, with the password from `prompt` when it does.
class PackageToolInstaller final : public Installer {
 public:
  PackageToolInstaller(PasswordPrompt prompt, PackageTools tools = {});
  [[nodiscard]] Status install(const std::filesystem::path& package,
                               const PackageOffer& offer) override;

 private:
  PasswordPrompt prompt_;
  PackageTools tools_;
};

// Runs `program <package>`; success is exit status 0. Stands in for the package tool in tests.
class CommandInstaller final : public Installer {
 public:
  explicit CommandInstaller(std::string program) : program_(std::move(program)) {}
  [[nodiscard]] Status install(const std::filesystem::path& package,
                               const PackageOffer& offer) override;

 private:
  std::string program_;
};

}  // namespace launcher::updater
