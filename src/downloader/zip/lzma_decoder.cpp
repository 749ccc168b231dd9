#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "downloader/zip/decoders.hpp"
#include "downloader/zip/stream_decoder.hpp"

namespace launcher::downloader::zip {
namespace {

struct FreeWithStdFree {
  void operator()(void* p) const { std::free(p); }
};

std::string lzma_error_text(const char* format, lzma_ret status) {
  const char* what = "compressed data is corrupt";
  switch (status) {
    case LZMA_FORMAT_ERROR:
      what = "not a stream of this format";
      break;
    case LZMA_OPTIONS_ERROR:
      what = "unsupported options";
      break;
    case LZMA_MEM_ERROR:
      what = "out of memory";
      break;
    case LZMA_MEMLIMIT_ERROR:
      what = "memory limit reached";
      break;
    default:
      break;
  }
  return std::string("invalid ") + format + " data: " + what;
}

// liblzma over one entry. `format` names the data in messages.
class LzmaStreamDecoder : public StreamDecoder {
 public:
  LzmaStreamDecoder(ByteSource& raw, const char* format) : StreamDecoder(raw), format_(format) {}
  LzmaStreamDecoder(const LzmaStreamDecoder&) = delete;
  LzmaStreamDecoder& operator=(const LzmaStreamDecoder&) = delete;
  ~LzmaStreamDecoder() override { lzma_end(&stream_); }

 protected:
  lzma_stream& stream() { return stream_; }
  [[nodiscard]] Result<void> failure(lzma_ret status) const {
    return fail(lzma_error_text(format_, status));
  }

 private:
  [[nodiscard]] Result<DecodeStep> step(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out, bool input_ended) override {
    stream_.next_in = in.data();
    stream_.avail_in = in.size();
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    const lzma_ret status = lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
    const DecodeStep done{in.size() - stream_.avail_in, out.size() - stream_.avail_out,
                          status == LZMA_STREAM_END};
    // LZMA_BUF_ERROR only says that nothing moved; the driver decides what that means.
    if (status == LZMA_OK || status == LZMA_STREAM_END || status == LZMA_BUF_ERROR) return done;
    return tl::unexpected(failure(status).error());
  }

  const char* format_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// The ZIP form of LZMA: a version (2 bytes), the size of the properties (2 bytes, little
// endian), the LZMA1 properties, then the raw LZMA1 stream. The stream may or may not end with
// an end marker (general purpose flag bit 1); telling liblzma the content's size and allowing
// the marker covers both.
class ZipLzmaDecoder final : public LzmaStreamDecoder {
 public:
  ZipLzmaDecoder(ByteSource& raw, std::uint64_t size)
      : LzmaStreamDecoder(raw, "LZMA"), size_(size) {}

 private:
  static constexpr std::size_t PROPERTIES_SIZE = 5;

  [[nodiscard]] Result<void> start(ByteSource& raw) override {
    std::array<std::uint8_t, 4 + PROPERTIES_SIZE> header{};
    auto got = read_fully(raw, header);
    if (!got) return tl::unexpected(got.error());
    if (*got < header.size()) return fail(TRUNCATED_DATA);
    const unsigned properties_size = header[2] | (header[3] << 8);
    if (properties_size != PROPERTIES_SIZE) return failure(LZMA_OPTIONS_ERROR);

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret status =
        lzma_properties_decode(&filters[0], nullptr, header.data() + 4, PROPERTIES_SIZE);
    if (status != LZMA_OK) return failure(status);
    // liblzma allocated the options with the default allocator; the decoder copies them.
    const std::unique_ptr<lzma_options_lzma, FreeWithStdFree> options(
        static_cast<lzma_options_lzma*>(filters[0].options));
    // A dictionary larger than the content is never used; capping it keeps a forged header from
    // reserving gigabytes.
    options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        options->dict_size, std::max<std::uint64_t>(size_, LZMA_DICT_SIZE_MIN)));
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(size_);
    options->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    status = lzma_raw_decoder(&stream(), filters);
    if (status != LZMA_OK) return failure(status);
    return {};
  }

  std::uint64_t size_;
};

class XzDecoder final : public LzmaStreamDecoder {
 public:
  explicit XzDecoder(ByteSource& raw) : LzmaStreamDecoder(raw, "XZ") {}

 private:
  [[nodiscard]] Result<void> start(ByteSource& /*raw*/) override {
    const lzma_ret status = lzma_stream_decoder(&stream(), UINT64_MAX, LZMA_CONCATENATED);
    if (status != LZMA_OK) return failure(status);
    return {};
  }
};

}  // namespace

std::unique_ptr<ByteSource> make_lzma_decoder(ByteSource& raw, std::uint64_t size) {
  return std::make_unique<ZipLzmaDecoder>(raw, size);
}

std::unique_ptr<ByteSource> make_xz_decoder(ByteSource& raw) {
  return std::make_unique<XzDecoder>(raw);
}

}  // namespace launcher::downloader::zip
