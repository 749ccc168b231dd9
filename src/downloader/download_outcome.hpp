#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "downloader/manifest.hpp"

namespace launcher::downloader {

// One downloaded client update that is not installed yet, because the game was running.
struct StagedUpdate {
  std::filesystem::path archive_path;  // the verified archive, ready to unpack
  Manifest manifest;                   // what the installation must hold afterwards
  std::filesystem::path staging_dir;   // the temporary directory holding the archive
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
