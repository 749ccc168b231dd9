#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "base/result.hpp"
#include "downloader/zip/entry_decoder.hpp"

struct zip;

namespace launcher::downloader::zip {

// What extraction needs of one entry of the central directory.
struct ZipEntry {
  std::string name;      // UTF-8: flagged, from a Unicode Path field, or converted from CP437
  std::string raw_name;  // as stored
  std::uint16_t method = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint8_t made_by = 0;  // host system that wrote the entry
  std::uint32_t external_attributes = 0;
};

struct OpenedEntry {
  ZipEntry entry;
  std::unique_ptr<ByteSource> raw;  // the entry's data as stored, still compressed
};

struct ZipOpenError {
  enum class Stage { OpenFile, ReadDirectory };
  Stage stage;
  std::string detail;
};

// A ZIP archive read through libzip: its central directory (ZIP64 included) and each entry's
// raw data. Decompression is not libzip's job here.
class ZipArchive {
 public:
  static tl::expected<ZipArchive, ZipOpenError> open(const std::filesystem::path& path);

  std::uint64_t entry_count() const;

  // The entry as the central directory describes it, without reading its data. Fails for
  // encrypted entries and for compression methods that have no decoder.
  [[nodiscard]] Result<ZipEntry> entry(std::uint64_t index);

  // Fails for encrypted entries and for compression methods that have no decoder.
  [[nodiscard]] Result<OpenedEntry> open_entry(std::uint64_t index);

 private:
  struct Discard {
    void operator()(::zip* archive) const;
  };
  explicit ZipArchive(::zip* archive) : archive_(archive) {}

  std::unique_ptr<::zip, Discard> archive_;
};

}  // namespace launcher::downloader::zip
