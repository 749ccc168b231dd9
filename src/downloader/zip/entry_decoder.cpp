/*
 * Turns an entry's raw stream into its content: make_entry_decoder picks a ByteSource by method,
 * and that source pulls from the raw one as it is read. is_supported_method lists the same seven
 * methods, so a number it accepts has a case there. read_fully works over raw and decoded sources
 * alike.
 */
#include "downloader/zip/entry_decoder.hpp"

#include "downloader/zip/decoders.hpp"
#include "downloader/zip/deflate64.hpp"

namespace launcher::downloader::zip {
namespace {

// Stored entries: the raw stream is the content, read straight into the caller's buffer.
class StoredDecoder final : public ByteSource {
 public:
  explicit StoredDecoder(ByteSource& raw) : raw_(raw) {}
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
    return raw_.read(out);
  }

 private:
  ByteSource& raw_;
};

}  // namespace

bool is_supported_method(std::uint16_t method) {
  // Method's fixed underlying type makes this cast valid for every 16-bit number; an unlisted one
  // matches no case.
  switch (static_cast<Method>(method)) {
    case Method::Stored:
    case Method::Deflate:
    case Method::Deflate64:
    case Method::Bzip2:
    case Method::Lzma:
    case Method::Zstandard:
    case Method::Xz:
      return true;
  }
  return false;
}

std::unique_ptr<ByteSource> make_entry_decoder(Method method, ByteSource& raw, std::uint64_t size) {
  switch (method) {
    case Method::Stored:
      return std::make_unique<StoredDecoder>(raw);
    case Method::Deflate:
      return make_deflate_decoder(raw);
    case Method::Deflate64:
      return std::make_unique<Deflate64Inflater>(raw);
    case Method::Bzip2:
      return make_bzip2_decoder(raw);
    case Method::Lzma:
      // The only case passing the size on: an LZMA stream may lack an end marker.
      return make_lzma_decoder(raw, size);
    case Method::Zstandard:
      return make_zstd_decoder(raw);
    case Method::Xz:
      return make_xz_decoder(raw);
  }
  return nullptr;
}

Result<std::size_t> read_fully(ByteSource& source, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = source.read(out.subspan(filled));
    if (!got) return got;
    // Only 0 ends the stream; a short read just loops for the rest.
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

}  // namespace launcher::downloader::zip
