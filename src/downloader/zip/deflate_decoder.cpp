#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "downloader/zip/decoders.hpp"
#include "downloader/zip/stream_decoder.hpp"

namespace launcher::downloader::zip {
namespace {

// zlib's inflate over a raw Deflate stream (no zlib header, 32 KiB window).
class DeflateDecoder final : public StreamDecoder {
 public:
  explicit DeflateDecoder(ByteSource& raw) : StreamDecoder(raw) {}
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;
  ~DeflateDecoder() override {
    if (initialised_) inflateEnd(&stream_);
  }

 private:
  Result<void> start(ByteSource& /*raw*/) override {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return fail("cannot start inflate");
    initialised_ = true;
    return {};
  }

  Result<DecodeStep> step(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                          bool /*input_ended*/) override {
    // zlib counts in unsigned int; larger spans are simply taken in several steps.
    const auto in_size = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
    const auto out_size = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
    stream_.next_in = const_cast<Bytef*>(in.data());  // zlib does not write through next_in
    stream_.avail_in = in_size;
    stream_.next_out = out.data();
    stream_.avail_out = out_size;
    const int status = inflate(&stream_, Z_NO_FLUSH);
    const DecodeStep done{in_size - stream_.avail_in, out_size - stream_.avail_out,
                          status == Z_STREAM_END};
    if (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR) return done;
    return fail(std::string("invalid deflate data: ") +
                (stream_.msg != nullptr ? stream_.msg : zError(status)));
  }

  z_stream stream_{};
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> make_deflate_decoder(ByteSource& raw) {
  return std::make_unique<DeflateDecoder>(raw);
}

}  // namespace launcher::downloader::zip
