#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "downloader/manifest/manifest.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {

enum class EntryKind { File, Link };

// An entry that writes content into the installation: a file the manifest lists, or a symbolic
// link (its content is the link's target).
struct ContentEntry {
  std::uint64_t index = 0;
  std::string path;  // where it is written, relative, "/" separators
  EntryKind kind = EntryKind::File;
};

// The entries of a partly fetched archive that an update applies, and the files they write.
struct EntrySelection {
  std::vector<std::uint64_t> indices;  // every entry applied, folders too, in directory order
  std::vector<ContentEntry> contents;  // of those, the files and links
  std::vector<std::string> files;      // the files' manifest paths, each checked once written
};

// A changed large file rebuilt from its pieces (the ones its old copy held, and the others
// fetched), waiting in the temporary folder to be put in place.
struct PieceFile {
  std::string path;  // manifest path
  std::filesystem::path built;
};

// An archive of which only the entries an update needs were fetched, each at its own offset in
// a sparse file of the archive's length, with its central directory as it was checked.
struct PartialArchive {
  std::filesystem::path path;
  zip::CheckedTail directory;
  EntrySelection entries;     // its `files` include the files rebuilt from pieces
  std::uint64_t fetched = 0;  // bytes transferred for it
  std::vector<PieceFile> pieces{};
};

// One downloaded client update that is not installed yet, because the game was running.
struct StagedUpdate {
  std::filesystem::path archive_path;  // the verified archive, ready to unpack
  Manifest manifest;                   // what the installation must hold afterwards
  std::filesystem::path staging_dir;   // the temporary directory holding the archive
  // Set when only these entries of the archive (at `archive_path`) were fetched; they are all
  // it installs.
  std::optional<PartialArchive> partial{};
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
