#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace launcher::downloader::zip {

// Where one entry's bytes begin in its archive, as the central directory records it.
struct DirectoryRecord {
  std::string raw_name;  // the name as stored, undecoded
  std::uint64_t local_offset = 0;
  std::uint64_t compressed_size = 0;
};

// The records of the central directory in `tail`: the archive's bytes from `tail_offset`, where
// the directory must begin, to the archive's end at `archive_size` (the ZIP64 end records, if
// any, and the end record included). The reading libzip does of a whole archive needs the
// entries' local headers too; this needs nothing but the tail, so it can tell which bytes of a
// remote archive to fetch. Fails when the tail is not such a directory.
[[nodiscard]] Result<std::vector<DirectoryRecord>> read_central_directory(
    std::span<const std::uint8_t> tail, std::uint64_t tail_offset, std::uint64_t archive_size);

}  // namespace launcher::downloader::zip
