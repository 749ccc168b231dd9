#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "publish/zip_writer.hpp"

namespace launcher::testing {

// The product's writer, with the knobs tests use to make odd archives on top: CP437 names,
// Unicode Path extra fields, MS-DOS attributes, a wrong recorded CRC-32. Throws
// std::runtime_error where the product's writer returns an error.

using ZipCompression = publish::ZipMethod;
using publish::unix_attributes;
inline constexpr std::uint8_t ZIP_MADE_BY_MS_DOS = downloader::zip::MADE_BY_MS_DOS;
inline constexpr std::uint8_t ZIP_MADE_BY_UNIX = downloader::zip::MADE_BY_UNIX;

struct ZipEntryOptions {
  std::string name;  // stored as given, byte for byte
  ZipCompression compression = ZipCompression::Stored;
  int level = 0;  // compression level; 0 picks the library's default
  std::uint8_t made_by = ZIP_MADE_BY_UNIX;
  std::uint32_t external_attributes = unix_attributes(0100644);
  bool utf8_flag = false;                   // general purpose bit 11: the name is UTF-8
  std::optional<std::string> unicode_path;  // an Info-ZIP Unicode Path extra field (UTF-8)
  bool zip64 = false;  // ZIP64 extra fields even when the sizes would fit in 32 bits
  std::optional<std::uint32_t> recorded_crc;  // written instead of the content's CRC-32
};

// Options for a plain entry: a Unix-made regular file.
inline ZipEntryOptions zip_entry(std::string name,
                                 ZipCompression compression = ZipCompression::Deflate) {
  ZipEntryOptions options;
  options.name = std::move(name);
  options.compression = compression;
  return options;
}

// Fills the front of a buffer with the next piece of an entry's content and returns its
// length; 0 once the content has ended.
using ZipContentSource = std::function<std::size_t(std::span<std::uint8_t>)>;

class ZipWriter {
 public:
  explicit ZipWriter(const std::filesystem::path& path);

  ZipWriter& add(const ZipEntryOptions& options, std::string_view content);
  // Content that may pass 4 GiB needs options.zip64, since the local header is written first.
  ZipWriter& add(const ZipEntryOptions& options, const ZipContentSource& content);
  ZipWriter& add_directory(const std::string& name);
  ZipWriter& add_symlink(const std::string& name, std::string_view target);

  // Writes the central directory and closes the file. Nothing may be added afterwards.
  void finish();

 private:
  std::filesystem::path path_;
  publish::ZipWriter writer_;
  // Entry index and the CRC-32 to record for it instead of the real one.
  std::vector<std::pair<std::size_t, std::uint32_t>> recorded_crcs_;
  bool finished_ = false;
};

}  // namespace launcher::testing
