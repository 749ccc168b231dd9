// Large files in pieces: where the chunker cuts, the table's form, and pieces that inflate on
// their own while their concatenation stays one Deflate stream.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "downloader/chunking/chunk_table.hpp"
#include "downloader/chunking/content_chunker.hpp"
#include "downloader/chunking/piece_index.hpp"
#include "downloader/chunking/piece_inflate.hpp"
#include "publish/piece_encoder.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

namespace chunking = downloader::chunking;
using Bytes = std::vector<std::uint8_t>;

// Text-like bytes: words drawn from a small vocabulary, so Deflate has something to find.
Bytes compressible(std::size_t size, unsigned seed) {
  // Eight short words, so repeats lie close together and Deflate finds matches.
  static const std::vector<std::string> words = {"pack ",   "texture ", "level ", "sound ",
                                                 "mipmap ", "0x3f ",    "\n",     "alpha "};
  // The standard fixes the output of mt19937, so a given seed yields the same bytes, and hence the
  // same cuts, on every run.
  std::mt19937 generate(seed);
  Bytes out;
  while (out.size() < size) {
    const std::string& word = words[generate() % words.size()];
    out.insert(out.end(), word.begin(), word.end());
  }
  // The last word usually runs past size; trimming it makes the length exact, which the piece
  // sizes below rely on.
  out.resize(size);
  return out;
}

// Returns the end offset of each piece, counted from the start of data. Each piece is cut from
// what the previous ones left over, so the last entry is data.size(), and empty data gives no
// entries. The loop needs next_cut to return more than zero to finish.
std::vector<std::size_t> cuts(const Bytes& data, const chunking::ChunkSizes& sizes) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  while (at < data.size()) {
    // next_cut counts from the start of the span it is given, so adding its result to at turns a
    // piece length into an offset in the whole data.
    at += chunking::next_cut(sizes, std::span(data).subspan(at));
    out.push_back(at);
  }
  return out;
}

