#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

// Compression methods the writer can produce, numbered as in the ZIP format.
enum class ZipCompression : std::uint16_t { Stored = 0, Deflate = 8, Zstandard = 93 };

// Host systems in the "version made by" field.
inline constexpr std::uint8_t ZIP_MADE_BY_MS_DOS = 0;
inline constexpr std::uint8_t ZIP_MADE_BY_UNIX = 3;

// Builds the external attributes of a Unix-made entry with `mode` (type and permission bits).
constexpr std::uint32_t unix_attributes(std::uint32_t mode) { return mode << 16; }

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

// Writes a ZIP archive entry by entry, streaming each entry's content through its compressor,
// then the central directory (with ZIP64 end records when an entry, an offset or the number of
// entries needs them). Throws std::runtime_error when the file cannot be written.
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
  struct Written {
    ZipEntryOptions options;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t offset = 0;
  };

  std::uint64_t position();
  void write_bytes(std::string_view bytes);

  std::ofstream out_;
  std::vector<Written> written_;
  bool finished_ = false;
};

}  // namespace launcher::testing
