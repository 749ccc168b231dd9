#include "downloader/zip/content_copy.hpp"

#include <climits>

namespace launcher::downloader::zip {

FirstPiece read_first_piece(ByteSource& content, BackgroundWriter& writer) {
  const std::span<std::uint8_t> buffer = writer.acquire();
  return {buffer, read_fully(content, buffer)};
}

Result<void> queue_content(ByteSource& content, FirstPiece first, int fd,
                           BackgroundWriter& writer) {
  for (FirstPiece piece = std::move(first);; piece = read_first_piece(content, writer)) {
    if (!piece.filled || *piece.filled == 0 || writer.failed()) {
      writer.release(piece.buffer);
      if (!piece.filled) return tl::unexpected(piece.filled.error());
      return {};
    }
    writer.submit(fd, piece.buffer, *piece.filled);
  }
}

Result<std::string> read_link_target(ByteSource& content) {
  std::string target(PATH_MAX, '\0');
  std::size_t length = 0;
  for (;;) {
    auto got = content.read(
        {reinterpret_cast<std::uint8_t*>(target.data()) + length, target.size() - length});
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
    length += *got;
    if (length == target.size()) return fail("link target is longer than the system allows");
  }
  target.resize(length);
  return target;
}

}  // namespace launcher::downloader::zip
