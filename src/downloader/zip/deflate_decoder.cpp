#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "downloader/zip/decoders.hpp"
#include "downloader/zip/stream_decoder.hpp"

namespace launcher::downloader::zip {
namespace {

const char* inflate_error_text(int status) {
  switch (status) {
    case ISAL_INVALID_BLOCK:
      return "invalid deflate data: invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid deflate data: invalid symbol";
    case ISAL_INVALID_LOOKBACK:
      return "invalid deflate data: invalid distance too far back";
    default:
      return "invalid deflate data";
  }
}

// Deflate through ISA-L's inflater, which decodes this format about twice as fast as zlib.
// The state is tens of kilobytes, so it lives on the heap.
class DeflateDecoder final : public StreamDecoder {
 public:
  explicit DeflateDecoder(ByteSource& raw)
      : StreamDecoder(raw), state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;  // a raw stream; the CRC-32 is checked by the caller
  }

 private:
  [[nodiscard]] Result<DecodeStep> step(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out,
                                        bool /*input_ended*/) override {
    const auto in_size = static_cast<std::uint32_t>(std::min<std::size_t>(in.size(), UINT32_MAX));
    const auto out_size = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
    state_->next_in = const_cast<std::uint8_t*>(in.data());  // ISA-L does not write through it
    state_->avail_in = in_size;
    state_->next_out = out.data();
    state_->avail_out = out_size;
    const int status = isal_inflate(state_.get());
    if (status != ISAL_DECOMP_OK) return fail(inflate_error_text(status));
    return DecodeStep{in_size - state_->avail_in, out_size - state_->avail_out,
                      state_->block_state == ISAL_BLOCK_FINISH};
  }

  std::unique_ptr<inflate_state> state_;
};

}  // namespace

std::unique_ptr<ByteSource> make_deflate_decoder(ByteSource& raw) {
  return std::make_unique<DeflateDecoder>(raw);
}

}  // namespace launcher::downloader::zip
