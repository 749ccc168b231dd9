#pragma once

#include <cstddef>
#include <string>

namespace launcher::testing {

// Deterministic bytes that exercise compressors: words, long runs of one byte, incompressible
// stretches, and repeats of earlier text near and far (up to the whole length back).
std::string sample_content(std::size_t size, unsigned seed);

// Deterministic bytes that do not compress (xorshift), so an archive entry keeps its size.
std::string incompressible_bytes(std::size_t size, unsigned seed);

}  // namespace launcher::testing
