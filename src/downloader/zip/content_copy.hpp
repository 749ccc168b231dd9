#pragma once

#include <string>

#include "downloader/zip/background_writer.hpp"
#include "downloader/zip/entry_decoder.hpp"

namespace launcher::downloader::zip {

// The first piece of an entry's content, read before its file exists, so that decoding it
// overlaps the writing of the previous file.
struct FirstPiece {
  std::span<std::uint8_t> buffer;  // acquired from the writer
  Result<std::size_t> filled;      // bytes read into it, or the read's failure
};
FirstPiece read_first_piece(ByteSource& content, BackgroundWriter& writer);

// Queues the first piece and the rest of `content` for writing to `fd`. Returns once the
// content has been read to its end (or a write has failed); the writes may still be under way
// and their outcome comes from writer.finish().
[[nodiscard]] Result<void> queue_content(ByteSource& content, FirstPiece first, int fd,
                                         BackgroundWriter& writer);

// Reads a whole link target. Longer targets than the system can store (4095 bytes) fail here
// rather than being held in memory however large the entry claims to be.
[[nodiscard]] Result<std::string> read_link_target(ByteSource& content);

}  // namespace launcher::downloader::zip
