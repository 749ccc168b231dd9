#pragma once

#include <string>

#include "downloader/zip/background_writer.hpp"
#include "downloader/zip/entry_decoder.hpp"

namespace launcher::downloader::zip {

// Writes `content` to the open file `fd` until the content ends; all of it is on its way to
// the file (or has failed) when this returns.
Result<void> copy_to_file(ByteSource& content, int fd, BackgroundWriter& writer);

// Reads a whole link target. Longer targets than the system can store (4095 bytes) fail here
// rather than being held in memory however large the entry claims to be.
Result<std::string> read_link_target(ByteSource& content);

}  // namespace launcher::downloader::zip
