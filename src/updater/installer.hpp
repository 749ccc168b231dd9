#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/secret_text.hpp"

namespace launcher::updater {

// Installs a verified package file. Called off the main thread.
class Installer {
 public:
  Installer() = default;
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;
  virtual ~Installer() = default;

  // `sha256` is the digest (lower-case hex) of the bytes whose signature was verified.
  [[nodiscard]] virtual Status install(const std::filesystem::path& package,
                                       std::string_view sha256) = 0;
};

// Asks the user for their password; nothing when they cancel. Called off the main thread.
using PasswordPrompt = std::function<std::optional<SecretText>()>;

struct PackageTools {
  std::string pkexec = "/usr/bin/pkexec";
  std::string sudo = "/usr/bin/sudo";
  // The root helper that copies, checks and installs the package (its polkit action names it).
  std::string helper = "/usr/lib/velmora-launcher/install-update";
};

// The Debian package installed by the root helper with administrator rights: through the
// desktop's privilege prompt (pkexec) where there is one, else through sudo, without a password
// when sudo needs none, with the password from `prompt` when it does.
class PackageToolInstaller final : public Installer {
 public:
  PackageToolInstaller(PasswordPrompt prompt, PackageTools tools = {});
  [[nodiscard]] Status install(const std::filesystem::path& package,
                               std::string_view sha256) override;

 private:
  PasswordPrompt prompt_;
  PackageTools tools_;
};

// Runs `program <package>`; success is exit status 0. Stands in for the package tool in tests.
class CommandInstaller final : public Installer {
 public:
  explicit CommandInstaller(std::string program) : program_(std::move(program)) {}
  [[nodiscard]] Status install(const std::filesystem::path& package,
                               std::string_view sha256) override;

 private:
  std::string program_;
};

}  // namespace launcher::updater
