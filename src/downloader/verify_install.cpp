/*
 * Compares the digests found on disk with the manifest's and collects the differences before
 * failing, so that the message can give their total. Files on disk that the manifest does not list
 * are not reported.
 */
#include "downloader/verify_install.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "downloader/scan.hpp"

namespace launcher::downloader {

Status verify_installation(const std::filesystem::path& install_dir,
                           const FileMap& manifest_files) {
  const FileMap local = read_local_files(install_dir);
  std::vector<std::string> problems;
  for (const auto& [path, entry] : manifest_files) {
    const auto found = local.find(path);
    if (found == local.end()) {
      problems.push_back(fmt::format("{}: missing after extraction", path));
    } else if (found->second.hash != entry.hash) {
      problems.push_back(
          fmt::format("{}: expected {}, got {}", path, entry.hash, found->second.hash));
    }
  }
  if (problems.empty()) return {};
  constexpr std::size_t SHOWN = 5;
  // For 12 problems the message counts 12 and shows 5; for 3, the minimum keeps the end iterator
  // inside the vector.
  const std::size_t shown = std::min(problems.size(), SHOWN);
  return fail(fmt::format(
      "Post-extraction verification failed ({} files): {}", problems.size(),
      fmt::join(problems.begin(), problems.begin() + static_cast<std::ptrdiff_t>(shown), "; ")));
}

}  // namespace launcher::downloader
