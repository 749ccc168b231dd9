#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace launcher::downloader::zip {

// One entry as the central directory records it: where its bytes begin in the archive and what
// they hold.
struct DirectoryRecord {
  std::string raw_name;  // the name as stored, undecoded
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint64_t local_offset = 0;
  std::uint32_t external_attributes = 0;
};

// What the end records at an archive's end say of its central directory.
struct DirectoryEnd {
  std::uint64_t entries = 0;  // records in the directory
  std::uint64_t size = 0;     // of the directory, in bytes
  std::uint64_t offset = 0;   // where the directory begins in the archive
  // Where the end records begin in the archive (the ZIP64 end record where there is one); the
  // directory lies before.
  std::uint64_t records_offset = 0;
  std::string comment;  // the archive's comment, undecoded
};

// The longest run of bytes at an archive's end that end records take: the end record with the
// longest comment, behind a ZIP64 end record (without extensible data) and its locator.
inline constexpr std::uint64_t MAX_DIRECTORY_END_SIZE = 22 + 0xFFFF + 20 + 56;

// The end records in `tail`: the archive's bytes from `tail_offset` to its end, which must hold
// the end record and, in a ZIP64 archive, the ZIP64 end record its locator points to (the last
// MAX_DIRECTORY_END_SIZE bytes do). Fails when there are none, or they name more than one disk.
[[nodiscard]] Result<DirectoryEnd> read_directory_end(std::span<const std::uint8_t> tail,
                                                      std::uint64_t tail_offset);

// The records of the central directory in `tail`: the archive's bytes from `tail_offset`, where
// the directory must begin, to the archive's end at `archive_size` (the ZIP64 end records, if
// any, and the end record included). The reading libzip does of a whole archive needs the
// entries' local headers too; this needs nothing but the tail, so it can tell which bytes of a
// remote archive to fetch. Fails when the tail is not such a directory.
[[nodiscard]] Result<std::vector<DirectoryRecord>> read_central_directory(
    std::span<const std::uint8_t> tail, std::uint64_t tail_offset, std::uint64_t archive_size);

}  // namespace launcher::downloader::zip
