/*
 * Writes a ZIP archive front to back through a buffered output, going back only to fill in local
 * headers. add() compresses content between begin_entry() and end_entry(), which patches the
 * CRC-32 and sizes into the header, while add_compressed() is given them beforehand and writes a
 * complete header at once. Both paths record the entry in `written_` only after its bytes were
 * accepted, and finish() builds the central directory from that list. Offsets come from the
 * output's logical position, taken just before a header is written.
 */
#include "publish/zip_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

namespace launcher::publish {
namespace {

constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint16_t UTF8_FLAG = 1 << 11;
// The highest 32-bit and 16-bit values are also the ZIP64 markers that send a reader to the 64-bit
// field, so a real value has to stay below them.
constexpr std::uint32_t MAX_32 = 0xFFFFFFFF;
constexpr std::uint16_t MAX_16 = 0xFFFF;
constexpr std::uint16_t DOS_TIME = 0;                                    // 00:00:00
// The year since 1980 sits above bit 9, the month above bit 5 and the day below: 44 * 512 + 32 + 1
// = 22561.
constexpr std::uint16_t DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;  // 2024-01-01
constexpr std::size_t READ_CHUNK = std::size_t{256} * 1024;
constexpr std::size_t OUTPUT_BUFFER = std::size_t{1} << 20;
// Offsets inside a local header: the CRC-32 and both 32-bit sizes, and where the name starts.
constexpr std::uint64_t LOCAL_CRC_AT = 14;
// Both offsets follow the field order in zip_local_header: a 4-byte signature and five 2-byte
// fields make 14; the CRC-32, two sizes and two 2-byte lengths add 16 to make 30.
constexpr std::uint64_t LOCAL_NAME_AT = 30;

using Bytes = std::vector<std::uint8_t>;

// ZIP numbers are little-endian. The wider helpers build on this one, so 0x04034b50 comes out as
// 50 4B 03 04 on any host.
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

void put64(Bytes& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & MAX_32));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Without `zip64` the value is simply cut to 32 bits, so the caller must have made sure that it
// fits.
std::uint32_t clamp32(std::uint64_t value, bool zip64) {
  return zip64 ? MAX_32 : static_cast<std::uint32_t>(value);
}

// Gives ten times the ZIP version a reader needs, 45 meaning 4.5. The highest requirement is
// tested first, so a BZIP2 entry with ZIP64 fields gets 46 and not 45.
std::uint16_t version_needed(const ZipEntryOptions& options) {
  if (options.method == ZipMethod::Zstandard) return 63;
  if (options.method == ZipMethod::Bzip2) return 46;
  if (options.zip64) return 45;
  return 20;
}

std::string system_error(int code) { return std::strerror(code); }

}  // namespace

Bytes zip_local_header(const ZipEntryOptions& options, std::uint32_t crc,
                       std::uint64_t compressed_size, std::uint64_t size) {
  // The ZIP64 record takes 20 bytes: a 2-byte id, a 2-byte length and two 8-byte sizes.
  const auto extra_size =
      static_cast<std::uint16_t>((options.zip64 ? 20 : 0) + options.extra_fields.size());
  Bytes header;
  put32(header, LOCAL_HEADER_SIGNATURE);
  put16(header, version_needed(options));
  put16(header, options.utf8_name ? UTF8_FLAG : 0);
  put16(header, static_cast<std::uint16_t>(options.method));
  put16(header, DOS_TIME);
  put16(header, DOS_DATE);
  put32(header, crc);
  put32(header, clamp32(compressed_size, options.zip64));
  put32(header, clamp32(size, options.zip64));
  put16(header, static_cast<std::uint16_t>(options.name.size()));
  put16(header, extra_size);
  put_text(header, options.name);
  if (options.zip64) {
    put16(header, ZIP64_EXTRA_ID);
    put16(header, 16);
    // The ZIP64 record holds the uncompressed size first, the reverse of the 32-bit fields above.
    // end_entry() patches these 16 bytes in the same order.
    put64(header, size);
    put64(header, compressed_size);
  }
  put_text(header, options.extra_fields);
  return header;
}

