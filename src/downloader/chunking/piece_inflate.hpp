#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace launcher::downloader::chunking {

// Inflates one piece of an entry written in pieces: raw Deflate blocks that need nothing before
// them, ending on a byte boundary (the entry's last piece with its final block). Fails unless
// the blocks use all of `compressed` and give exactly `size` bytes.
[[nodiscard]] Status inflate_piece(std::span<const std::uint8_t> compressed, std::uint32_t size,
                                   std::vector<std::uint8_t>& out);

}  // namespace launcher::downloader::chunking
