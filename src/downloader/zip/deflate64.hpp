#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "downloader/zip/entry_decoder.hpp"

namespace launcher::downloader::zip {

// Deflate64 ("enhanced deflate") differs from Deflate in three places: a 64 KiB window, length
// code 285 meaning 3 + 16 extra bits instead of 258, and distance codes 30 and 31. The plain
// format is kept so that the inflater can be checked against zlib on the same streams.
enum class DeflateFormat { Deflate, Deflate64 };

// A canonical Huffman code as Deflate transmits it, decoded through a table for short codes.
class HuffmanCode {
 public:
  static constexpr unsigned MAX_BITS = 15;
  static constexpr unsigned TABLE_BITS = 10;

  enum class Build { Ok, Oversubscribed, Incomplete };
  Build build(std::span<const std::uint8_t> lengths);

  // The longest code length in the set; 0 for an empty set.
  unsigned longest() const;

  // A symbol from the low bits of `bits` (the next stream bits first) and its code length, or
  // length 0 when the bits are no code of this set.
  struct Decoded {
    std::uint16_t symbol;
    std::uint8_t length;
  };
  Decoded decode(std::uint64_t bits) const;

 private:
  std::array<std::uint16_t, MAX_BITS + 1> count_{};
  std::vector<std::uint16_t> symbols_;                               // ordered by code
  std::array<std::uint16_t, std::size_t{1} << TABLE_BITS> table_{};  // symbol << 4 | length
};

// A streaming inflater: pulls compressed bytes from `input` as it needs them and hands the
// content out in pieces, holding only the window and one chunk of output.
class Deflate64Inflater final : public ByteSource {
 public:
  explicit Deflate64Inflater(ByteSource& input, DeflateFormat format = DeflateFormat::Deflate64);

  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  enum class State { BlockHeader, Stored, Huffman, Done };

  [[nodiscard]] Result<void> decode_some();
  [[nodiscard]] Result<void> begin_block();
  [[nodiscard]] Result<void> read_dynamic_codes();
  [[nodiscard]] Result<void> copy_stored(std::size_t limit);
  [[nodiscard]] Result<void> decode_huffman(std::size_t limit);

  [[nodiscard]] Result<void> pull();
  [[nodiscard]] Result<void> need(unsigned bits);
  [[nodiscard]] Result<void> want(unsigned bits);
  std::uint32_t take(unsigned bits);
  [[nodiscard]] Result<std::uint16_t> decode_symbol(const HuffmanCode& code, const char* invalid);

  ByteSource& input_;
  DeflateFormat format_;
  State state_ = State::BlockHeader;
  bool last_block_ = false;
  std::size_t stored_left_ = 0;
  HuffmanCode literals_;
  HuffmanCode distances_;

  // Both buffers are allocated on the first read, so that an entry never read costs nothing.
  std::unique_ptr<std::uint8_t[]> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  bool input_ended_ = false;
  std::uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;

  std::unique_ptr<std::uint8_t[]> window_;  // history, then new output
  std::size_t out_ = 0;                     // end of decoded bytes in window_
  std::size_t served_ = 0;                  // end of bytes already handed out
};

}  // namespace launcher::downloader::zip
