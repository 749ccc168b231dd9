#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "publish/zip_compressor.hpp"

struct libdeflate_compressor;

namespace launcher::publish {

// Entries up to this size are compressed whole in memory, on any thread; larger ones are
// streamed through the archive writer.
inline constexpr std::uint64_t WHOLE_ENTRY_LIMIT = std::uint64_t{256} << 20;

// The Deflate level the archive is written at: libdeflate's 6 compresses real client files
// slightly smaller than zlib's default and several times as fast.
inline constexpr int DEFLATE_LEVEL = 6;

// Compresses whole entries with one method. One per thread: it keeps its compressor state.
class EntryEncoder {
 public:
  [[nodiscard]] static Result<EntryEncoder> create(ZipMethod method);

  EntryEncoder(EntryEncoder&&) noexcept;
  EntryEncoder& operator=(EntryEncoder&&) noexcept;
  EntryEncoder(const EntryEncoder&) = delete;
  EntryEncoder& operator=(const EntryEncoder&) = delete;
  ~EntryEncoder();

  ZipMethod method() const { return method_; }

  // The stored bytes of an entry whose whole content is `input`, replacing `out`'s content.
  [[nodiscard]] Status compress(std::span<const std::uint8_t> input,
                                std::vector<std::uint8_t>& out);

 private:
  struct FreeDeflate {
    void operator()(libdeflate_compressor* compressor) const;
  };
  explicit EntryEncoder(ZipMethod method) : method_(method) {}

  ZipMethod method_;
  std::unique_ptr<libdeflate_compressor, FreeDeflate> deflate_;
  std::unique_ptr<ZipCompressor> streaming_;
};

// The level the streaming writer uses for `method`, so entries streamed from disk are
// compressed like whole ones wherever the two encoders are the same.
int streaming_level(ZipMethod method);

// Names the encoders, versions and levels that turn content into stored bytes for `method`, and
// which files go in pieces and how they are cut (files above `chunk_threshold` bytes; 0: none).
// Stored in the archive, so a later run reuses an entry only when it would write the same
// bytes itself.
std::string encoder_identity(ZipMethod method, std::uint64_t chunk_threshold);

}  // namespace launcher::publish
