#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "downloader/zip/unix_mode.hpp"
#include "publish/zip_compressor.hpp"

namespace launcher::publish {

// The external attributes of a Unix-made entry with `mode` (file type and permission bits).
constexpr std::uint32_t unix_attributes(std::uint32_t mode) { return mode << 16; }

// Names beyond ASCII are UTF-8 in this project, and bit 11 tells readers so.
bool needs_utf8_flag(std::string_view name);

// Entries of this size or more get ZIP64 fields up front: the local header is written before
// the content, when the compressed size is not known yet.
inline constexpr std::uint64_t ZIP64_FROM_SIZE = 0xF0000000;

struct ZipEntryOptions {
  std::string name;  // stored byte for byte
  ZipMethod method = ZipMethod::Deflate;
  int level = 0;                                         // 0 picks the method's default
  std::uint8_t made_by = downloader::zip::MADE_BY_UNIX;  // "version made by" host system
  std::uint32_t external_attributes = unix_attributes(0100644);
  bool utf8_name = false;    // general purpose bit 11
  std::string extra_fields;  // further extra-field records, written into both headers
  bool zip64 = false;        // ZIP64 sizes even when they would fit in 32 bits
};

// Fills the front of `buffer` with the next piece of content and returns its length; 0 once
// the content has ended.
using ZipContentSource = std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)>;

// Where an entry went, for callers that look at the written bytes.
struct ZipWrittenEntry {
  ZipEntryOptions options;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_offset = 0;
  std::uint64_t central_offset = 0;  // set by finish()
};

// The local header of an entry with these sizes, as the writer puts it before the entry's data.
std::vector<std::uint8_t> zip_local_header(const ZipEntryOptions& options, std::uint32_t crc,
                                           std::uint64_t compressed_size, std::uint64_t size);

// Writes a ZIP archive entry by entry, streaming each entry's content through its compressor,
// then the central directory, with ZIP64 records wherever a size, an offset or the number of
// entries needs them. Every entry has the same fixed time stamp and nothing else that depends
// on when or where it was written, so the same entries give the same bytes.
class ZipWriter {
 public:
  [[nodiscard]] static Result<ZipWriter> create(const std::filesystem::path& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  [[nodiscard]] Status add(const ZipEntryOptions& options, const ZipContentSource& content);
  [[nodiscard]] Status add(const ZipEntryOptions& options, std::string_view content);
  // An entry whose content was compressed elsewhere (with `options.method`), or copied from an
  // archive written the same way: the same bytes as add() gives for that content.
  [[nodiscard]] Status add_compressed(const ZipEntryOptions& options, std::uint32_t crc,
                                      std::uint64_t size, std::span<const std::uint8_t> compressed);
  // The same with the stored bytes read from `compressed`, which gives exactly
  // `compressed_size` bytes.
  [[nodiscard]] Status add_compressed(const ZipEntryOptions& options, std::uint32_t crc,
                                      std::uint64_t size, std::uint64_t compressed_size,
                                      const ZipContentSource& compressed);
  // An entry written in steps, for stored bytes made elsewhere while the content is read: the
  // local header with its CRC-32 and sizes left open (returns where the stored bytes begin),
  // the stored bytes, then the CRC-32 and uncompressed size, which mend the header.
  [[nodiscard]] Result<std::uint64_t> begin_entry(const ZipEntryOptions& options);
  [[nodiscard]] Status write_stored(std::span<const std::uint8_t> bytes);
  [[nodiscard]] Status end_entry(std::uint32_t crc, std::uint64_t size);

  // A directory entry; `name` ends in "/". Names beyond ASCII are flagged as UTF-8.
  [[nodiscard]] Status add_directory(const std::string& name, std::uint32_t mode = 040755);
  // A stored entry whose content is the link target.
  [[nodiscard]] Status add_symlink(const std::string& name, std::string_view target);

  // The archive's comment, written in the end record; none by default.
  void set_comment(std::string comment);

  // Writes the central directory and closes the file. Nothing may be added afterwards.
  [[nodiscard]] Status finish();

  const std::vector<ZipWrittenEntry>& entries() const;
  // The length of the file's front that is written and will not change: up to the entry left
  // open, whose header is mended when it ends. After finish(), the whole archive.
  std::uint64_t settled_offset() const;
  // Where the central directory starts; set by finish().
  std::uint64_t central_directory_offset() const { return directory_offset_; }

 private:
  struct Output;
  explicit ZipWriter(std::unique_ptr<Output> output);

  [[nodiscard]] Status write_central_directory();
  [[nodiscard]] Result<ZipCompressor*> compressor_for(ZipMethod method, int level);

  std::unique_ptr<Output> out_;
  // Kept across entries, so a small file does not pay for a new compressor and a zeroed buffer.
  std::vector<std::uint8_t> read_buffer_;
  std::map<std::pair<ZipMethod, int>, std::unique_ptr<ZipCompressor>> compressors_;
  std::vector<ZipWrittenEntry> written_;
  std::optional<ZipWrittenEntry> open_;  // begun, not ended
  std::string comment_;
  std::uint64_t directory_offset_ = 0;
  bool finished_ = false;
};

}  // namespace launcher::publish
