#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// An archive entry that writes the manifest file at `path`.
struct EntryFile {
  std::uint64_t index = 0;
  std::string path;
};

// Decodes each entry's content from `archive` and checks it against the SHA-256 of its file in
// `files` (entries of files without one are passed over), before anything is written: a
// signed manifest vouches for the content that way even where the entries were fetched one by
// one, with nothing covering the archive as a whole. Fails naming the first entry that differs
// or does not read.
[[nodiscard]] Status check_entry_digests(const std::filesystem::path& archive,
                                         std::span<const EntryFile> entries, const FileMap& files);

}  // namespace launcher::downloader