bool needs_utf8_flag(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
}

// The archive file behind a buffer; headers are patched in place once their entry is written.
struct ZipWriter::Output {
  std::filesystem::path path;
  UniqueFd fd;
  Bytes buffer;
  std::uint64_t flushed = 0;

  // Offset in the finished file at which the next byte will land, counting bytes still in the
  // buffer.
  std::uint64_t position() const { return flushed + buffer.size(); }

  Status error(int code) const {
    return fail(fmt::format("cannot write {}: {}", path.string(), system_error(code)));
  }

  // Writes at the file's current end, so the buffer must be empty or be the very thing written;
  // otherwise bytes would land out of order.
  Status write_through(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      // An interrupted call wrote nothing and is repeated. A short write just moves `done` on, and
      // a result of 0 is reported as EIO because errno is not set then.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return error(n < 0 ? errno : EIO);
      done += static_cast<std::size_t>(n);
    }
    flushed += done;
    return {};
  }

  Status flush() {
    if (auto ok = write_through(buffer); !ok) return ok;
    buffer.clear();
    return {};
  }

  Status write(std::span<const std::uint8_t> bytes) {
    // Flushing before an overflow keeps the order and the reserved capacity. With 900 KiB
    // buffered, a 200 KiB piece would pass 1 MiB, so the 900 KiB go out first and the piece is
    // then buffered.
    if (buffer.size() + bytes.size() > OUTPUT_BUFFER) {
      if (auto ok = flush(); !ok) return ok;
      // A large piece (an entry compressed in memory) goes straight to the file.
      if (bytes.size() >= OUTPUT_BUFFER) return write_through(bytes);
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    return {};
  }

  // A header still in the buffer is mended there, so small entries cost no system call; only
  // what has already gone to the file takes a pwrite.
  Status patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // The range must already have been written and may straddle the file and the buffer. With 100
    // bytes flushed, a 12-byte patch at 96 has `skip` 4: its last 8 bytes go to the front of the
    // buffer and its first 4 to the file at 96.
    if (offset + bytes.size() > flushed) {
      const std::uint64_t skip = offset < flushed ? flushed - offset : 0;
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end(),
                buffer.begin() + static_cast<std::ptrdiff_t>(offset + skip - flushed));
      bytes = bytes.first(static_cast<std::size_t>(skip));
    }
    if (bytes.empty()) return {};
    // pwrite leaves the file position alone, so the next write still continues at the end.
    const ssize_t n = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(bytes.size())) return error(n < 0 ? errno : EIO);
    return {};
  }

  Status close() {
    if (auto ok = flush(); !ok) return ok;
    // The descriptor is released from its owner so that close() runs here, where its result can be
    // checked; some write errors show up only then.
    if (::close(fd.release()) != 0) return error(errno);
    return {};
  }
};

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  // An existing file is emptied. O_APPEND must not be added: on Linux it makes pwrite append
  // whatever the offset, which would break patch().
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return fail(fmt::format("cannot create {}: {}", path.string(), system_error(errno)));
  auto output = std::make_unique<Output>();
  output->path = path;
  output->fd = std::move(fd);
  output->buffer.reserve(OUTPUT_BUFFER);
  return ZipWriter(std::move(output));
}

ZipWriter::ZipWriter(std::unique_ptr<Output> output)
    : out_(std::move(output)), read_buffer_(READ_CHUNK) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Output
// type to delete it.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

const std::vector<ZipWrittenEntry>& ZipWriter::entries() const { return written_; }

std::uint64_t ZipWriter::settled_offset() const {
  // Buffered bytes do not count, nor does anything from an open entry's header on. With 3 MiB
  // flushed and an entry open at 2 MiB, the result is 2 MiB.
  return open_ ? std::min(out_->flushed, open_->local_offset) : out_->flushed;
}

