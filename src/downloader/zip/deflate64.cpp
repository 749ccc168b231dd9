/*
 * Decodes raw Deflate and Deflate64 streams piece by piece. A read serves bytes from a window
 * buffer and, once those run out, drives a state machine that parses a block header, then copies
 * stored bytes or decodes Huffman symbols until the chunk is full or the stream ends. Output and
 * match history share that window, so a match is a copy within it. Input goes through a byte
 * buffer into a 64-bit bit buffer whose lowest bit comes next in the stream; need or want must
 * fill it before take removes bits.
 */
#include "downloader/zip/deflate64.hpp"

#include <algorithm>
#include <cstring>

#include "downloader/zip/stream_decoder.hpp"

namespace launcher::downloader::zip {
namespace {

// The farthest distance, 49153 plus 14 extra bits, is 49153 + 16383 = 65536, so this much output
// has to stay behind the write position.
constexpr std::size_t HISTORY = std::size_t{64} * 1024;
constexpr std::size_t CHUNK = std::size_t{256} * 1024;
constexpr std::size_t MAX_MATCH = 65538;  // Deflate64's longest match: 3 + 0xFFFF
constexpr std::size_t INPUT_SIZE = std::size_t{64} * 1024;

// Indexed by the length code minus 257: code 265 is index 8, base 11 with one extra bit, so it
// means 11 or 12.
constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
// The last entry holds for plain Deflate only; decode_huffman reads 16 extra bits there for
// Deflate64.
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint32_t DISTANCE_BASE[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                             17,   25,   33,   49,    65,    97,    129,   193,
                                             257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t DISTANCE_EXTRA[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                             4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                             10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// A dynamic block sends the lengths of its code-length code in this order and may stop early;
// those not sent stay 0.
constexpr std::uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr const char* INVALID_LITERAL = "invalid literal/length code";
constexpr const char* INVALID_DISTANCE = "invalid distance code";

// Huffman codes arrive with their top bit first, but the bit buffer holds the first bit lowest, so
// a code is mirrored before it can index the table: 110 becomes 011.
unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Symbols 286 and 287 get codes as well, which keeps the set complete; decode_huffman refuses them
// when they turn up.
const HuffmanCode& fixed_literals() {
  static const HuffmanCode code = [] {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    HuffmanCode built;
    built.build(lengths);
    return built;
  }();
  return code;
}

// All 32 five-bit codes are assigned, even for plain Deflate, where decode_huffman rejects 30 and
// 31.
const HuffmanCode& fixed_distances() {
  static const HuffmanCode code = [] {
    std::array<std::uint8_t, 32> lengths{};
    lengths.fill(5);
    HuffmanCode built;
    built.build(lengths);
    return built;
  }();
  return code;
}

// Built byte by byte, so the result depends on neither the machine's byte order nor the pointer's
// alignment.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

// Assigns canonical codes from one length per symbol, 0 for an unused symbol; lengths may not
// exceed MAX_BITS, as they index count_. After Oversubscribed the tables have not been rebuilt, so
// the code must not be used for decoding.
HuffmanCode::Build HuffmanCode::build(std::span<const std::uint8_t> lengths) {
  count_.fill(0);
  for (const std::uint8_t length : lengths) ++count_[length];
  // Unused symbols have no code; counting them would shift the first code of the lengths that
  // follow.
  count_[0] = 0;

  int left = 1;  // codes of the current length still unassigned
  for (unsigned length = 1; length <= MAX_BITS; ++length) {
    // Each further bit doubles the free codes. Lengths 1, 2, 2 leave 1, then 0, a complete set;
    // three codes of length 1 give 2 - 3 = -1, more than fit.
    left = left * 2 - count_[length];
    if (left < 0) return Build::Oversubscribed;
  }

  std::array<std::uint16_t, MAX_BITS + 2> offset{};
  for (unsigned length = 1; length <= MAX_BITS; ++length) {
    // Symbols are grouped by length, so each group starts where the shorter one ends; the last
    // offset is the number of used symbols.
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + count_[length]);
  }
  symbols_.assign(offset[MAX_BITS + 1], 0);
  std::array<unsigned, MAX_BITS + 1> next_code{};
  unsigned code = 0;
  for (unsigned length = 1; length <= MAX_BITS; ++length) {
    // The first code of a length follows the last shorter one, with a bit appended: lengths 1, 2,
    // 2 give the codes 0, 10 and 11.
    code = (code + count_[length - 1]) << 1;
    next_code[length] = code;
  }

  table_.fill(0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    // Visiting symbols in ascending order puts each group in code order, which the bitwise walk in
    // decode relies on.
    symbols_[offset[length]++] = static_cast<std::uint16_t>(symbol);
    if (length > TABLE_BITS) continue;
    // The length is at least 1 here, so an entry is never 0 and 0 can mark a slot without a short
    // code.
    const auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
    // The bits above a short code can be anything, so it fills every slot that ends in its
    // mirrored bits: a 3-bit code takes 1024 / 8 = 128 slots.
    for (unsigned i = reverse_bits(next_code[length], length); i < table_.size();
         i += 1U << length) {
      table_[i] = entry;
    }
    ++next_code[length];
  }
  return left > 0 ? Build::Incomplete : Build::Ok;
}

unsigned HuffmanCode::longest() const {
  for (unsigned length = MAX_BITS; length > 0; --length) {
    if (count_[length] != 0) return length;
  }
  return 0;
}

HuffmanCode::Decoded HuffmanCode::decode(std::uint64_t bits) const {
  const std::uint16_t entry = table_[bits & (table_.size() - 1)];
  if (entry != 0)
    return {static_cast<std::uint16_t>(entry >> 4), static_cast<std::uint8_t>(entry & 15)};
  // Longer codes: walk the canonical code one bit at a time.
  int code = 0;
  int first = 0;
  int index = 0;
  // `first` is the first code of this length and `index` its place in symbols_. With lengths 1, 2,
  // 2 and the bits 11, length 1 fails (code 1, count 1), then code 3 is measured against first 2
  // and index 1, giving symbols_[2].
  for (unsigned length = 1; length <= MAX_BITS; ++length) {
    code |= static_cast<int>((bits >> (length - 1)) & 1);
    const int count = count_[length];
    if (code - count < first) {
      return {symbols_[static_cast<std::size_t>(index + code - first)],
              static_cast<std::uint8_t>(length)};
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  // A complete set has matched by now, so the set is incomplete or empty.
  return {0, 0};
}

Deflate64Inflater::Deflate64Inflater(ByteSource& input, DeflateFormat format)
    : input_(input), format_(format) {}

Result<std::size_t> Deflate64Inflater::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (!window_) {
    // The spare MAX_MATCH bytes let a match that starts just below the limit run past it, so
    // decode_huffman need not split it.
    window_.reset(new std::uint8_t[HISTORY + CHUNK + MAX_MATCH]);
    in_.reset(new std::uint8_t[INPUT_SIZE]);
  }
  // Decoding resumes only when all earlier output has been served, because decode_some may then
  // move the window over it.
  while (served_ == out_ && state_ != State::Done) {
    if (auto decoded = decode_some(); !decoded) return tl::unexpected(decoded.error());
  }
  const std::size_t n = std::min(out.size(), out_ - served_);
  std::memcpy(out.data(), window_.get() + served_, n);
  served_ += n;
  return n;
}

Result<void> Deflate64Inflater::decode_some() {
  if (out_ >= HISTORY + CHUNK) {
    // Everything has been handed out: keep one window of history and start a new chunk.
    std::memmove(window_.get(), window_.get() + out_ - HISTORY, HISTORY);
    // Later chunks start behind the kept history, so they hold 256 KiB, while the first can use
    // the whole 320 KiB.
    out_ = served_ = HISTORY;
  }
  const std::size_t limit = HISTORY + CHUNK;
  while (out_ < limit && state_ != State::Done) {
    Result<void> done;
    switch (state_) {
      case State::BlockHeader:
        // Stored and Huffman blocks both come back to this state when they end, so the last
        // block's flag takes effect only after its content.
        if (last_block_) {
          state_ = State::Done;
        } else {
          done = begin_block();
        }
        break;
      case State::Stored:
        done = copy_stored(limit);
        break;
      case State::Huffman:
        done = decode_huffman(limit);
        break;
      case State::Done:
        break;
    }
    if (!done) return done;
  }
  return {};
}

Result<void> Deflate64Inflater::begin_block() {
  if (auto ok = need(3); !ok) return ok;
  last_block_ = take(1) != 0;
  switch (take(2)) {
    case 0: {
      // Bits enter the buffer in whole bytes, so the count modulo 8 is what remains of the current
      // byte.
      take(bit_count_ & 7);  // stored data starts on a byte boundary
      if (auto ok = need(32); !ok) return ok;
      const std::uint32_t length = take(16);
      const std::uint32_t complement = take(16);
      if (length != (~complement & 0xFFFF)) return fail("invalid stored block lengths");
      stored_left_ = length;
      state_ = State::Stored;
      return {};
    }
    case 1:
      // Copied rather than referenced, since a later dynamic block rebuilds these members in
      // place.
      literals_ = fixed_literals();
      distances_ = fixed_distances();
      state_ = State::Huffman;
      return {};
    case 2:
      if (auto ok = read_dynamic_codes(); !ok) return ok;
      state_ = State::Huffman;
      return {};
    default:
      return fail("invalid block type");
  }
}

Result<void> Deflate64Inflater::read_dynamic_codes() {
  if (auto ok = need(14); !ok) return ok;
  const unsigned literal_count = take(5) + 257;
  const unsigned distance_count = take(5) + 1;
  const unsigned code_length_count = take(4) + 4;
  const unsigned max_distances = format_ == DeflateFormat::Deflate64 ? 32 : 30;
  // Five bits can announce up to 288 literal/length symbols, but only 286 exist; the check also
  // keeps both lists within `lengths`.
  if (literal_count > 286 || distance_count > max_distances) {
    return fail("too many length or distance symbols");
  }

  std::array<std::uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < code_length_count; ++i) {
    if (auto ok = need(3); !ok) return ok;
    code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(take(3));
  }
  HuffmanCode length_code;
  // Unlike the two codes it describes, this one has to be complete.
  if (length_code.build(code_lengths) != HuffmanCode::Build::Ok) {
    return fail("invalid code lengths set");
  }

  std::array<std::uint8_t, 286 + 32> lengths{};
  const unsigned total = literal_count + distance_count;
  // Literal and distance lengths form one list, so a repeat may begin in the first part and run on
  // into the second.
  for (unsigned n = 0; n < total;) {
    auto symbol = decode_symbol(length_code, "invalid code lengths set");
    if (!symbol) return tl::unexpected(symbol.error());
    if (*symbol < 16) {
      lengths[n++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned times = 0;
    // Symbol 16 repeats the previous length 3 to 6 times; 17 stands for 3 to 10 zeros and 18 for
    // 11 to 138.
    if (*symbol == 16) {
      if (n == 0) return fail("invalid bit length repeat");
      repeated = lengths[n - 1];
      if (auto ok = need(2); !ok) return ok;
      times = 3 + take(2);
    } else if (*symbol == 17) {
      if (auto ok = need(3); !ok) return ok;
      times = 3 + take(3);
    } else {
      if (auto ok = need(7); !ok) return ok;
      times = 11 + take(7);
    }
    // Also keeps the fill inside the array.
    if (n + times > total) return fail("invalid bit length repeat");
    std::fill_n(lengths.begin() + n, times, repeated);
    n += times;
  }
  // Symbol 256 is the only way out of a Huffman block, so a block without it could not end.
  if (lengths[256] == 0) return fail("invalid code -- missing end-of-block");

  // An incomplete set is allowed only when it is a single one-bit code (or empty, for
  // distances): encoders emit that for blocks with one distance or none.
  const auto acceptable = [](const HuffmanCode& code, HuffmanCode::Build built) {
    return built == HuffmanCode::Build::Ok ||
           (built == HuffmanCode::Build::Incomplete && code.longest() <= 1);
  };
  const std::span<const std::uint8_t> all(lengths.data(), total);
  // The code is passed by reference, so longest() sees the newly built set whatever order the
  // arguments are evaluated in.
  if (!acceptable(literals_, literals_.build(all.first(literal_count)))) {
    return fail("invalid literal/lengths set");
  }
  if (!acceptable(distances_, distances_.build(all.subspan(literal_count)))) {
    return fail("invalid distances set");
  }
  return {};
}

Result<void> Deflate64Inflater::copy_stored(std::size_t limit) {
  while (stored_left_ > 0 && out_ < limit) {
    if (bit_count_ >= 8) {  // whole bytes still in the bit buffer come first
      window_[out_++] = static_cast<std::uint8_t>(take(8));
      --stored_left_;
      continue;
    }
    // The bit buffer is empty, but a wide refill may have left copies of the bytes ahead above
    // its count; they are about to be skipped, so they must go.
    bit_buffer_ = 0;
    if (in_pos_ == in_end_) {
      if (auto ok = pull(); !ok) return ok;
      if (in_end_ == 0) return fail(TRUNCATED_DATA);
    }
    // The rest skips the bit buffer and is copied straight from the input buffer, bounded by the
    // block, the chunk and the bytes at hand.
    const std::size_t n = std::min({stored_left_, limit - out_, in_end_ - in_pos_});
    std::memcpy(window_.get() + out_, in_.get() + in_pos_, n);
    in_pos_ += n;
    out_ += n;
    stored_left_ -= n;
  }
  // When the chunk fills first, the state stays Stored and the next call goes on with
  // stored_left_. An empty block ends here at once.
  if (stored_left_ == 0) state_ = State::BlockHeader;
  return {};
}

Result<void> Deflate64Inflater::decode_huffman(std::size_t limit) {
  std::uint8_t* const window = window_.get();
  const unsigned distance_codes = format_ == DeflateFormat::Deflate64 ? 32 : 30;
  // The limit is tested only between symbols: a match is written whole, and none has to be
  // remembered across calls.
  while (out_ < limit) {
    auto symbol = decode_symbol(literals_, INVALID_LITERAL);
    if (!symbol) return tl::unexpected(symbol.error());
    if (*symbol < 256) {
      window[out_++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    if (*symbol == 256) {
      state_ = State::BlockHeader;
      return {};
    }
    const unsigned length_code = *symbol - 257U;
    if (length_code >= 29) return fail(INVALID_LITERAL);
    // Code 285 means 258 in Deflate; in Deflate64 it is 3 plus 16 extra bits, up to 3 + 65535 =
    // 65538.
    const bool long_match = format_ == DeflateFormat::Deflate64 && length_code == 28;
    const unsigned length_extra = long_match ? 16 : LENGTH_EXTRA[length_code];
    if (auto ok = need(length_extra); !ok) return ok;
    const std::size_t length = (long_match ? 3 : LENGTH_BASE[length_code]) + take(length_extra);

    auto distance_code = decode_symbol(distances_, INVALID_DISTANCE);
    if (!distance_code) return tl::unexpected(distance_code.error());
    if (*distance_code >= distance_codes) return fail(INVALID_DISTANCE);
    if (auto ok = need(DISTANCE_EXTRA[*distance_code]); !ok) return ok;
    const std::size_t distance =
        DISTANCE_BASE[*distance_code] + take(DISTANCE_EXTRA[*distance_code]);
    // Before the window first moves, out_ counts all the output so far; afterwards it is at least
    // HISTORY, which no distance exceeds.
    if (distance > out_) return fail("invalid distance too far back");

    std::uint8_t* to = window + out_;
    const std::uint8_t* from = to - distance;
    // memcpy must not overlap. A shorter distance reads bytes this same match has just written:
    // distance 1 and length 5 repeat the last byte five times.
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) to[i] = from[i];  // overlapping: repeats a run
    }
    out_ += length;
  }
  return {};
}

// Overwrites the whole input buffer, so it may be called only once in_pos_ has reached in_end_. A
// read of 0 bytes marks the end of the input.
Result<void> Deflate64Inflater::pull() {
  auto got = input_.read({in_.get(), INPUT_SIZE});
  if (!got) return tl::unexpected(got.error());
  in_pos_ = 0;
  in_end_ = *got;
  input_ended_ = *got == 0;
  return {};
}

// Makes sure `bits` (at most 56) bits are buffered; running out of input is an error.
Result<void> Deflate64Inflater::need(unsigned bits) {
  if (auto ok = want(bits); !ok) return ok;
  if (bit_count_ < bits) return fail(TRUNCATED_DATA);
  return {};
}

// Buffers up to `bits` bits, fewer when the input ends first.
Result<void> Deflate64Inflater::want(unsigned bits) {
  while (bit_count_ < bits) {
    if (in_pos_ == in_end_) {
      if (input_ended_) return {};
      if (auto ok = pull(); !ok) return ok;
      continue;
    }
    // Loads 8 bytes at once but counts only those that fit whole. With 10 bits held, in_pos_ moves
    // (63 - 10) >> 3 = 6 bytes and the count becomes 10 | 56 = 58. Bits of the seventh byte lie
    // above the count already; loading it later ORs in the same values.
    if (in_end_ - in_pos_ >= 8) {
      bit_buffer_ |= load_le64(in_.get() + in_pos_) << bit_count_;
      in_pos_ += (63 - bit_count_) >> 3;
      bit_count_ |= 56;
    } else {
      bit_buffer_ |= std::uint64_t{in_[in_pos_++]} << bit_count_;
      bit_count_ += 8;
    }
  }
  return {};
}

// The caller must have buffered at least `bits` bits, or bit_count_ wraps around; taking 0 bits
// yields 0.
std::uint32_t Deflate64Inflater::take(unsigned bits) {
  const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << bits) - 1));
  bit_buffer_ >>= bits;
  bit_count_ -= bits;
  return value;
}

Result<std::uint16_t> Deflate64Inflater::decode_symbol(const HuffmanCode& code,
                                                       const char* invalid) {
  // Uses want, not need: the stream's last code may be short, with fewer than 15 bits left after
  // it.
  if (auto ok = want(HuffmanCode::MAX_BITS); !ok) return tl::unexpected(ok.error());
  const HuffmanCode::Decoded decoded = code.decode(bit_buffer_);
  if (decoded.length == 0) {
    return fail(bit_count_ < HuffmanCode::MAX_BITS ? TRUNCATED_DATA : invalid);
  }
  // The match used bits beyond the end of the input, so it is no real symbol.
  if (decoded.length > bit_count_) return fail(TRUNCATED_DATA);
  bit_buffer_ >>= decoded.length;
  bit_count_ -= decoded.length;
  return decoded.symbol;
}

}  // namespace launcher::downloader::zip
