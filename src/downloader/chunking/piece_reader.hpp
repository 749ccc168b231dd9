#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "downloader/chunking/content_chunker.hpp"

namespace launcher::downloader::chunking {

// Reads a file from start to end and cuts it into pieces as it goes, holding a few maximum-sized
// pieces at most, whatever the file's size.
class PieceReader {
 public:
  [[nodiscard]] static Result<PieceReader> open(const std::filesystem::path& path,
                                                const ChunkSizes& sizes);

  // The next piece's bytes, valid until the next call; empty once the file has ended.
  [[nodiscard]] Result<std::span<const std::uint8_t>> next();

  // Whether the piece next() gave last was the file's last.
  bool ended() const { return at_end_ && start_ == end_; }

 private:
  PieceReader(UniqueFd fd, const ChunkSizes& sizes);
  [[nodiscard]] Status fill();

  UniqueFd fd_;
  std::filesystem::path path_;
  ChunkSizes sizes_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // where the next piece begins in the buffer
  std::size_t end_ = 0;    // where the bytes read so far end
  bool at_end_ = false;
};

}  // namespace launcher::downloader::chunking
