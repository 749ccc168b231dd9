#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

struct libdeflate_compressor;

namespace launcher::publish {

enum class PieceEnd { Flush, Final };

// Compresses one piece of a large file so that it inflates on its own and the pieces, one after
// the other, make one Deflate stream: raw Deflate blocks that need nothing before them, the last
// block final only for the file's last piece (PieceEnd::Final). Any other piece ends, as a full
// flush does, with an empty stored block on a byte boundary, so the next piece starts a block
// on a byte of its own.
[[nodiscard]] Status compress_piece(libdeflate_compressor* compressor,
                                    std::span<const std::uint8_t> input, PieceEnd end,
                                    std::vector<std::uint8_t>& out);

}  // namespace launcher::publish
