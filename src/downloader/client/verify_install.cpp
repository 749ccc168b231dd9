/*
 * Compares installed files with the manifest's digests and words the differences for the user. The
 * three verify functions differ in where the MD5s come from: a scan of the installation, the
 * digests an extraction passed in, or a fresh hash of the written files. All of them end in
 * report(), which reads a file again only for its SHA-256. confirmed_by_sha256 stands apart and
 * filters a set of local files before an update.
 */
#include "downloader/client/verify_install.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/mutex.hpp"
#include "downloader/digest/hash_file.hpp"
#include "downloader/local/scan.hpp"
#include "downloader/parallel_jobs.hpp"

namespace launcher::downloader {
namespace {

// The problems of `paths` as found in `local`, in the verification's text.
[[nodiscard]] Status report(const std::filesystem::path& install_dir, const FileMap& manifest_files,
                            const std::vector<std::string>& paths, const FileMap& local) {
  // Each path yields at most one problem, and the SHA-256 is computed only once the MD5 matches.
  // Each path must be listed in the manifest, since at() throws otherwise.
  std::vector<std::string> problems;
  for (const std::string& path : paths) {
    const ManifestEntry& entry = manifest_files.at(path);
    const auto found = local.find(path);
    if (found == local.end()) {
      problems.push_back(fmt::format("{}: missing after extraction", path));
    } else if (found->second.hash != entry.hash) {
      problems.push_back(
          fmt::format("{}: expected {}, got {}", path, entry.hash, found->second.hash));
    } else if (!entry.sha256.empty()) {
      // A signed manifest's strong digest: the MD5 alone can be matched on purpose.
      auto strong = sha256_file(install_dir / path);
      if (!strong || *strong != entry.sha256) {
        problems.push_back(fmt::format("{}: expected SHA-256 {}, got {}", path, entry.sha256,
                                       strong ? *strong : strong.error()));
      }
    }
  }
  if (problems.empty()) return {};
  constexpr std::size_t SHOWN = 5;
  // With 8 problems the text counts 8 and lists the first 5; with 2 the smaller number keeps the
  // range within the vector.
  const std::size_t shown = std::min(problems.size(), SHOWN);
  return fail(fmt::format(
      "Post-extraction verification failed ({} files): {}", problems.size(),
      fmt::join(problems.begin(), problems.begin() + static_cast<std::ptrdiff_t>(shown), "; ")));
}

}  // namespace

Status verify_installation(const std::filesystem::path& install_dir,
                           const FileMap& manifest_files) {
  std::vector<std::string> paths;
  paths.reserve(manifest_files.size());
  for (const auto& [path, entry] : manifest_files) paths.push_back(path);
  return report(install_dir, manifest_files, paths, read_local_files(install_dir));
}

Status verify_extraction(const std::filesystem::path& install_dir, const FileMap& manifest_files,
                         const std::optional<FileMap>& written) {
  // Without digests from the extraction, only a scan can tell what is on disk.
  if (!written) return verify_installation(install_dir, manifest_files);
  std::vector<std::string> paths;
  paths.reserve(manifest_files.size());
  for (const auto& [path, entry] : manifest_files) {
    // The scan leaves HD map files out, and sees what the extraction did not place.
    if (is_hdmap_path(path) || !written->contains(path)) {
      return verify_installation(install_dir, manifest_files);
    }
    paths.push_back(path);
  }
  return report(install_dir, manifest_files, paths, *written);
}

Status verify_written_files(const std::filesystem::path& install_dir, const FileMap& manifest_files,
                            const std::vector<std::string>& written) {
  FileMap local;
  for (const std::string& path : written) {
    // Like the scan, a regular file only: what a link points to is not what was written.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(
            std::filesystem::symlink_status(install_dir / path, ec))) {
      continue;
    }
    // A file that cannot be hashed stays out of `local` and is reported as missing. The size is
    // left at 0 because report() compares digests only.
    if (auto digest = hash_file(install_dir / path)) local[path] = {0, std::move(*digest)};
  }
  return report(install_dir, manifest_files, written, local);
}

// Drops files whose MD5 matches but whose SHA-256 does not, so that they count as missing and are
// fetched again. Meant for manifests that list a SHA-256 for each file: an empty one matches
// nothing.
FileMap confirmed_by_sha256(const std::filesystem::path& install_dir, const FileMap& manifest_files,
                            FileMap local) {
  std::vector<std::string> matching;  // by MD5: the files the update would leave alone
  for (const auto& [path, entry] : manifest_files) {
    const auto found = local.find(path);
    if (found != local.end() && found->second.hash == entry.hash) matching.push_back(path);
  }
  Mutex mutex;
  std::vector<std::string> refuted;
  (void)run_in_parallel(matching.size(), 2,
                        [&](std::size_t index, std::size_t, const std::stop_token&) {
                          const std::string& path = matching[index];
                          auto strong = sha256_file(install_dir / path);
                          if (!strong || *strong != manifest_files.at(path).sha256) {
                            // The jobs run side by side and share only this list for writing.
                            const MutexLock lock(mutex);
                            refuted.push_back(path);
                          }
                          // A mismatch is an answer and not a failed job, so success is returned
                          // for it too.
                          return Status{};
                        });
  for (const std::string& path : refuted) local.erase(path);
  return local;
}

}  // namespace launcher::downloader
