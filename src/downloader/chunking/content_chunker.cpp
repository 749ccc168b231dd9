#include "downloader/chunking/content_chunker.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace launcher::downloader::chunking {
namespace {

// 256 fixed random numbers (splitmix64 from a fixed seed). Changing them changes every cut.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x5645'4c4d'4f52'4131ULL;  // "VELMORA1"
  for (auto& value : gear) {
    state += 0x9E37'79B9'7F4A'7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBULL;
    value = z ^ (z >> 31);
  }
  return gear;
}

constexpr std::array<std::uint64_t, 256> GEAR = make_gear();

// A cut where the top `bits` bits of the hash are all zero: the top bits depend on the last 64
// bytes seen, the low ones only on the last few.
constexpr std::uint64_t top_bits(int bits) { return ~std::uint64_t{0} << (64 - bits); }

}  // namespace

bool are_valid_sizes(const ChunkSizes& sizes) {
  return sizes.min > 0 && sizes.min < sizes.average && sizes.average < sizes.max &&
         sizes.max <= (std::uint32_t{16} << 20) && std::has_single_bit(sizes.average) &&
         sizes.average >= 64;
}

std::size_t next_cut(const ChunkSizes& sizes, std::span<const std::uint8_t> data) {
  if (data.size() <= sizes.min) return data.size();
  const std::size_t end = std::min<std::size_t>(data.size(), sizes.max);
  const std::size_t normal = std::min<std::size_t>(end, sizes.average);
  const int bits = std::countr_zero(sizes.average);
  const std::uint64_t strict = top_bits(bits + 2);  // before the average
  const std::uint64_t loose = top_bits(bits - 2);   // after it
  std::uint64_t hash = 0;
  std::size_t at = sizes.min;
  for (; at < normal; ++at) {
    hash = (hash << 1) + GEAR[data[at]];
    if ((hash & strict) == 0) return at + 1;
  }
  for (; at < end; ++at) {
    hash = (hash << 1) + GEAR[data[at]];
    if ((hash & loose) == 0) return at + 1;
  }
  return end;
}

}  // namespace launcher::downloader::chunking
