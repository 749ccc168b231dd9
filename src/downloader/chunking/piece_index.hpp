#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>

#include "base/result.hpp"
#include "downloader/chunking/content_chunker.hpp"

namespace launcher::downloader::chunking {

using Sha256Bytes = std::array<std::uint8_t, 32>;

// Where a piece with some content lies in a file.
struct PieceAt {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// The pieces of a file as the chunker cuts it, by the SHA-256 of their content: what an update
// can take from the file instead of fetching it.
using PieceIndex = std::map<Sha256Bytes, PieceAt>;

// Reads `file` once, cutting it with `sizes` and digesting each piece. Fails when it does not
// read.
[[nodiscard]] Result<PieceIndex> index_pieces(const std::filesystem::path& file,
                                              const ChunkSizes& sizes);

// The SHA-256 of `bytes`, as a chunk table holds it.
[[nodiscard]] Result<Sha256Bytes> piece_sha256(std::span<const std::uint8_t> bytes);

}  // namespace launcher::downloader::chunking