TEST(ContentChunker, CutsStayWithinTheSizesAndFollowTheContentPastAnInsertion) {
  const chunking::ChunkSizes sizes{};
  const Bytes data = compressible(4 << 20, 1);
  const auto before = cuts(data, sizes);
  std::size_t previous = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::size_t length = before[i] - previous;
    EXPECT_LE(length, sizes.max);
    // The last piece is whatever remains and may be shorter than the minimum, so only the ones
    // before it are held to that limit.
    if (i + 1 < before.size()) {
      EXPECT_GE(length, sizes.min);
    }
    previous = before[i];
  }
  // On average near the average (a loose bound: the content decides).
  EXPECT_GT(before.size(), data.size() / (2 * sizes.average));
  // Together with the check above, the count must lie between half and twice data.size() /
  // sizes.average.
  EXPECT_LT(before.size(), data.size() / (sizes.average / 2));

  // 1000 bytes inserted near the start: every cut some way after it is the same, shifted.
  Bytes inserted = data;
  // A second seed, so the inserted bytes are not simply a copy of the start of data.
  const Bytes extra = compressible(1000, 2);
  inserted.insert(inserted.begin() + 100'000, extra.begin(), extra.end());
  const auto after = cuts(inserted, sizes);
  std::size_t same = 0;
  for (const std::size_t cut : before) {
    // A cut at offset c must turn up at c + 1000. Cuts within four maximum pieces of the insertion
    // are left out, because the chunker may need a few pieces to fall back into step.
    if (cut > 100'000 + 4 * sizes.max &&
        std::find(after.begin(), after.end(), cut + 1000) != after.end()) {
      ++same;
    }
  }
  // Counts the cuts the loop above looked for; equality means that none of them was lost.
  const auto later = std::count_if(before.begin(), before.end(),
                                   [&](std::size_t cut) { return cut > 100'000 + 4 * sizes.max; });
  EXPECT_EQ(same, static_cast<std::size_t>(later));
}

TEST(ChunkTable, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  chunking::ChunkTable table;
  table.data_offset = 1234;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Sizes 20'000, 20'000 and 100: only the last piece may be that short. The other fields differ
    // from piece to piece, so entries read back in the wrong order would not compare equal.
    chunking::Piece piece{i == 2 ? 100U : 20'000U, 9000U + i, {}};
    piece.sha256.fill(static_cast<std::uint8_t>(i));
    table.pieces.push_back(piece);
  }
  const std::string encoded = chunking::encode_chunk_table(table);
  const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const auto decoded = chunking::decode_chunk_table(bytes(encoded));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, table);
  // 20'000 + 20'000 + 100 = 40'100, the sum of the piece sizes; data_offset does not count towards
  // it.
  EXPECT_EQ(decoded->file_size(), 40'100U);

  // Encodes the table again with only the first piece's size changed, so the text keeps its proper
  // form and the refusal can only come from the size.
  const auto with_piece = [&](std::uint32_t size) {
    chunking::ChunkTable changed = table;
    changed.pieces[0].size = size;
    return chunking::encode_chunk_table(changed);
  };
  // Each text pairs with the exact error it must give. The shortened and the lengthened text keep
  // their beginning intact, so it is the total length that gives them away.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a chunk table"},
      {"VCT2" + encoded.substr(4), "not a chunk table"},
      {encoded.substr(0, encoded.size() - 1),
       "the chunk table's length does not match its number of pieces"},
      {encoded + std::string(40, '\0'),
       "the chunk table's length does not match its number of pieces"},
      {with_piece(100), "the chunk table holds a piece no chunker cuts"},  // short, not last
      {with_piece(1 << 20), "the chunk table holds a piece no chunker cuts"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(error);
    const auto refused = chunking::decode_chunk_table(bytes(text));
    // A text that was accepted has no error to read, so the test stops here before error() is
    // called.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error);
  }
}

TEST(PieceEncoder, EachPieceInflatesAloneAndTogetherTheyAreOneStream) {
  // The deleter frees the compressor even when a failed ASSERT leaves the test early.
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(6), libdeflate_free_compressor);
  // Compressible, incompressible (stored blocks) and tiny pieces.
  std::mt19937 generate(7);
  // 70'000 random bytes are more than the 65'535 one stored block can hold, so storing them takes
  // several blocks.
  Bytes noise(70'000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(generate());
  // Pieces of many sizes, so the streams end at every bit of a byte.
  std::vector<Bytes> pieces = {compressible(300'000, 3), noise, Bytes{'x'}};
  // Sizes run from 20'000 to 20'000 + 977 * 39 = 58'103 bytes, each from its own seed.
  for (unsigned i = 0; i < 40; ++i) pieces.push_back(compressible(20'000 + 977 * i, 10 + i));
  Bytes stream;
  Bytes whole;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    // Only the last piece may carry the final block. A final block any earlier would make zlib
    // stop there and leave the rest of the stream unread.
    const bool last = i + 1 == pieces.size();
    Bytes compressed;
    ASSERT_TRUE(publish::compress_piece(compressor.get(), pieces[i],
                                        last ? publish::PieceEnd::Final : publish::PieceEnd::Flush,
                                        compressed));
    Bytes inflated;
    const auto alone =
        chunking::inflate_piece(compressed, static_cast<std::uint32_t>(pieces[i].size()), inflated);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(inflated, pieces[i]);
    // A piece is not taken for a longer one.
    EXPECT_FALSE(chunking::inflate_piece(
        compressed, static_cast<std::uint32_t>(pieces[i].size() + 1), inflated));
    // The pieces are joined with nothing between them, so each one has to end where the next can
    // begin, on a whole byte.
    stream.insert(stream.end(), compressed.begin(), compressed.end());
    whole.insert(whole.end(), pieces[i].begin(), pieces[i].end());
  }
  // zlib reads the concatenation as one raw Deflate stream to its final block.
  Bytes out(whole.size() + 1);
  z_stream inflater{};
  // Negative window bits select raw Deflate, without the zlib header and checksum, which the
  // pieces do not have.
  ASSERT_EQ(inflateInit2(&inflater, -MAX_WBITS), Z_OK);
  inflater.next_in = stream.data();
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = out.data();
  inflater.avail_out = static_cast<uInt>(out.size());
  // The output buffer has one spare byte, so a stream that inflates to more than whole would show
  // up as a wrong length instead of being cut off unnoticed.
  EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  // No input may remain behind the final block.
  EXPECT_EQ(inflater.avail_in, 0U);
  out.resize(inflater.total_out);
  inflateEnd(&inflater);
  EXPECT_EQ(out, whole);
}

TEST(PieceIndex, FindsEachPieceOfAFileByItsDigest) {
  testing::TempDir dir;
  const Bytes data = compressible(1 << 20, 5);
  testing::write_file(dir / "pack", std::string(data.begin(), data.end()));
  // The empty braces give the default sizes here and in cuts() below. Both must use the same
  // sizes, or the digests would belong to different pieces.
  const auto index = chunking::index_pieces(dir / "pack", {});
  ASSERT_TRUE(index) << index.error();
  std::size_t at = 0;
  for (const std::size_t cut : cuts(data, {})) {
    const auto digest = chunking::piece_sha256(std::span(data).subspan(at, cut - at));
    ASSERT_TRUE(digest);
    const auto found = index->find(*digest);
    ASSERT_NE(found, index->end());
    EXPECT_EQ(found->second.size, cut - at);
    // Compares the first byte at the found offset, not the offset itself, since two equal pieces
    // in the file would share one digest.
    EXPECT_EQ(data[found->second.offset], data[at]);
    at = cut;
  }
}

}  // namespace
}  // namespace launcher
