// Built with the AVX-512F instruction set; called only when the processor has it.
#include <cstddef>
#include <cstdint>

#include "downloader/digest/md5_lanes_kernel.hpp"

namespace launcher::downloader {
namespace {
struct Isa {};
using Words = std::uint32_t __attribute__((vector_size(16 * sizeof(std::uint32_t))));
}  // namespace

void md5_compress_16_lanes(std::uint32_t* state, const std::byte* const* data, std::size_t blocks) {
  Md5Lanes<Words, Isa>::compress(state, data, blocks);
}

}  // namespace launcher::downloader
