#pragma once

#include <filesystem>
#include <string>

#include "downloader/http/file_download.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// What a cut transfer of the client archive leaves for the next attempt or the next run: the
// bytes received in the archive's file and, beside it in "<name>.resume", the archive's digest
// and the validator those bytes came with. The record is written as soon as a response is
// accepted, so a run that is killed leaves it too.

// Where to go on from for `archive` at `path`: nothing unless the record names this archive
// and the file holds some of its bytes, but not all.
ResumePoint load_archive_resume(const std::filesystem::path& path, const ArchiveEntry& archive);

// Records the validator of the transfer now writing `path` (an empty one removes the record).
void save_archive_resume(const std::filesystem::path& path, const ArchiveEntry& archive,
                         const std::string& validator);

// Removes the record; its bytes are then no longer worth keeping.
void forget_archive_resume(const std::filesystem::path& path);

// Whether `path` has a record, so its folder holds something worth keeping.
bool has_archive_resume(const std::filesystem::path& path);

}  // namespace launcher::downloader