Result<ZipCompressor*> ZipWriter::compressor_for(ZipMethod method, int level) {
  // The lookup leaves an empty slot for a new pair of method and level. If making the compressor
  // fails, the slot stays empty and the next call tries again. The returned pointer stays owned by
  // the map.
  auto& kept = compressors_[{method, level}];
  if (kept) {
    // A reset also clears what an entry that failed half-way left behind.
    if (auto ok = kept->reset(); !ok) return fail(ok.error());
    return kept.get();
  }
  auto made = make_zip_compressor(method, level);
  if (!made) return fail(made.error());
  kept = std::move(*made);
  return kept.get();
}

Status ZipWriter::add(const ZipEntryOptions& options, std::string_view content) {
  // The lambda keeps its own view and shortens it with each call, so once the content is used up
  // it returns 0, which ends the entry. The characters themselves are not copied and must outlive
  // the call.
  return add(options, [content](std::span<std::uint8_t> out) mutable -> Result<std::size_t> {
    const std::size_t n = std::min(out.size(), content.size());
    std::copy_n(content.data(), n, out.data());
    content.remove_prefix(n);
    return n;
  });
}

Status ZipWriter::add(const ZipEntryOptions& options, const ZipContentSource& content) {
  // If a later step fails before end_entry(), the entry stays open and begin_entry() refuses
  // another one.
  if (auto begun = begin_entry(options); !begun) return fail(begun.error());
  auto compressor = compressor_for(options.method, options.level);
  if (!compressor) return fail(compressor.error());
  const ZipCompressor::Emit emit = [&](std::span<const std::uint8_t> bytes) {
    return write_stored(bytes);
  };
  Bytes& buffer = read_buffer_;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  for (;;) {
    const auto got = content(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // The CRC-32 and `size` cover the uncompressed content, so they are taken before the piece is
    // compressed. Each result is the start value for the next piece.
    crc = static_cast<std::uint32_t>(crc32_z(crc, buffer.data(), *got));
    size += *got;
    if (auto ok = (*compressor)->feed({buffer.data(), *got}, emit); !ok) return ok;
  }
  if (auto ok = (*compressor)->finish(emit); !ok) return ok;
  return end_entry(crc, size);
}

Result<std::uint64_t> ZipWriter::begin_entry(const ZipEntryOptions& options) {
  if (finished_) return fail("the archive is already finished");
  if (open_) return fail("an entry is still open");
  // The position is read before the header goes out, so it is the header's own offset, while the
  // value returned below is where the data begins.
  open_ = ZipWrittenEntry{options, 0, 0, 0, out_->position(), 0};
  // The local header goes first with its CRC-32 and sizes left open, filled in afterwards.
  if (auto ok = out_->write(zip_local_header(options, 0, 0, 0)); !ok) return fail(ok.error());
  return out_->position();
}

Status ZipWriter::write_stored(std::span<const std::uint8_t> bytes) {
  if (!open_) return fail("no entry is open");
  // Counts what the compressor puts out, which gives end_entry() the compressed size.
  open_->compressed_size += bytes.size();
  return out_->write(bytes);
}

Status ZipWriter::end_entry(std::uint32_t crc, std::uint64_t size) {
  if (!open_) return fail("no entry is open");
  // The entry is closed before the checks, so it is no longer open if one of them fails.
  ZipWrittenEntry entry = std::move(*open_);
  open_.reset();
  entry.crc = crc;
  entry.size = size;
  const ZipEntryOptions& options = entry.options;
  // 0xFFFFFFFF itself is refused too, since readers take it as the ZIP64 marker. The header is
  // already written without room for 64-bit sizes, so they cannot be added now.
  if (!options.zip64 && (entry.size >= MAX_32 || entry.compressed_size >= MAX_32)) {
    return fail(fmt::format("{}: an entry of 4 GiB or more needs ZIP64 fields", options.name));
  }
  Bytes sizes;
  put32(sizes, entry.crc);
  put32(sizes, clamp32(entry.compressed_size, options.zip64));
  put32(sizes, clamp32(entry.size, options.zip64));
  // These 12 bytes replace the CRC-32, compressed size and uncompressed size in header order. The
  // header keeps its length, so no data has to move.
  if (auto ok = out_->patch(entry.local_offset + LOCAL_CRC_AT, sizes); !ok) return ok;
  if (options.zip64) {
    Bytes sizes64;
    put64(sizes64, entry.size);
    put64(sizes64, entry.compressed_size);
    // The 4 skips the record's id and length. The ZIP64 record comes before `extra_fields`, so
    // their length does not matter: for a header at 100 and a 5-byte name the sizes start at 100 +
    // 30 + 5 + 4 = 139.
    const std::uint64_t at = entry.local_offset + LOCAL_NAME_AT + options.name.size() + 4;
    if (auto ok = out_->patch(at, sizes64); !ok) return ok;
  }
  written_.push_back(std::move(entry));
  return {};
}

Status ZipWriter::add_compressed(const ZipEntryOptions& options, std::uint32_t crc,
                                 std::uint64_t size, std::span<const std::uint8_t> compressed) {
  if (finished_) return fail("the archive is already finished");
  // Checked before anything is written, so a refused entry leaves no bytes in the archive.
  if (!options.zip64 && (size >= MAX_32 || compressed.size() >= MAX_32)) {
    return fail(fmt::format("{}: an entry of 4 GiB or more needs ZIP64 fields", options.name));
  }
  ZipWrittenEntry entry{options, crc, size, compressed.size(), out_->position(), 0};
  if (auto ok = out_->write(zip_local_header(options, crc, compressed.size(), size)); !ok)
    return ok;
  if (auto ok = out_->write(compressed); !ok) return ok;
  written_.push_back(std::move(entry));
  return {};
}

Status ZipWriter::add_compressed(const ZipEntryOptions& options, std::uint32_t crc,
                                 std::uint64_t size, std::uint64_t compressed_size,
                                 const ZipContentSource& compressed) {
  if (finished_) return fail("the archive is already finished");
  if (!options.zip64 && (size >= MAX_32 || compressed_size >= MAX_32)) {
    return fail(fmt::format("{}: an entry of 4 GiB or more needs ZIP64 fields", options.name));
  }
  ZipWrittenEntry entry{options, crc, size, compressed_size, out_->position(), 0};
  if (auto ok = out_->write(zip_local_header(options, crc, compressed_size, size)); !ok) return ok;
  std::uint64_t copied = 0;
  for (;;) {
    const auto got = compressed(read_buffer_);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    copied += *got;
    if (auto ok = out_->write({read_buffer_.data(), *got}); !ok) return ok;
  }
  // The header already states `compressed_size`, so a source that gives more or fewer bytes would
  // not match it. The entry is then left out of `written_`, though its bytes have been written.
  if (copied != compressed_size) {
    return fail(fmt::format("{}: the stored bytes changed length", options.name));
  }
  written_.push_back(std::move(entry));
  return {};
}

void ZipWriter::set_comment(std::string comment) { comment_ = std::move(comment); }

Status ZipWriter::add_directory(const std::string& name, std::uint32_t mode) {
  ZipEntryOptions options;
  options.name = name;
  options.method = ZipMethod::Stored;
  // The MS-DOS directory bit too, for tools that read only the lower half.
  options.external_attributes = unix_attributes(mode) | downloader::zip::MS_DOS_DIRECTORY;
  options.utf8_name = needs_utf8_flag(name);
  // A directory has no data, so the source ends at once and Stored puts nothing after the header.
  return add(options, std::string_view());
}

Status ZipWriter::add_symlink(const std::string& name, std::string_view target) {
  ZipEntryOptions options;
  options.name = name;
  options.method = ZipMethod::Stored;
  // Octal 0120777 is the symbolic link file type with all permission bits set.
  options.external_attributes = unix_attributes(0120777);
  options.utf8_name = needs_utf8_flag(name);
  return add(options, target);
}

Status ZipWriter::finish() {
  // A second call must not write another central directory.
  if (finished_) return {};
  if (auto ok = write_central_directory(); !ok) return ok;
  finished_ = true;
  return out_->close();
}

Status ZipWriter::write_central_directory() {
  const std::uint64_t directory_offset = out_->position();
  directory_offset_ = directory_offset;
  // The end record counts entries in 16 bits and 0xFFFF is the marker, so 65535 entries already
  // need ZIP64.
  bool any_zip64 = written_.size() >= MAX_16;
  for (ZipWrittenEntry& entry : written_) {
    const ZipEntryOptions& options = entry.options;
    // A small entry can still start beyond 4 GiB. Its local header holds no offset and stays as it
    // is; only this central header gains the ZIP64 record.
    const bool zip64 = options.zip64 || entry.local_offset >= MAX_32;
    any_zip64 = any_zip64 || zip64;
    entry.central_offset = out_->position();
    Bytes header;
    put32(header, CENTRAL_HEADER_SIGNATURE);
    // The upper byte is the host system and the lower one the ZIP version, so a `made_by` of 3
    // gives 0x033F.
    put16(header, static_cast<std::uint16_t>(options.made_by << 8 | 63));
    put16(header, version_needed(options));
    put16(header, options.utf8_name ? UTF8_FLAG : 0);
    put16(header, static_cast<std::uint16_t>(options.method));
    put16(header, DOS_TIME);
    put16(header, DOS_DATE);
    put32(header, entry.crc);
    put32(header, clamp32(entry.compressed_size, zip64));
    put32(header, clamp32(entry.size, zip64));
    put16(header, static_cast<std::uint16_t>(options.name.size()));
    // 28 is a 2-byte id, a 2-byte length and three 8-byte values; the local record has no offset
    // and takes 20.
    put16(header, static_cast<std::uint16_t>((zip64 ? 28 : 0) + options.extra_fields.size()));
    put16(header, 0);  // comment length
    put16(header, 0);  // disk number
    put16(header, 0);  // internal attributes
    put32(header, options.external_attributes);
    put32(header, clamp32(entry.local_offset, zip64));
    put_text(header, options.name);
    if (zip64) {
      put16(header, ZIP64_EXTRA_ID);
      put16(header, 24);
      put64(header, entry.size);
      put64(header, entry.compressed_size);
      put64(header, entry.local_offset);
    }
    put_text(header, options.extra_fields);
    if (auto ok = out_->write(header); !ok) return ok;
  }
  // Must be taken before the end records are written, as it covers only the central headers.
  const std::uint64_t directory_size = out_->position() - directory_offset;
  any_zip64 = any_zip64 || directory_offset >= MAX_32;

  Bytes end;
  if (any_zip64) {
    const std::uint64_t zip64_end_offset = out_->position();
    put32(end, ZIP64_END_SIGNATURE);
    // The signature and this field are not counted: two 2-byte, two 4-byte and four 8-byte fields
    // make 4 + 8 + 32 = 44.
    put64(end, 44);  // size of the rest of this record
    put16(end, downloader::zip::MADE_BY_UNIX << 8 | 63);
    put16(end, 45);
    put32(end, 0);  // this disk
    put32(end, 0);  // disk with the central directory
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single file.
    put64(end, written_.size());
    put64(end, written_.size());
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, ZIP64_LOCATOR_SIGNATURE);
    put32(end, 0);
    // The locator comes right before the end record, where readers look for it, and leads them
    // back to the ZIP64 record.
    put64(end, zip64_end_offset);
    put32(end, 1);  // number of disks
  }
  // With ZIP64 records present, the counts, size and offset below all become markers, even where
  // the real value would fit.
  const auto count16 = any_zip64 ? MAX_16 : static_cast<std::uint16_t>(written_.size());
  put32(end, END_SIGNATURE);
  put16(end, 0);
  put16(end, 0);
  put16(end, count16);
  put16(end, count16);
  put32(end, clamp32(directory_size, any_zip64));
  put32(end, clamp32(directory_offset, any_zip64));
  put16(end, static_cast<std::uint16_t>(comment_.size()));
  put_text(end, comment_);
  return out_->write(end);
}

}  // namespace launcher::publish
