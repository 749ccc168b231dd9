#include "updater/installer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/capture_program.hpp"
#include "platform/run_program.hpp"

namespace launcher::updater {
namespace {

// pkexec's statuses of its own: the user dismissed the prompt; or no authorisation was obtained
// (not authorised, no authentication agent, or pkexec's own error: its message tells which).
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORISED = 127;
// sudo's status when it refused before running anything.
constexpr int SUDO_REFUSED = 1;

constexpr const char* CANCELLED = "the update installation was cancelled";
constexpr std::string_view HELPER_PREFIX = "install-update: ";

std::string installation_failed(std::string_view why) {
  return fmt::format("the update could not be installed: {}", why);
}

bool says(const std::string& text, std::string_view phrase) {
  return text.find(phrase) != std::string::npos;
}

// The last line of `text` that starts with `prefix`, without it; else the last line at all.
std::string last_line(std::string_view text, std::string_view prefix = {}) {
  std::string_view found;
  std::string_view any;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    any = line;
    if (!prefix.empty() && line.starts_with(prefix)) found = line.substr(prefix.size());
  }
  return std::string(found.empty() ? any : found);
}

// The helper's answer, as whichever tool ran it passed it on.
Status helper_result(const platform::ProgramOutput& run, std::string_view tool) {
  if (run.status == 0) return {};
  const auto message = last_line(run.err, HELPER_PREFIX);
  if (!message.empty()) return fail(installation_failed(message));
  return fail(installation_failed(fmt::format("{} ended with status {}", tool, run.status)));
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

PackageToolInstaller::PackageToolInstaller(PasswordPrompt prompt, PackageTools tools)
    : prompt_(std::move(prompt)), tools_(std::move(tools)) {}

Status PackageToolInstaller::install(const std::filesystem::path& package,
                                     const PackageOffer& offer) {
  const std::vector<std::string> helper = {tools_.helper, package.string(), offer.signature,
                                           offer.version};
  if (executable(tools_.pkexec)) {
    std::vector<std::string> argv = {tools_.pkexec};
    argv.insert(argv.end(), helper.begin(), helper.end());
    const auto run = platform::capture_program(argv);
    if (!run) return fail(installation_failed(fmt::format("pkexec: {}", run.error())));
    if (run->status == PKEXEC_DISMISSED) return fail(CANCELLED);
    if (run->status != PKEXEC_NOT_AUTHORISED) return helper_result(*run, "pkexec");
    if (says(run->err, "Not authorized")) {
      return fail(installation_failed("this user is not authorised to install software"));
    }
    // Only a missing prompt sends us on to sudo; any other failure of pkexec is final.
    if (!says(run->err, "No authentication agent found")) {
      const auto why = last_line(run->err);
      return fail(installation_failed(why.empty() ? "pkexec ended with status 127" : why));
    }
  }
  if (!executable(tools_.sudo)) {
    return fail(installation_failed(
        "no privilege prompt is available on this desktop, and sudo is not installed"));
  }
  // Without asking first: sudo may need no password here (a rule, or credentials still fresh).
  std::vector<std::string> quiet = {tools_.sudo, "-n", "--"};
  quiet.insert(quiet.end(), helper.begin(), helper.end());
  const auto tried = platform::capture_program(quiet);
  if (!tried) return fail(installation_failed(fmt::format("sudo: {}", tried.error())));
  if (tried->status != SUDO_REFUSED || !says(tried->err, "a password is required")) {
    if (tried->status == SUDO_REFUSED) return fail(installation_failed(last_line(tried->err)));
    return helper_result(*tried, "sudo");
  }
  // The password goes to sudo's standard input only, never onto a command line.
  auto password = prompt_ ? prompt_() : std::nullopt;
  if (!password) return fail(CANCELLED);
  password->append_newline();  // within the room the text reserved, so it never moves
  std::vector<std::string> asking = {tools_.sudo, "-S", "-k", "-p", "", "--"};
  asking.insert(asking.end(), helper.begin(), helper.end());
  const auto run = platform::capture_program(asking, password->view());
  if (!run) return fail(installation_failed(fmt::format("sudo: {}", run.error())));
  if (run->status == SUDO_REFUSED) {
    if (says(run->err, "incorrect password")) {
      return fail(installation_failed("the password was not accepted"));
    }
    return fail(installation_failed(last_line(run->err)));
  }
  return helper_result(*run, "sudo");
}

Status CommandInstaller::install(const std::filesystem::path& package,
                                 const PackageOffer& /*offer*/) {
  const auto status = platform::run_program({program_, package.string()});
  if (!status) return fail(installation_failed(fmt::format("{}: {}", program_, status.error())));
  if (*status != 0) {
    return fail(installation_failed(fmt::format("{} ended with status {}", program_, *status)));
  }
  return {};
}

}  // namespace launcher::updater
