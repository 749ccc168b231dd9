#include "publish/piece_encoder.hpp"

#include <libdeflate.h>
#include <zlib.h>

namespace launcher::publish {
namespace {

// Where the final block's header starts and where the stream ends, in bits. libdeflate cannot be
// told to leave the last block open, so its output is walked block by block with zlib.
struct FinalBlock {
  std::uint64_t header_bit = 0;
  std::uint64_t end_bit = 0;
};

[[nodiscard]] Result<FinalBlock> find_final_block(std::span<const std::uint8_t> stream,
                                                  std::size_t size) {
  z_stream inflater{};
  if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return fail("cannot start an inflater");
  std::vector<std::uint8_t> scratch(size + 1);
  // zlib's input pointer is not const in the packaged headers (no ZLIB_CONST).
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = scratch.data();
  inflater.avail_out = static_cast<uInt>(scratch.size());
  const auto bit = [&] {
    return std::uint64_t{inflater.total_in} * 8 -
           static_cast<std::uint64_t>(inflater.data_type & 7);
  };
  FinalBlock found;
  bool ended = false;
  int status = Z_OK;
  for (;;) {
    status = inflate(&inflater, Z_BLOCK);
    if (status != Z_OK) break;
    // Stopped after a block's end code: the next block's header starts here, or, after the
    // last block's, the stream ends here (zlib's count of unused bits is right at this stop and
    // not at the end of the stream).
    if ((inflater.data_type & 128) != 0) {
      if ((inflater.data_type & 64) != 0) {
        found.end_bit = bit();
        ended = true;
      } else {
        found.header_bit = bit();
      }
    }
  }
  const bool whole = status == Z_STREAM_END && ended && inflater.total_out == size;
  inflateEnd(&inflater);
  if (!whole) return fail("the compressed piece does not inflate back");
  return found;
}

}  // namespace

Status compress_piece(libdeflate_compressor* compressor, std::span<const std::uint8_t> input,
                      PieceEnd end, std::vector<std::uint8_t>& out) {
  out.resize(libdeflate_deflate_compress_bound(compressor, input.size()) + 8);
  const std::size_t size =
      libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size());
  if (size == 0) return fail("cannot compress a piece");
  out.resize(size);
  if (end == PieceEnd::Final) return {};

  auto final_block = find_final_block(out, input.size());
  if (!final_block) return fail(final_block.error());
  const auto [header, stream_end] = *final_block;
  if ((stream_end + 7) / 8 != out.size()) return fail("the compressed piece ends unexpectedly");
  out[header / 8] = static_cast<std::uint8_t>(out[header / 8] & ~(1U << (header % 8)));
  // An empty stored block: its three header bits (not final, stored) where the stream ended,
  // then, from the next byte boundary, a length of 0 and its complement.
  const std::uint64_t used = stream_end % 8;
  if (used != 0) out.back() = static_cast<std::uint8_t>(out.back() & ((1U << used) - 1));
  if (used == 0 || used > 5) out.push_back(0);
  for (const std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) out.push_back(byte);
  return {};
}

}  // namespace launcher::publish
