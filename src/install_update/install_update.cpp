/*
 * Runs one update as a row of gates: the user, the shape of the three arguments, the key file, a
 * fresh run folder, the copy, the checks on that copy and last the package tool. Each gate that
 * fails returns its status at once with one line on standard error, so the installer starts only
 * when the earlier ones have passed. Argument and key checks come before anything is written to
 * disk. Once copied, the caller's path is not used again: the signature check, the package reader
 * and the installer all get the path of the copy.
 */
#include "install_update/install_update.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "base/removed_at_scope_end.hpp"
#include "base/write_all.hpp"
#include "downloader/signature/minisign.hpp"
#include "install_update/dpkg_versions.hpp"
#include "install_update/package_copy.hpp"
#include "install_update/update_key.hpp"
#include "install_update/work_folder.hpp"
#include "platform/run_program.hpp"
#include "updater/debian/package_fields.hpp"

namespace launcher::install_update {
namespace {

namespace fs = std::filesystem;

// A .minisig is four short lines; its base64 text a few hundred characters.
constexpr std::size_t MAX_SIGNATURE_TEXT = 4096;
constexpr std::size_t MAX_VERSION_TEXT = 128;

// Hands the status back so that a caller can report and return in one statement.
int say(int status, std::string_view message) {
  write_stderr_line(fmt::format("{}{}", MESSAGE_PREFIX, message));
  return status;
}

int say(const Refusal& refusal) { return say(refusal.status, refusal.message); }

// A Debian version: [epoch:]upstream[-revision], starting with a digit.
bool is_package_version(std::string_view text) {
  // The test for empty text comes first because front() on an empty string is undefined.
  // "2:1.4.0-1" passes, "v1.4" fails at its first letter and "1.4 beta" at the space.
  return !text.empty() && text.size() <= MAX_VERSION_TEXT && text.front() >= '0' &&
         text.front() <= '9' && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  std::string_view(".+~-:").find(c) != std::string_view::npos;
         });
}

// Everything checked between the arguments and the package tool, on the copy alone.
Checked<void> check_copy(const fs::path& copy, const std::string& signature,
                         const std::string& version, const std::string& key,
                         const Settings& settings) {
  // The signature comes first, so the control data is parsed only after the bytes have verified
  // against the key.
  if (!signature::verify_minisign(copy, signature, key)) {
    return refuse(REFUSED, "the package's signature does not verify with the update key " +
                               settings.key_file.string());
  }
  const auto identity = updater::read_package_identity(copy, settings.dpkg_deb);
  if (!identity) return refuse(REFUSED, identity.error());
  if (auto offered = updater::check_offered_identity(*identity, settings.package_name, version);
      !offered) {
    return refuse(REFUSED, offered.error());
  }
  const auto installed = installed_version(settings.dpkg_query, settings.package_name);
  if (!installed) return tl::unexpected(installed.error());
  // The outer result tells whether the versions could be compared, the bool inside tells the
  // outcome, so both need a test.
  const auto newer = is_newer(settings.dpkg, identity->version, *installed);
  if (!newer) return tl::unexpected(newer.error());
  if (!*newer) {
    return refuse(REFUSED,
                  fmt::format("the update package's version {} is not newer than the installed {}",
                              identity->version, *installed));
  }
  return {};
}

}  // namespace

int run(std::span<const std::string> args, const Settings& settings) {
  // Before anything of the caller's is looked at.
  if (settings.require_root && ::geteuid() != 0) return say(REFUSED, "must be run as root");
  if (args.size() != 3) return say(USAGE, "usage: install-update PACKAGE SIGNATURE VERSION");
  const fs::path package = args[0];
  const std::string& signature = args[1];
  const std::string& version = args[2];
  // The comparison is case-sensitive and looks at the last suffix: "/tmp/a.deb" passes,
  // "/tmp/a.DEB" and "a.deb" are usage errors.
  if (!package.is_absolute() || package.extension() != ".deb") {
    return say(USAGE, fmt::format("{} is not the absolute path of a .deb file", package.string()));
  }
  // The length is tested before the text is parsed, which bounds the work an argument can cause.
  if (signature.size() > MAX_SIGNATURE_TEXT || !signature::read_minisign_signature(signature)) {
    return say(USAGE, "the signature is not the base64 text of a minisign signature file");
  }
  if (!is_package_version(version)) {
    return say(USAGE, fmt::format("{} is not a package version", version));
  }

  const auto key = read_update_key(settings.key_file);
  if (!key) return say(key.error());
  const auto folder = make_run_folder(settings.work_root);
  if (!folder) return say(folder.error());
  // Removed with everything in it at the end, installed or not.
  const RemovedAtScopeEnd run_folder(*folder);
  const fs::path copy = run_folder.path() / "package.deb";
  if (auto copied = copy_package(package, copy, updater::MAX_PACKAGE_BYTES); !copied) {
    return say(copied.error());
  }
  if (auto checked = check_copy(copy, signature, version, *key, settings); !checked) {
    return say(checked.error());
  }

  // The copy's path goes last, as an argument of its own. apt-get takes an argument as a file only
  // when it contains a slash, which an absolute work_root ensures.
  std::vector<std::string> argv = settings.installer;
  argv.push_back(copy.string());
  const auto status = platform::run_program(argv);
  // No status means the program could not be run, a status other than 0 that it ran and failed.
  // Both end as INSTALL_FAILED.
  if (!status) {
    return say(INSTALL_FAILED, fmt::format("cannot run {}: {}", argv[0], status.error()));
  }
  if (*status != 0) {
    return say(INSTALL_FAILED, fmt::format("{} ended with status {}", argv[0], *status));
  }
  return INSTALLED;
}

}  // namespace launcher::install_update
