#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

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

// The bytes of an archive from `offset` to its end (its central directory and end records), held
// in memory after they were checked against a digest. An archive opened with them reads its
// directory from here and never from the file, so whatever the file now holds at those offsets,
// the entries seen are the ones that were checked.
struct CheckedTail {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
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
  // The archive whose bytes before `tail.offset` are the file's and the rest `tail.bytes`.
  static tl::expected<ZipArchive, ZipOpenError> open(const std::filesystem::path& path,
                                                     const CheckedTail& tail);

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
