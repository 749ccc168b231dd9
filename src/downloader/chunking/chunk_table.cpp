/*
 * Turns a chunk table into its byte form and back, and sums its piece sizes. The encoder appends
 * fields in a fixed order and the decoder reads them at matching offsets, so a change to one needs
 * the same change in the other. Decoding checks the header, then the count against the length,
 * then each piece.
 */
#include "downloader/chunking/chunk_table.hpp"

#include <algorithm>

#include "base/saturating.hpp"

namespace launcher::downloader::chunking {
namespace {

constexpr std::string_view MAGIC = "VCT1";
// Magic, three sizes, data offset and count make 28 bytes, so with 40 bytes a piece the first
// starts at 28 and the second at 68.
constexpr std::size_t HEADER_SIZE = 4 + 3 * 4 + 8 + 4;
constexpr std::size_t PIECE_SIZE = 4 + 4 + 32;

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Goes from the highest byte down: the bytes 34 12 give 0x12, then 0x1234. Bounds are not checked,
// so callers must know that `at + bytes` fits.
std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[at + static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

std::uint64_t ChunkTable::file_size() const {
  std::uint64_t total = 0;
  for (const Piece& piece : pieces) total = saturating_add(total, piece.size);
  return total;
}

std::uint64_t ChunkTable::compressed_size() const {
  std::uint64_t total = 0;
  for (const Piece& piece : pieces) total = saturating_add(total, piece.compressed_size);
  return total;
}

std::string encode_chunk_table(const ChunkTable& table) {
  std::string out(MAGIC);
  put(out, table.sizes.min, 4);
  put(out, table.sizes.average, 4);
  put(out, table.sizes.max, 4);
  put(out, table.data_offset, 8);
  put(out, table.pieces.size(), 4);
  for (const Piece& piece : table.pieces) {
    put(out, piece.size, 4);
    put(out, piece.compressed_size, 4);
    out.append(reinterpret_cast<const char*>(piece.sha256.data()), piece.sha256.size());
  }
  return out;
}

Result<ChunkTable> decode_chunk_table(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < HEADER_SIZE ||
      !std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return fail("not a chunk table");
  }
  ChunkTable table;
  table.sizes = {static_cast<std::uint32_t>(get(bytes, 4, 4)),
                 static_cast<std::uint32_t>(get(bytes, 8, 4)),
                 static_cast<std::uint32_t>(get(bytes, 12, 4))};
  if (!are_valid_sizes(table.sizes)) return fail("the chunk table names sizes no chunker uses");
  table.data_offset = get(bytes, 16, 8);
  const std::uint64_t count = get(bytes, 24, 4);
  // Dividing the length avoids multiplying by an unchecked count, and the remainder catches stray
  // bytes: after the header, 80 bytes are 2 pieces, while 81 leave 1 over. It also means the
  // resize below is bounded by the input's own length.
  if (count == 0 || (bytes.size() - HEADER_SIZE) / PIECE_SIZE != count ||
      (bytes.size() - HEADER_SIZE) % PIECE_SIZE != 0) {
    return fail("the chunk table's length does not match its number of pieces");
  }
  table.pieces.resize(count);
  std::uint64_t end = table.data_offset;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = HEADER_SIZE + i * PIECE_SIZE;
    Piece& piece = table.pieces[i];
    piece.size = static_cast<std::uint32_t>(get(bytes, at, 4));
    piece.compressed_size = static_cast<std::uint32_t>(get(bytes, at + 4, 4));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), 32, piece.sha256.begin());
    // A file may end anywhere, so the last piece alone may be shorter than the minimum.
    const bool last = i + 1 == count;
    if (piece.size > table.sizes.max || (!last && piece.size < table.sizes.min) ||
        piece.size == 0 || piece.compressed_size == 0) {
      return fail("the chunk table holds a piece no chunker cuts");
    }
    end = saturating_add(end, piece.compressed_size);
  }
  // The sum sticks at the maximum instead of wrapping round to a small, plausible offset, so one
  // check after the loop is enough.
  if (end == UINT64_MAX) return fail("the chunk table's pieces reach past any archive");
  return table;
}

}  // namespace launcher::downloader::chunking
