#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// After an extraction: every manifest file must be on disk with its digest. Fails with
// "Post-extraction verification failed (N files): " and the first five problems.
[[nodiscard]] Status verify_installation(const std::filesystem::path& install_dir,
                                         const FileMap& manifest_files);

// The same check from `written`, the digests taken of the files as the extraction placed them
// (WrittenDigests), when they hold every manifest file; from a scan when they do not.
[[nodiscard]] Status verify_extraction(const std::filesystem::path& install_dir,
                                       const FileMap& manifest_files,
                                       const std::optional<FileMap>& written);

// The same check and text for the files at `written` alone (manifest paths), after an update
// that wrote only those.
[[nodiscard]] Status verify_written_files(const std::filesystem::path& install_dir,
                                          const FileMap& manifest_files,
                                          const std::vector<std::string>& written);

// The files of `local` (the scan's, by MD5) that a signed manifest's SHA-256 vouches for too:
// one whose MD5 matches its manifest entry but whose SHA-256 does not (an MD5 can be matched on
// purpose) is left out, so that the update writes it again. For the first signed run on an
// installation that nothing signed has vouched for before. Digests on two threads.
[[nodiscard]] FileMap confirmed_by_sha256(const std::filesystem::path& install_dir,
                                          const FileMap& manifest_files, FileMap local);

}  // namespace launcher::downloader
