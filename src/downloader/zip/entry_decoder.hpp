#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.hpp"

namespace launcher::downloader::zip {

// Compression methods as the ZIP format numbers them.
enum class Method : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Deflate64 = 9,
  Bzip2 = 12,
  Lzma = 14,
  Zstandard = 93,
  Xz = 95,
};

// A stream of bytes read in pieces: an entry's raw (still compressed) data, or decoded content.
class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // Fills the front of `out` with up to out.size() bytes; 0 means the stream has ended (or
  // `out` is empty). An error is a short description of what went wrong.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

bool is_supported_method(std::uint16_t method);

// The decoder for one entry's content over its raw stream, which must outlive it. `size` is the
// content's declared length, which some formats need to know where their data ends.
std::unique_ptr<ByteSource> make_entry_decoder(Method method, ByteSource& raw, std::uint64_t size);

// Reads until `out` is full or the stream ends; returns the number of bytes read.
[[nodiscard]] Result<std::size_t> read_fully(ByteSource& source, std::span<std::uint8_t> out);

}  // namespace launcher::downloader::zip
