/*
 * Finds out what a downloaded Debian package claims to be and compares that with the offer. The
 * reading half runs dpkg-deb on the file and parses the two fields from its output; the comparing
 * half works on the resulting identity alone. A failure in either comes back as an error text.
 */
#include "updater/debian/package_fields.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/capture_program.hpp"

namespace launcher::updater {
namespace {

constexpr const char* NOT_A_PACKAGE = "the update is not a readable Debian package";

// The first line of a tool's complaint, for the end of our own text.
std::string first_line(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  // Without a line break find gives npos, and substr then takes the whole text.
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

Result<PackageIdentity> read_package_identity(const std::filesystem::path& file,
                                              const std::string& dpkg_deb) {
  // Fields come out in the order asked, one "Name: value" a line.
  const auto run =
      platform::capture_program({dpkg_deb, "--field", file.string(), "Package", "Version"});
  // The tool could not be run at all; a run that ended with a nonzero status is handled next, with
  // the tool's own words if it gave some.
  if (!run) return fail(fmt::format("{}: {}: {}", NOT_A_PACKAGE, dpkg_deb, run.error()));
  if (run->status != 0) {
    const auto why = first_line(run->err);
    return fail(why.empty() ? std::string(NOT_A_PACKAGE)
                            : fmt::format("{}: {}", NOT_A_PACKAGE, why));
  }
  PackageIdentity identity;
  std::string_view rest = run->out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a line break uses up the rest, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    for (auto [name, field] : {std::pair{std::string_view("Package: "), &identity.package},
                               std::pair{std::string_view("Version: "), &identity.version}}) {
      // From "Version: 2.0.1" the nine characters of the prefix are cut, leaving "2.0.1". Lines
      // with neither prefix are passed over.
      if (line.starts_with(name)) *field = std::string(line.substr(name.size()));
    }
  }
  // A field that is absent or blank leaves its string empty, so this catches both.
  if (identity.package.empty() || identity.version.empty()) {
    return fail(fmt::format("{}: it names no package or no version", NOT_A_PACKAGE));
  }
  return identity;
}

Status check_offered_identity(const PackageIdentity& identity, std::string_view expected_package,
                              std::string_view offered_version) {
  // Both comparisons are of exact text, not of version order: "2.0.1-1" is refused where "2.0.1"
  // was offered.
  if (identity.package != expected_package) {
    return fail(
        fmt::format("the update package is {}, not {}", identity.package, expected_package));
  }
  if (identity.version != offered_version) {
    return fail(fmt::format("the update package is version {}, not the offered {}",
                            identity.version, offered_version));
  }
  return {};
}

}  // namespace launcher::updater
