#include "downloader/chunking/piece_inflate.hpp"

#include <zlib.h>

namespace launcher::downloader::chunking {

Status inflate_piece(std::span<const std::uint8_t> compressed, std::uint32_t size,
                     std::vector<std::uint8_t>& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail("cannot start an inflater");
  out.resize(size);
  // zlib's input pointer is not const in the packaged headers (no ZLIB_CONST).
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = size;
  // Empty blocks may follow the last byte (the flush that ends a piece): input goes on being
  // taken while it gives nothing more.
  int status = Z_OK;
  while (status == Z_OK && stream.avail_in > 0) status = inflate(&stream, Z_SYNC_FLUSH);
  bool whole = stream.avail_in == 0 && stream.avail_out == 0 &&
               (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR);
  if (whole && status != Z_STREAM_END) {
    // Output held back for want of room would make the piece longer than its size.
    std::uint8_t more = 0;
    stream.next_out = &more;
    stream.avail_out = 1;
    inflate(&stream, Z_SYNC_FLUSH);
    whole = stream.avail_out == 1;
  }
  inflateEnd(&stream);
  if (!whole) return fail("the piece does not inflate to its size");
  return {};
}

}  // namespace launcher::downloader::chunking
