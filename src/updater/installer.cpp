#include "updater/installer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/run_program.hpp"

namespace launcher::updater {
namespace {

// pkexec's status when no authentication agent could ask the user (or it may not ask).
constexpr int PKEXEC_NO_AGENT = 127;
// pkexec's status when the user dismissed the prompt.
constexpr int PKEXEC_DISMISSED = 126;

constexpr const char* CANCELLED = "the update installation was cancelled";

[[nodiscard]] Status exit_status_result(const Result<int>& status, std::string_view tool) {
  if (!status)
    return fail(fmt::format("the update could not be installed: {}: {}", tool, status.error()));
  if (*status != 0) {
    return fail(
        fmt::format("the update could not be installed: {} ended with status {}", tool, *status));
  }
  return {};
}

}  // namespace

PackageToolInstaller::PackageToolInstaller(PasswordPrompt prompt, PackageTools tools)
    : prompt_(std::move(prompt)), tools_(std::move(tools)) {}

Status PackageToolInstaller::install(const std::filesystem::path& package) {
  const std::vector<std::string> apt = {tools_.apt_get, "install", "-y", package.string()};
  if (::access(tools_.pkexec.c_str(), X_OK) == 0) {
    std::vector<std::string> argv = {tools_.pkexec};
    argv.insert(argv.end(), apt.begin(), apt.end());
    const auto status = platform::run_program(argv);
    if (status && *status == PKEXEC_DISMISSED) return fail(CANCELLED);
    if (!status || *status != PKEXEC_NO_AGENT) return exit_status_result(status, "pkexec");
  }
  // No privilege prompt on this desktop: sudo, with the password on its standard input only.
  auto password = prompt_ ? prompt_() : std::nullopt;
  if (!password) return fail(CANCELLED);
  password->append_newline();  // within the room the text reserved, so it never moves
  std::vector<std::string> argv = {tools_.sudo, "-S", "-k", "-p", "", "--"};
  argv.insert(argv.end(), apt.begin(), apt.end());
  return exit_status_result(platform::run_program(argv, password->view()), "sudo");
}

Status CommandInstaller::install(const std::filesystem::path& package) {
  return exit_status_result(platform::run_program({program_, package.string()}), program_);
}

}  // namespace launcher::updater
