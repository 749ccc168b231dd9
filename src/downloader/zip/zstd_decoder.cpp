#include <zstd.h>

#include <string>

#include "downloader/zip/decoders.hpp"
#include "downloader/zip/stream_decoder.hpp"

namespace launcher::downloader::zip {
namespace {

struct DStreamDeleter {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Zstandard frames, one after another, as the zstd tool writes and reads them.
class ZstdDecoder final : public StreamDecoder {
 public:
  explicit ZstdDecoder(ByteSource& raw) : StreamDecoder(raw) {}

 private:
  [[nodiscard]] Result<void> start(ByteSource& /*raw*/) override {
    stream_.reset(ZSTD_createDStream());
    if (!stream_) return fail("zstd: out of memory");
    return {};
  }

  [[nodiscard]] Result<DecodeStep> step(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out, bool input_ended) override {
    if (in.empty() && input_ended) {
      // Every frame so far is complete: a clean end. Otherwise the last frame was cut short.
      if (frame_complete_) return DecodeStep{0, 0, true};
      return fail(TRUNCATED_DATA);
    }
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t status = ZSTD_decompressStream(stream_.get(), &output, &input);
    if (ZSTD_isError(status) != 0) {
      return fail(std::string("invalid Zstandard data: ") + ZSTD_getErrorName(status));
    }
    frame_complete_ = status == 0;
    return DecodeStep{input.pos, output.pos, false};
  }

  std::unique_ptr<ZSTD_DStream, DStreamDeleter> stream_;
  bool frame_complete_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> make_zstd_decoder(ByteSource& raw) {
  return std::make_unique<ZstdDecoder>(raw);
}

}  // namespace launcher::downloader::zip
