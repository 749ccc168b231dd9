#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

  [[nodiscard]] virtual Status install(const std::filesystem::path& package) = 0;
};

// Asks the user for their password; nothing when they cancel. Called off the main thread.
using PasswordPrompt = std::function<std::optional<SecretText>()>;

struct PackageTools {
  std::string pkexec = "/usr/bin/pkexec";
  std::string sudo = "/usr/bin/sudo";
  std::string apt_get = "/usr/bin/apt-get";
};

// The Debian package through the system's package tool with administrator rights: the desktop's
// privilege prompt (pkexec) where there is one, else sudo with the password from `prompt`.
class PackageToolInstaller final : public Installer {
 public:
  PackageToolInstaller(PasswordPrompt prompt, PackageTools tools = {});
  [[nodiscard]] Status install(const std::filesystem::path& package) override;

 private:
  PasswordPrompt prompt_;
  PackageTools tools_;
};

// Runs `program <package>`; success is exit status 0. Stands in for the package tool in tests.
class CommandInstaller final : public Installer {
 public:
  explicit CommandInstaller(std::string program) : program_(std::move(program)) {}
  [[nodiscard]] Status install(const std::filesystem::path& package) override;

 private:
  std::string program_;
};

}  // namespace launcher::updater
