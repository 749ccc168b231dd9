/*
 * Advances several independent MD5 states in lock step, one per vector lane. For each 64-byte
 * block the input words are regrouped so that one vector holds the same word of every lane, then
 * 64 steps mix them into the four state vectors, and the values from before the block are added
 * back. No branch depends on the data, so every lane runs the same instructions. Padding and the
 * length field are not added here: the blocks passed in must already contain them.
 */
#pragma once
// The MD5 compression function over L lanes, written with GCC vector extensions so that each
// translation unit that includes it compiles it for its own instruction set (AVX2, AVX-512).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace launcher::downloader {

// `V` is a GCC vector of 32-bit words, one per lane. `Isa` is a type from the including file's
// anonymous namespace: it gives each instruction set's copy internal linkage, so the linker never
// merges code built for different processors.
template <class V, class Isa>
struct Md5Lanes {
  // The lane count follows from the vector type: 32 bytes give 8 lanes, 64 bytes give 16.
  static constexpr std::size_t L = sizeof(V) / sizeof(std::uint32_t);

  // Rotates each lane left by S, which must lie between 1 and 31 so that neither shift reaches the
  // word size. With S = 7, 0x80000001 becomes 0x80 | 0x40 = 0xc0.
  template <int S>
  static V rotl(V x) {
    return (x << S) | (x >> (32 - S));
  }
  // Bitwise choice without a branch: where b has a 1 the result is c, since d ^ c ^ d = c; where
  // it has a 0 the result is d.
  static V f(V b, V c, V d) { return d ^ (b & (c ^ d)); }
  // The same choice steered by d: b where d has a 1, c where it has a 0.
  static V g(V b, V c, V d) { return c ^ (d & (b ^ c)); }
  static V h(V b, V c, V d) { return b ^ c ^ d; }
  static V i(V b, V c, V d) { return c ^ (b | ~d); }

