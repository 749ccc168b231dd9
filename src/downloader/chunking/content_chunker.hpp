#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace launcher::downloader::chunking {

// Where a content-defined chunker may cut: never before `min` bytes, never after `max`, and on
// average every `average` bytes (a power of two).
struct ChunkSizes {
  std::uint32_t min = 16 * 1024;
  std::uint32_t average = 64 * 1024;
  std::uint32_t max = 256 * 1024;

  friend bool operator==(const ChunkSizes&, const ChunkSizes&) = default;
};

// Whether a chunker can work with these sizes: 0 < min < average < max, average a power of two,
// max at most 16 MiB.
bool are_valid_sizes(const ChunkSizes& sizes);

// The length of the piece that starts at `data`: a cut found by a rolling gear hash over the
// bytes (normalised chunking: harder to cut before the average, easier after), so that an
// insertion or a deletion moves only the cuts around it. `data` holds at least `max` bytes, or
// everything up to the end of the file. The publisher and the launcher must cut alike: the
// gear table and the rule are part of the chunk table's format.
std::size_t next_cut(const ChunkSizes& sizes, std::span<const std::uint8_t> data);

}  // namespace launcher::downloader::chunking
