/*
 * Fits libbz2's streaming decompressor to the StreamDecoder interface. start sets up the library's
 * state, which step then advances by one stretch of input and output, so start must have succeeded
 * before the first step.
 */
#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "downloader/zip/decoders.hpp"
#include "downloader/zip/stream_decoder.hpp"

namespace launcher::downloader::zip {
namespace {

const char* bzip2_error_text(int status) {
  switch (status) {
    case BZ_DATA_ERROR_MAGIC:
      return "invalid bzip2 data: bad stream header";
    case BZ_MEM_ERROR:
      return "bzip2: out of memory";
    default:
      return "invalid bzip2 data";
  }
}

class Bzip2Decoder final : public StreamDecoder {
 public:
  explicit Bzip2Decoder(ByteSource& raw) : StreamDecoder(raw) {}
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
  // The library's memory is released just once and after a successful start; a copied object would
  // release it again.
  ~Bzip2Decoder() override {
    if (initialised_) BZ2_bzDecompressEnd(&stream_);
  }

 private:
  [[nodiscard]] Result<void> start(ByteSource& /*raw*/) override {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return fail("cannot start bzip2");
    initialised_ = true;
    return {};
  }

  [[nodiscard]] Result<DecodeStep> step(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out,
                                        bool /*input_ended*/) override {
    // libbz2 counts in unsigned int, so a longer span is cut to UINT_MAX. The counts returned tell
    // how much was really used.
    const auto in_size = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT_MAX));
    const auto out_size = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
    // libbz2 takes char pointers and never writes through next_in.
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    stream_.avail_in = in_size;
    stream_.next_out = reinterpret_cast<char*>(out.data());
    stream_.avail_out = out_size;
    const int status = BZ2_bzDecompress(&stream_);
    // Input that stops early is still BZ_OK, which shows as a step that has not ended.
    if (status != BZ_OK && status != BZ_STREAM_END) return fail(bzip2_error_text(status));
    // The library counts down what is left: 4096 bytes offered with 96 left means 4000 consumed.
    return DecodeStep{in_size - stream_.avail_in, out_size - stream_.avail_out,
                      status == BZ_STREAM_END};
  }

  // Zeroed, so the allocator pointers are null and libbz2 uses malloc and free.
  bz_stream stream_{};
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> make_bzip2_decoder(ByteSource& raw) {
  return std::make_unique<Bzip2Decoder>(raw);
}

}  // namespace launcher::downloader::zip
