/*
 * Compresses the content of ZIP entries piece by piece, with one class for each method behind a
 * common interface and a factory that picks the class. An entry is a run of feed() calls closed by
 * one finish(), and reset() has to come before the next entry. In the compressing classes both
 * calls end in run(), which lets the library fill a fixed buffer, hands the filled part to `emit`
 * and repeats until the input is taken or, on finish, the stream has ended. An error from `emit`
 * stops the loop and goes back to the caller.
 */
#include "publish/zip_compressor.hpp"

#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <vector>

namespace launcher::publish {
namespace {

// Size of a compressor's output buffer. The buffer is refilled on the next round, so `emit` must
// use or copy its span before it returns.
constexpr std::size_t OUT_CHUNK = std::size_t{256} * 1024;

// Passes content through unchanged. Nothing is held between calls, so finish() and reset() have no
// work.
class StoredCompressor final : public ZipCompressor {
 public:
  [[nodiscard]] Status feed(std::span<const std::uint8_t> input, const Emit& emit) override {
    return emit(input);
  }
  [[nodiscard]] Status finish(const Emit& /*emit*/) override { return {}; }
  [[nodiscard]] Status reset() override { return {}; }
};

// Raw Deflate (no zlib header), as ZIP entries hold it.
class DeflateCompressor final : public ZipCompressor {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ZipCompressor>> create(int level) {
    // The object is on the heap before deflateInit2 runs because zlib's state points back at the
    // z_stream, which therefore must keep its address.
    auto compressor = std::unique_ptr<DeflateCompressor>(new DeflateCompressor());
    if (deflateInit2(&compressor->stream_, level == 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED,
                     -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("cannot start a Deflate stream");
    }
    // Set only after deflateInit2 has succeeded, so the destructor does not end a stream that was
    // never started.
    compressor->started_ = true;
    return compressor;
  }
  DeflateCompressor(const DeflateCompressor&) = delete;
  DeflateCompressor& operator=(const DeflateCompressor&) = delete;
  ~DeflateCompressor() override {
    if (started_) deflateEnd(&stream_);
  }
  [[nodiscard]] Status feed(std::span<const std::uint8_t> input, const Emit& emit) override {
    return run(input, Z_NO_FLUSH, emit);
  }
  [[nodiscard]] Status finish(const Emit& emit) override { return run({}, Z_FINISH, emit); }
  [[nodiscard]] Status reset() override {
    // deflateReset keeps the level and window size given at the start and reuses the memory
    // already allocated.
    if (deflateReset(&stream_) != Z_OK) return fail("cannot restart a Deflate stream");
    return {};
  }

 private:
  DeflateCompressor() : buffer_(OUT_CHUNK) {}

  [[nodiscard]] Status run(std::span<const std::uint8_t> input, int flush, const Emit& emit) {
    // zlib's input pointer is not const in the packaged headers (no ZLIB_CONST).
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    int status = Z_OK;
    // A full buffer may mean that more output is waiting, so the loop goes on until deflate leaves
    // room. With 600 KiB waiting, the rounds give 256, 256 and 88 KiB. Z_FINISH has to be repeated
    // until Z_STREAM_END as well.
    do {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      status = deflate(&stream_, flush);
      // Z_BUF_ERROR is no failure here: if the last round filled the buffer exactly and nothing
      // was left, deflate makes no progress, the buffer stays empty and the loop ends.
      if (status == Z_STREAM_ERROR) return fail("Deflate failed");
      if (auto sent = emit({buffer_.data(), buffer_.size() - stream_.avail_out}); !sent)
        return sent;
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return {};
  }

  z_stream stream_{};
  bool started_ = false;
  std::vector<std::uint8_t> buffer_;
};

class Bzip2Compressor final : public ZipCompressor {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ZipCompressor>> create(int level) {
    auto compressor = std::unique_ptr<Bzip2Compressor>(new Bzip2Compressor());
    // For BZIP2 the level is the block size, 1 to 9 in steps of 100 kB.
    compressor->block_size_ = level == 0 ? 9 : level;
    if (auto ok = compressor->start(); !ok) return fail(ok.error());
    return compressor;
  }
  Bzip2Compressor(const Bzip2Compressor&) = delete;
  Bzip2Compressor& operator=(const Bzip2Compressor&) = delete;
  ~Bzip2Compressor() override {
    if (started_) BZ2_bzCompressEnd(&stream_);
  }
  [[nodiscard]] Status feed(std::span<const std::uint8_t> input, const Emit& emit) override {
    return run(input, BZ_RUN, emit);
  }
  [[nodiscard]] Status finish(const Emit& emit) override { return run({}, BZ_FINISH, emit); }
  // libbz2 has no reset of its own.
  [[nodiscard]] Status reset() override {
    // Ending the old stream first frees its memory. `started_` stays false until start() succeeds,
    // so after a failed restart the destructor does not end the stream twice.
    if (started_) BZ2_bzCompressEnd(&stream_);
    started_ = false;
    // Null allocator pointers tell libbz2 to use malloc and free.
    stream_ = bz_stream{};
    return start();
  }