  // `state` must hold 4 * L words and each data[l] at least 64 * blocks readable bytes. The
  // pointers in `data` are not moved, so a caller that continues must advance them itself. With
  // zero blocks the state is written back unchanged.
  static void compress(std::uint32_t* state, const std::byte* const* data, std::size_t blocks) {
    V a;
    V b;
    V c;
    V d;
    // memcpy lets `state` have plain word alignment, where a vector load through a cast pointer
    // could demand more.
    std::memcpy(&a, state + 0 * L, sizeof(V));
    std::memcpy(&b, state + 1 * L, sizeof(V));
    std::memcpy(&c, state + 2 * L, sizeof(V));
    std::memcpy(&d, state + 3 * L, sizeof(V));
    for (std::size_t block = 0; block < blocks; ++block) {
      // Word w of every lane's block side by side (x86 is little-endian, as MD5 reads words).
      V m[16];
      // Transposes the input: in block 1, word 5 of lane 2 comes from byte 64 + 20 of data[2] and
      // lands in m[5][2].
      for (std::size_t l = 0; l < L; ++l) {
        std::uint32_t words[16];
        std::memcpy(words, data[l] + 64 * block, 64);
        for (int w = 0; w < 16; ++w) m[w][l] = words[w];
      }
      // Kept for the addition after the last step; without it the steps could be run backwards
      // from the result.
      const V a0 = a;
      const V b0 = b;
      const V c0 = c;
      const V d0 = d;
// One step changes only its first argument. The calls rotate the four names instead of moving
// values between variables, so after four steps each has been updated once. The sums wrap modulo
// 2^32 in each lane.
#define VELMORA_MD5_STEP(fn, a, b, c, d, w, k, s) \
  (a) = (b) + rotl<s>((a) + fn(b, c, d) + m[w] + (k))  // NOLINT(bugprone-macro-parentheses)
      // Steps 0 to 15 take the message words in order.
      VELMORA_MD5_STEP(f, a, b, c, d, 0, 0xd76aa478U, 7);
      VELMORA_MD5_STEP(f, d, a, b, c, 1, 0xe8c7b756U, 12);
      VELMORA_MD5_STEP(f, c, d, a, b, 2, 0x242070dbU, 17);
      VELMORA_MD5_STEP(f, b, c, d, a, 3, 0xc1bdceeeU, 22);
      VELMORA_MD5_STEP(f, a, b, c, d, 4, 0xf57c0fafU, 7);
      VELMORA_MD5_STEP(f, d, a, b, c, 5, 0x4787c62aU, 12);
      VELMORA_MD5_STEP(f, c, d, a, b, 6, 0xa8304613U, 17);
      VELMORA_MD5_STEP(f, b, c, d, a, 7, 0xfd469501U, 22);
      VELMORA_MD5_STEP(f, a, b, c, d, 8, 0x698098d8U, 7);
      VELMORA_MD5_STEP(f, d, a, b, c, 9, 0x8b44f7afU, 12);
      VELMORA_MD5_STEP(f, c, d, a, b, 10, 0xffff5bb1U, 17);
      VELMORA_MD5_STEP(f, b, c, d, a, 11, 0x895cd7beU, 22);
      VELMORA_MD5_STEP(f, a, b, c, d, 12, 0x6b901122U, 7);
      VELMORA_MD5_STEP(f, d, a, b, c, 13, 0xfd987193U, 12);
      VELMORA_MD5_STEP(f, c, d, a, b, 14, 0xa679438eU, 17);
      VELMORA_MD5_STEP(f, b, c, d, a, 15, 0x49b40821U, 22);
      // Step n of this round, counted from 0, takes word (5n + 1) mod 16: 1, 6, 11, 0 and so on.
      VELMORA_MD5_STEP(g, a, b, c, d, 1, 0xf61e2562U, 5);
      VELMORA_MD5_STEP(g, d, a, b, c, 6, 0xc040b340U, 9);
      VELMORA_MD5_STEP(g, c, d, a, b, 11, 0x265e5a51U, 14);
      VELMORA_MD5_STEP(g, b, c, d, a, 0, 0xe9b6c7aaU, 20);
      VELMORA_MD5_STEP(g, a, b, c, d, 5, 0xd62f105dU, 5);
      VELMORA_MD5_STEP(g, d, a, b, c, 10, 0x02441453U, 9);
      VELMORA_MD5_STEP(g, c, d, a, b, 15, 0xd8a1e681U, 14);
      VELMORA_MD5_STEP(g, b, c, d, a, 4, 0xe7d3fbc8U, 20);
      VELMORA_MD5_STEP(g, a, b, c, d, 9, 0x21e1cde6U, 5);
      VELMORA_MD5_STEP(g, d, a, b, c, 14, 0xc33707d6U, 9);
      VELMORA_MD5_STEP(g, c, d, a, b, 3, 0xf4d50d87U, 14);
      VELMORA_MD5_STEP(g, b, c, d, a, 8, 0x455a14edU, 20);
      VELMORA_MD5_STEP(g, a, b, c, d, 13, 0xa9e3e905U, 5);
      VELMORA_MD5_STEP(g, d, a, b, c, 2, 0xfcefa3f8U, 9);
      VELMORA_MD5_STEP(g, c, d, a, b, 7, 0x676f02d9U, 14);
      VELMORA_MD5_STEP(g, b, c, d, a, 12, 0x8d2a4c8aU, 20);
      // Here the word is (3n + 5) mod 16: 5, 8, 11, 14, then 1.
      VELMORA_MD5_STEP(h, a, b, c, d, 5, 0xfffa3942U, 4);
      VELMORA_MD5_STEP(h, d, a, b, c, 8, 0x8771f681U, 11);
      VELMORA_MD5_STEP(h, c, d, a, b, 11, 0x6d9d6122U, 16);
      VELMORA_MD5_STEP(h, b, c, d, a, 14, 0xfde5380cU, 23);
      VELMORA_MD5_STEP(h, a, b, c, d, 1, 0xa4beea44U, 4);
      VELMORA_MD5_STEP(h, d, a, b, c, 4, 0x4bdecfa9U, 11);
      VELMORA_MD5_STEP(h, c, d, a, b, 7, 0xf6bb4b60U, 16);
      VELMORA_MD5_STEP(h, b, c, d, a, 10, 0xbebfbc70U, 23);
      VELMORA_MD5_STEP(h, a, b, c, d, 13, 0x289b7ec6U, 4);
      VELMORA_MD5_STEP(h, d, a, b, c, 0, 0xeaa127faU, 11);
      VELMORA_MD5_STEP(h, c, d, a, b, 3, 0xd4ef3085U, 16);
      VELMORA_MD5_STEP(h, b, c, d, a, 6, 0x04881d05U, 23);
      VELMORA_MD5_STEP(h, a, b, c, d, 9, 0xd9d4d039U, 4);
      VELMORA_MD5_STEP(h, d, a, b, c, 12, 0xe6db99e5U, 11);
      VELMORA_MD5_STEP(h, c, d, a, b, 15, 0x1fa27cf8U, 16);
      VELMORA_MD5_STEP(h, b, c, d, a, 2, 0xc4ac5665U, 23);
      // The last round takes word 7n mod 16: 0, 7, 14, 5.
      VELMORA_MD5_STEP(i, a, b, c, d, 0, 0xf4292244U, 6);
      VELMORA_MD5_STEP(i, d, a, b, c, 7, 0x432aff97U, 10);
      VELMORA_MD5_STEP(i, c, d, a, b, 14, 0xab9423a7U, 15);
      VELMORA_MD5_STEP(i, b, c, d, a, 5, 0xfc93a039U, 21);
      VELMORA_MD5_STEP(i, a, b, c, d, 12, 0x655b59c3U, 6);
      VELMORA_MD5_STEP(i, d, a, b, c, 3, 0x8f0ccc92U, 10);
      VELMORA_MD5_STEP(i, c, d, a, b, 10, 0xffeff47dU, 15);
      VELMORA_MD5_STEP(i, b, c, d, a, 1, 0x85845dd1U, 21);
      VELMORA_MD5_STEP(i, a, b, c, d, 8, 0x6fa87e4fU, 6);
      VELMORA_MD5_STEP(i, d, a, b, c, 15, 0xfe2ce6e0U, 10);
      VELMORA_MD5_STEP(i, c, d, a, b, 6, 0xa3014314U, 15);
      VELMORA_MD5_STEP(i, b, c, d, a, 13, 0x4e0811a1U, 21);
      VELMORA_MD5_STEP(i, a, b, c, d, 4, 0xf7537e82U, 6);
      VELMORA_MD5_STEP(i, d, a, b, c, 11, 0xbd3af235U, 10);
      VELMORA_MD5_STEP(i, c, d, a, b, 2, 0x2ad7d2bbU, 15);
      VELMORA_MD5_STEP(i, b, c, d, a, 9, 0xeb86d391U, 21);
#undef VELMORA_MD5_STEP
      a += a0;
      b += b0;
      c += c0;
      d += d0;
    }
    // Stored in the same rows as loaded, so another call can carry on from this state.
    std::memcpy(state + 0 * L, &a, sizeof(V));
    std::memcpy(state + 1 * L, &b, sizeof(V));
    std::memcpy(state + 2 * L, &c, sizeof(V));
    std::memcpy(state + 3 * L, &d, sizeof(V));
  }
};

}  // namespace launcher::downloader
