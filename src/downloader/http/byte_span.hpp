#pragma once

#include <cstdint>

namespace launcher::downloader {

// Bytes [offset, offset + length) of a file.
struct ByteSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::uint64_t end() const { return offset + length; }
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

}  // namespace launcher::downloader
