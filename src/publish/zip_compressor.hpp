#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace launcher::publish {

// Compression methods the writer produces, numbered as in the ZIP format.
enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Zstandard = 93 };

// Turns an entry's content into its stored bytes, handing each finished piece to `emit`.
class ZipCompressor {
 public:
  using Emit = std::function<Status(std::span<const std::uint8_t>)>;

  ZipCompressor() = default;
  ZipCompressor(const ZipCompressor&) = delete;
  ZipCompressor& operator=(const ZipCompressor&) = delete;
  virtual ~ZipCompressor() = default;

  [[nodiscard]] virtual Status feed(std::span<const std::uint8_t> input, const Emit& emit) = 0;
  // Flushes what the compressor still holds; the entry ends here.
  [[nodiscard]] virtual Status finish(const Emit& emit) = 0;
  // Starts a new entry with the same method and level, whatever state the last one was left
  // in; what follows is compressed exactly as by a new compressor.
  [[nodiscard]] virtual Status reset() = 0;
};

// `level` 0 picks the method's default level.
[[nodiscard]] Result<std::unique_ptr<ZipCompressor>> make_zip_compressor(ZipMethod method,
                                                                         int level);

}  // namespace launcher::publish