 private:
  Bzip2Compressor() : buffer_(OUT_CHUNK) {}

  [[nodiscard]] Status start() {
    if (BZ2_bzCompressInit(&stream_, block_size_, 0, 0) != BZ_OK) {
      return fail("cannot start a BZIP2 stream");
    }
    started_ = true;
    return {};
  }

  [[nodiscard]] Status run(std::span<const std::uint8_t> input, int action, const Emit& emit) {
    // libbz2 takes char* for input it does not modify.
    stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data()));
    stream_.avail_in = static_cast<unsigned>(input.size());
    for (;;) {
      stream_.next_out = reinterpret_cast<char*>(buffer_.data());
      stream_.avail_out = static_cast<unsigned>(buffer_.size());
      const int status = BZ2_bzCompress(&stream_, action);
      // libbz2 reports errors as negative codes; the positive ones only tell which stage the
      // stream is in.
      if (status < 0) return fail(fmt::format("BZIP2 failed ({})", status));
      if (auto sent = emit({buffer_.data(), buffer_.size() - stream_.avail_out}); !sent)
        return sent;
      // BZ_RUN stops as soon as the input is taken, and output still inside libbz2 comes with a
      // later call. One more BZ_RUN call that could make no progress would return BZ_PARAM_ERROR.
      const bool done = action == BZ_FINISH ? status == BZ_STREAM_END : stream_.avail_in == 0;
      if (done) return {};
    }
  }

  bz_stream stream_{};
  int block_size_ = 9;
  bool started_ = false;
  std::vector<std::uint8_t> buffer_;
};

// Lets unique_ptr release the context with zstd's own function.
struct ZstdContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

class ZstandardCompressor final : public ZipCompressor {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ZipCompressor>> create(int level) {
    std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context(ZSTD_createCCtx());
    if (!context) return fail("cannot start a Zstandard stream");
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel,
                           level == 0 ? ZSTD_CLEVEL_DEFAULT : level);
    // The entry carries its own CRC-32.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0);
    return std::unique_ptr<ZipCompressor>(new ZstandardCompressor(std::move(context)));
  }
  [[nodiscard]] Status feed(std::span<const std::uint8_t> input, const Emit& emit) override {
    return run(input, ZSTD_e_continue, emit);
  }
  [[nodiscard]] Status finish(const Emit& emit) override { return run({}, ZSTD_e_end, emit); }
  // Ends the session only; the level and the checksum setting stay.
  [[nodiscard]] Status reset() override {
    const std::size_t status = ZSTD_CCtx_reset(context_.get(), ZSTD_reset_session_only);
    if (ZSTD_isError(status) != 0) return fail(ZSTD_getErrorName(status));
    return {};
  }

 private:
  explicit ZstandardCompressor(std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context)
      : context_(std::move(context)), buffer_(OUT_CHUNK) {}

  [[nodiscard]] Status run(std::span<const std::uint8_t> input, ZSTD_EndDirective mode,
                           const Emit& emit) {
    // `in` lives across the rounds because zstd moves in.pos forward as it reads, while `out` is
    // made anew so that each round fills the buffer from its start.
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context_.get(), &out, &in, mode);
      if (ZSTD_isError(left) != 0) return fail(ZSTD_getErrorName(left));
      if (auto sent = emit({buffer_.data(), out.pos}); !sent) return sent;
      // With ZSTD_e_end the result is what remains to be flushed, and 0 means the frame is
      // complete. With ZSTD_e_continue it is only a hint, so the input position decides.
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return {};
    }
  }

  std::unique_ptr<ZSTD_CCtx, ZstdContextFree> context_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

// `level` has no effect on Stored; the other methods map 0 to their own default.
Result<std::unique_ptr<ZipCompressor>> make_zip_compressor(ZipMethod method, int level) {
  switch (method) {
    case ZipMethod::Stored:
      return std::make_unique<StoredCompressor>();
    case ZipMethod::Deflate:
      return DeflateCompressor::create(level);
    case ZipMethod::Bzip2:
      return Bzip2Compressor::create(level);
    case ZipMethod::Zstandard:
      return ZstandardCompressor::create(level);
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return fail("unknown compression method");
}

}  // namespace launcher::publish
