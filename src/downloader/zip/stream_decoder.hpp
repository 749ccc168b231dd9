#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "downloader/zip/entry_decoder.hpp"

namespace launcher::downloader::zip {

// What one call into a decompression library did.
struct DecodeStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool ended = false;  // the compressed stream is complete
};

// Shared driver for the library decoders: buffers the raw stream and calls step() until the
// caller's buffer is full or the compressed stream ends.
class StreamDecoder : public ByteSource {
 public:
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) final;

 protected:
  explicit StreamDecoder(ByteSource& raw);

  // Runs once before the first step, for formats with a header of their own.
  [[nodiscard]] virtual Result<void> start(ByteSource& /*raw*/) { return {}; }

  // Decodes from `in` into `out`. `input_ended` says that `in` holds the last raw bytes, so a
  // decoder that wants more must report the data as truncated.
  [[nodiscard]] virtual Result<DecodeStep> step(std::span<const std::uint8_t> in,
                                                std::span<std::uint8_t> out, bool input_ended) = 0;

 private:
  ByteSource& raw_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // allocated on the first read
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;
  bool input_ended_ = false;
  bool ended_ = false;
};

inline constexpr const char* TRUNCATED_DATA = "unexpected end of compressed data";

}  // namespace launcher::downloader::zip
