#include "downloader/zip/checked_content.hpp"

#include <isa-l/crc.h>

#include <algorithm>

namespace launcher::downloader::zip {

Result<std::size_t> CheckedContent::read(std::span<std::uint8_t> out) {
  if (ended_ || out.empty()) return 0;
  // Asking for one byte more than is left shows content longer than recorded.
  const std::uint64_t left = size_ - total_;
  auto got = decoded_.read(
      out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left + 1))));
  if (!got) return got;
  if (*got == 0) {
    ended_ = true;
    if (total_ != size_) return fail("content is shorter than its recorded size");
    if (crc_ != expected_crc_) return fail("CRC-32 mismatch");
    return 0;
  }
  total_ += *got;
  if (total_ > size_) return fail("content is longer than its recorded size");
  // ISA-L's CRC-32 is zlib's (same polynomial, same chaining), several times faster.
  crc_ = crc32_gzip_refl(crc_, out.data(), *got);
  return got;
}

}  // namespace launcher::downloader::zip
