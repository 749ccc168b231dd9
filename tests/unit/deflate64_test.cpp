/*
 * Checks the project's Deflate and Deflate64 decoder against zlib and against streams built bit by
 * bit. Plain Deflate streams come from deflate_zlib and go through inflate_ours and the decoder
 * used for zip entries; damaged copies are also judged by zlib. zlib's deflate does not write
 * Deflate64, so BitWriter assembles those streams by hand, as it does most of the broken ones. The
 * compressed data reaches the decoders through PieceSource, whose piece size decides where the
 * input is split.
 */
#include "downloader/zip/deflate64.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/sample_content.hpp"
#include "support/zlib_inflate.hpp"

namespace launcher::downloader::zip {
namespace {

using launcher::testing::sample_content;

// Compressed bytes handed out in pieces of a chosen size, to cross every buffer boundary.
class PieceSource final : public ByteSource {
 public:
  // Keeps only a view, so the compressed bytes must outlive the source.
  PieceSource(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    // Hands out at most piece_ bytes even when more would fit. Once the data is used up this gives
    // 0, which tells the reader that the input has ended.
    const std::size_t n = std::min({out.size(), piece_, data_.size()});
    std::copy_n(data_.data(), n, out.data());
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
};

// On failure content holds the error text instead of decoded data, which is why the assertions
// print it.
struct Inflated {
  bool ok;
  std::string content;
};

// Reads until the inflater returns 0 bytes. The default piece is 1 MiB, larger than most streams
// here, so splitting the input finely has to be asked for.
Inflated inflate_ours(std::string_view stream, DeflateFormat format, std::size_t piece = 1 << 20) {
  PieceSource source(stream, piece);
  Deflate64Inflater inflater(source, format);
  Inflated result{true, {}};
  // Smaller than the larger samples, so their output has to be carried across several read calls.
  std::vector<std::uint8_t> buffer(100'000);
  for (;;) {
    auto got = inflater.read(buffer);
    // Output decoded before the error is dropped; only the message is kept.
    if (!got) return {false, got.error()};
    if (*got == 0) return result;
    result.content.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

// The decoder extraction uses for Deflate entries (ISA-L).
Inflated inflate_entry_decoder(std::string_view stream) {
  PieceSource source(stream, 4096);
  // source is declared first and so outlives the decoder that reads from it.
  const std::unique_ptr<ByteSource> decoder = make_entry_decoder(Method::Deflate, source, 0);
  Inflated result{true, {}};
  std::vector<std::uint8_t> buffer(100'000);
  for (;;) {
    auto got = decoder->read(buffer);
    if (!got) return {false, got.error()};
    if (*got == 0) return result;
    result.content.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

Inflated inflate_zlib(std::string_view stream) {
  testing::ZlibInflated inflated = testing::zlib_inflate(stream);
  return {inflated.ok, std::move(inflated.content)};
}

// Compresses everything in one deflate call. That works because deflateBound gives room for the
// worst case, and it has to be asked after deflateInit2, since the bound depends on the level and
// the other settings.
std::string deflate_zlib(std::string_view data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  std::string out(deflateBound(&z, data.size()), '\0');
  // zlib declares next_in without const but does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Deflate64, DeflateStreamsDecodeAsZlibDecodesThem) {
  const std::vector<std::string> contents = {"", "x", sample_content(70'000, 1),
                                             sample_content(2'000'000, 2)};
  for (const std::string& content : contents) {
    // Level 0 yields stored blocks, Z_FIXED the fixed codes, and the others mostly dynamic codes,
    // so each block type is decoded. In all 4 * 4 * 5 = 80 streams go through both decoders.
    for (const int level : {0, 1, 6, 9}) {
      for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        const std::string stream = deflate_zlib(content, level, strategy);
        const Inflated ours = inflate_ours(stream, DeflateFormat::Deflate);
        ASSERT_TRUE(ours.ok) << ours.content << " size " << content.size() << " level " << level
                             << " strategy " << strategy;
        ASSERT_EQ(ours.content, content)
            << "size " << content.size() << " level " << level << " strategy " << strategy;
        const Inflated isal = inflate_entry_decoder(stream);
        ASSERT_TRUE(isal.ok) << isal.content;
        ASSERT_EQ(isal.content, content) << "entry decoder, level " << level;
      }
    }
  }
}

TEST(Deflate64, CompressedBytesArrivingOneByOne) {
  const std::string content = sample_content(300'000, 3);
  for (const int level : {0, 9}) {
    // With one byte per read, every field that spans bytes is split, including the lengths of
    // stored blocks at level 0.
    const Inflated ours =
        inflate_ours(deflate_zlib(content, level, Z_DEFAULT_STRATEGY), DeflateFormat::Deflate, 1);
    ASSERT_TRUE(ours.ok) << ours.content;
    EXPECT_EQ(ours.content, content);
  }
}

// Damaged streams: wherever zlib accepts or rejects a stream, our inflater does the same and
// produces the same content. The Deflate entry decoder (ISA-L) decodes every stream zlib
// accepts alike; it lets some malformed code sets through that zlib refuses, which extraction's
// size and CRC-32 checks then catch.
TEST(Deflate64, DamagedStreamsAgreeWithZlib) {
  const std::string content = sample_content(20'000, 4);
  // The fixed seed makes a failing round number repeatable.
  std::mt19937 random(5);
  for (const auto& [level, strategy] : {std::pair{6, Z_DEFAULT_STRATEGY}, std::pair{6, Z_FIXED},
                                        std::pair{0, Z_DEFAULT_STRATEGY}}) {
    const std::string stream = deflate_zlib(content, level, strategy);
    for (int round = 0; round < 600; ++round) {
      std::string damaged = stream;
      // Of the 600 rounds for each stream, 200 cut it short and 400 flip one to three bits.
      if (round % 3 == 0) {
        // The remainder is below the old size, so the stream always loses at least one byte and
        // may end up empty.
        damaged.resize(random() % damaged.size());
      } else {
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < flips; ++i) {
          const int bit = 1 << (random() % 8);
          // The same bit can be drawn twice and flip back; the stream is then whole again and all
          // decoders have to accept it.
          char& byte = damaged[random() % damaged.size()];
          byte = static_cast<char>(byte ^ bit);
        }
      }
      const Inflated expected = inflate_zlib(damaged);
      const Inflated ours = inflate_ours(damaged, DeflateFormat::Deflate);
      // Only acceptance is compared, not the wording of the errors.
      ASSERT_EQ(ours.ok, expected.ok) << "round " << round << ": " << ours.content.substr(0, 80);
      if (expected.ok) {
        ASSERT_EQ(ours.content, expected.content) << "round " << round;
        const Inflated isal = inflate_entry_decoder(damaged);
        ASSERT_TRUE(isal.ok) << "round " << round << ": " << isal.content;
        ASSERT_EQ(isal.content, expected.content) << "round " << round;
      }
    }
  }
}

// Writes Deflate bit fields: plain values low bit first, Huffman codes high bit first.
class BitWriter {
 public:
  // bits(1, 2) writes 1 and then 0.
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) push((value >> i) & 1);
  }
  // code(1, 5) writes 0, 0, 0, 0 and then 1.
  void code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i > 0; --i) push((value >> (i - 1)) & 1);
  }
  // Fixed Huffman codes for literal/length symbols.
  void fixed_symbol(unsigned symbol) {
    // The four ranges have lengths of 8, 9, 7 and 8 bits. For example 'a' (97) becomes 0x30 + 97 =
    // 0x91 in 8 bits, 257 becomes 1 in 7 bits, and 285 becomes 0xC0 + 5 = 0xC5 in 8 bits.
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    code(0xC0 + symbol - 280, 8);
  }
  // Writes the header, skips to a byte boundary, then writes the length, its complement and the
  // raw data. The length field has 16 bits, so data may hold at most 65'535 bytes. For 50'000
  // bytes the fields are 0xC350 and 0x3CAF.
  void stored_block(bool last, std::string_view data) {
    bits(last ? 1 : 0, 1);
    bits(0, 2);
    // The length has to start on a whole byte; the unused bits stay zero. Nothing is added when
    // the header already ended on one.
    if (used_ != 0) push_byte();
    bits(static_cast<std::uint32_t>(data.size()), 16);
    bits(static_cast<std::uint32_t>(~data.size() & 0xFFFF), 16);
    // The two 16-bit fields leave no partial byte behind, so the data can be appended directly.
    out_ += data;
  }
  std::string finish() {
    if (used_ != 0) push_byte();
    return out_;
  }

 private:
  void push(std::uint32_t bit) {
    // The first bit pushed becomes the lowest bit of its byte, the order in which Deflate is read.
    current_ |= static_cast<std::uint8_t>(bit << used_);
    if (++used_ == 8) push_byte();
  }
  void push_byte() {
    out_.push_back(static_cast<char>(current_));
    current_ = 0;
    used_ = 0;
  }
  std::string out_;
  std::uint8_t current_ = 0;
  unsigned used_ = 0;
};

TEST(Deflate64, LengthCode285CarriesSixteenExtraBits) {
  BitWriter w;
  w.bits(1, 1);  // last block
  w.bits(1, 2);  // fixed codes
  w.fixed_symbol('a');
  w.fixed_symbol(285);
  w.bits(997, 16);  // length 3 + 997
  // Distance 1 repeats the byte just written, so the copy reads its own output: one literal plus
  // 1000 copies makes 1001.
  w.code(0, 5);     // distance 1
  w.fixed_symbol(256);
  const std::string stream = w.finish();

  const Inflated ours = inflate_ours(stream, DeflateFormat::Deflate64);
  ASSERT_TRUE(ours.ok) << ours.content;
  EXPECT_EQ(ours.content, std::string(1001, 'a'));
  // In plain Deflate the same code means 258 with no extra bits, so the stream reads otherwise.
  EXPECT_NE(inflate_ours(stream, DeflateFormat::Deflate).content, ours.content);
}

TEST(Deflate64, DistanceCodes30And31ReachBackSixtyFourKilobytes) {
  std::string history(50'000, '\0');
  // i * 7 alone repeats every 256 bytes. The slowly growing i / 251 breaks that up, so a distance
  // that is off by 256 would copy the wrong bytes.
  for (std::size_t i = 0; i < history.size(); ++i) history[i] = static_cast<char>(i * 7 + i / 251);
  BitWriter w;
  w.stored_block(false, history);
  // The second block is the last one and uses fixed codes; its matches reach back into the stored
  // block before it.
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_symbol(257);  // length 3
  // Code 31 starts at distance 49'153 and takes 14 extra bits: 49'153 + 847 = 50'000. With 50'000
  // bytes written so far, the copy starts at offset 0.
  w.code(31, 5);
  w.bits(50'000 - 49'153, 14);  // distance 50000: the first bytes
  w.fixed_symbol(258);          // length 4
  // Code 30 starts at 32'769: adding 7'234 gives 40'003. The first copy has made the output 50'003
  // bytes long, so this one starts at offset 10'000.
  w.code(30, 5);
  w.bits(40'003 - 32'769, 14);  // distance 40003
  w.fixed_symbol(256);

  // Pieces of 7 bytes also split the extra bits and the stored data across reads.
  const Inflated ours = inflate_ours(w.finish(), DeflateFormat::Deflate64, 7);
  ASSERT_TRUE(ours.ok) << ours.content;
  EXPECT_EQ(ours.content, history + history.substr(0, 3) + history.substr(50'003 - 40'003, 4));
}

TEST(Deflate64, RejectsBrokenStreams) {
  struct Case {
    const char* what;
    std::string stream;
    std::string error;
  };
  std::vector<Case> cases;
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(3, 2);
    cases.push_back({"block type 3", w.finish(), "invalid block type"});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_symbol('a');
    w.fixed_symbol(257);
    w.code(1, 5);  // distance 2 with one byte of history
    w.fixed_symbol(256);
    cases.push_back({"distance before the start", w.finish(), "invalid distance too far back"});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(0, 2);
    // Fills the first byte after the three header bits, since the lengths start on a byte
    // boundary. The complement of 5 would be 65'530.
    w.bits(0, 5);
    w.bits(5, 16);
    w.bits(5, 16);  // not the complement
    cases.push_back({"stored lengths", w.finish(), "invalid stored block lengths"});
  }
  {
    BitWriter w;
    // The 18 bits written are padded with six zeros, which read as the header of another stored
    // block; the input then ends before its length.
    w.bits(0, 1);  // not the last block, and nothing follows
    w.bits(1, 2);
    w.fixed_symbol('a');
    w.fixed_symbol(256);
    cases.push_back({"no last block", w.finish(), "unexpected end of compressed data"});
  }
  cases.push_back({"empty input", "", "unexpected end of compressed data"});
  for (const Case& c : cases) {
    const Inflated ours = inflate_ours(c.stream, DeflateFormat::Deflate64);
    EXPECT_FALSE(ours.ok) << c.what;
    // The texts must match exactly, so changing an error message in the decoder means changing it
    // here.
    EXPECT_EQ(ours.content, c.error) << c.what;
  }
}

}  // namespace
}  // namespace launcher::downloader::zip
