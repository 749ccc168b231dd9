#pragma once

#include <cstdint>

#include "downloader/zip/entry_decoder.hpp"

namespace launcher::downloader::zip {

// An entry's decoded content, checked as it is read: it may not run past its recorded size (so
// a forged entry cannot fill the disk before its checksum fails), and at its end the length and
// the CRC-32 must match the central directory.
class CheckedContent final : public ByteSource {
 public:
  CheckedContent(ByteSource& decoded, std::uint64_t size, std::uint32_t crc)
      : decoded_(decoded), size_(size), expected_crc_(crc) {}

  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  ByteSource& decoded_;
  std::uint64_t size_;
  std::uint32_t expected_crc_;
  std::uint64_t total_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
};

}  // namespace launcher::downloader::zip
