#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// The entries of a partly fetched archive that an update applies, and the files they write.
struct EntrySelection {
  std::vector<std::uint64_t> indices;  // in central directory order
  std::vector<std::string> files;      // manifest paths, each checked once written
};

// An archive of which only the entries an update needs were fetched, each at its own offset in
// a sparse file of the archive's length.
struct PartialArchive {
  std::filesystem::path path;
  EntrySelection entries;
  std::uint64_t fetched = 0;  // bytes transferred for it
};

// One downloaded client update that is not installed yet, because the game was running.
struct StagedUpdate {
  std::filesystem::path archive_path;  // the verified archive, ready to unpack
  Manifest manifest;                   // what the installation must hold afterwards
  std::filesystem::path staging_dir;   // the temporary directory holding the archive
  // Set when only these entries of the archive were fetched; they are all it installs.
  std::optional<EntrySelection> entries{};
};

// How a download run ended.
struct UpToDate {};
struct Completed {};
struct Staged {
  StagedUpdate update;
};
struct Failed {
  std::vector<std::string> errors;
};
using DownloadOutcome = std::variant<UpToDate, Completed, Staged, Failed>;

}  // namespace launcher::downloader
