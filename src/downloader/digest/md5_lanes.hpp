#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher::downloader {

// Multi-buffer MD5: one SIMD instruction stream digests several independent inputs, one per
// lane. MD5 is a serial chain within one input, so this, not a faster single digest, is what
// lets a scan of many files go beyond one digest per core.
struct LaneKernel {
  const char* name;
  std::size_t lanes;
  // Runs `blocks` 64-byte MD5 blocks of every lane. `state` holds the four state words in
  // lane-major rows (word w of lane l at state[w * lanes + l]); `data[l]` points at lane l's
  // next block. Every lane advances by the same number of blocks.
  void (*compress)(std::uint32_t* state, const std::byte* const* data, std::size_t blocks);
};

inline constexpr std::uint32_t MD5_INITIAL_STATE[4] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                       0x10325476};

// The kernels this processor can run, widest first; empty when it has none of them.
const std::vector<LaneKernel>& supported_lane_kernels();

// One lane, for any x86-64: what a wide kernel's last few busy lanes finish with, since a wide
// call costs as much with one busy lane as with all of them.
const LaneKernel& single_lane_kernel();

// The 32 lower-case hex characters of a finished MD5 state (four words, little-endian).
std::string md5_state_hex(const std::uint32_t state[4]);

}  // namespace launcher::downloader
