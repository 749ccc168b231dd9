#include "install_update/dpkg_versions.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/capture_program.hpp"

namespace launcher::install_update {
namespace {

// The first line of a tool's complaint, for the end of our own text.
std::string first_line(std::string_view text) {
  text = trim_whitespace(text);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

Checked<std::string> installed_version(const std::string& dpkg_query, const std::string& package) {
  const auto run = platform::capture_program(
      {dpkg_query, "--show", "--showformat=${db:Status-Status} ${Version}", package});
  if (!run) {
    return refuse(SYSTEM_ERROR, fmt::format("cannot run {}: {}", dpkg_query, run.error()));
  }
  const auto not_installed = [&] {
    return refuse(REFUSED,
                  fmt::format("{} is not installed, so there is nothing to update", package));
  };
  // A package the database has never heard of.
  if (run->status == 1 && run->err.find("no packages found") != std::string::npos) {
    return not_installed();
  }
  if (run->status != 0) {
    return refuse(SYSTEM_ERROR, fmt::format("{} ended with status {}: {}", dpkg_query, run->status,
                                            first_line(run->err)));
  }
  const std::string_view answer = trim_whitespace(run->out);
  const auto space = answer.find(' ');
  const std::string_view status = answer.substr(0, space);
  const std::string_view version =
      space == std::string_view::npos ? std::string_view{} : answer.substr(space + 1);
  // Removed, its configuration kept ("config-files"), or only known ("not-installed"); every
  // other status has the package's files on disk, a failed earlier update's included.
  if (status == "not-installed" || status == "config-files" || version.empty()) {
    return not_installed();
  }
  return std::string(version);
}

Checked<bool> is_newer(const std::string& dpkg, const std::string& version,
                       const std::string& installed) {
  const auto run =
      platform::capture_program({dpkg, "--compare-versions", version, "gt", installed});
  if (!run) return refuse(SYSTEM_ERROR, fmt::format("cannot run {}: {}", dpkg, run.error()));
  if (run->status == 0) return true;
  if (run->status == 1) return false;
  return refuse(REFUSED, fmt::format("{} cannot compare {} with {}: {}", dpkg, version, installed,
                                     first_line(run->err)));
}

}  // namespace launcher::install_update
