#include "downloader/digest/md5_lanes.hpp"

#include <array>

#include "base/text.hpp"
#include "downloader/digest/md5_lanes_kernel.hpp"

namespace launcher::downloader {
namespace {
struct Isa {};
using Word = std::uint32_t __attribute__((vector_size(sizeof(std::uint32_t))));

void md5_compress_1_lane(std::uint32_t* state, const std::byte* const* data, std::size_t blocks) {
  Md5Lanes<Word, Isa>::compress(state, data, blocks);
}
}  // namespace

// Compiled for their instruction sets in files of their own.
void md5_compress_8_lanes(std::uint32_t* state, const std::byte* const* data, std::size_t blocks);
void md5_compress_16_lanes(std::uint32_t* state, const std::byte* const* data, std::size_t blocks);

const std::vector<LaneKernel>& supported_lane_kernels() {
  static const std::vector<LaneKernel> kernels = [] {
    std::vector<LaneKernel> found;
    __builtin_cpu_init();
    // libgcc sets these only when the operating system also saves the wide registers.
    if (__builtin_cpu_supports("avx512f")) found.push_back({"avx512", 16, &md5_compress_16_lanes});
    if (__builtin_cpu_supports("avx2")) found.push_back({"avx2", 8, &md5_compress_8_lanes});
    return found;
  }();
  return kernels;
}

const LaneKernel& single_lane_kernel() {
  static const LaneKernel kernel{"single", 1, &md5_compress_1_lane};
  return kernel;
}

std::string md5_state_hex(const std::uint32_t state[4]) {
  // The digest is the four state words in little-endian byte order.
  std::array<std::uint8_t, 16> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
  }
  return lower_hex(digest);
}

}  // namespace launcher::downloader
