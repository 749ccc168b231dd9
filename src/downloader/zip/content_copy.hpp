#pragma once

#include <string>

#include "downloader/zip/entry_decoder.hpp"

namespace launcher::downloader::zip {

// Reads a whole link target. Longer targets than the system can store (4095 bytes) fail here
// rather than being held in memory however large the entry claims to be.
[[nodiscard]] Result<std::string> read_link_target(ByteSource& content);

}  // namespace launcher::downloader::zip
