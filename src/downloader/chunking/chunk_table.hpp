#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/chunking/content_chunker.hpp"

namespace launcher::downloader::chunking {

// One piece of a large file: its bytes, and how they are stored in the file's archive entry,
// where each piece is a run of Deflate blocks that inflates on its own.
struct Piece {
  std::uint32_t size = 0;             // in the file
  std::uint32_t compressed_size = 0;  // in the entry
  std::array<std::uint8_t, 32> sha256{};

  friend bool operator==(const Piece&, const Piece&) = default;
};

// How a large file was cut and stored: pieces follow each other in the file and in the entry,
// so their offsets are the sums of the sizes before them.
struct ChunkTable {
  ChunkSizes sizes;
  std::uint64_t data_offset = 0;  // where the entry's compressed bytes begin in the archive
  std::vector<Piece> pieces;

  std::uint64_t file_size() const;
  std::uint64_t compressed_size() const;
  friend bool operator==(const ChunkTable&, const ChunkTable&) = default;
};

// The table's bytes: "VCT1", the sizes (min, average, max: 32 bits each), the data offset (64
// bits), the number of pieces (32 bits), then each piece's size and compressed size (32 bits
// each) and its SHA-256 (32 bytes); little-endian.
std::string encode_chunk_table(const ChunkTable& table);

// Reads a table back. Fails on anything but exactly that form, on sizes a chunker could not
// have cut (a piece shorter than the minimum but the last, or longer than the maximum), and on
// pieces that would reach past 2^64.
[[nodiscard]] Result<ChunkTable> decode_chunk_table(std::span<const std::uint8_t> bytes);

}  // namespace launcher::downloader::chunking
