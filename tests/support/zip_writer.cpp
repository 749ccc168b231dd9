#include "support/zip_writer.hpp"

#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

namespace launcher::testing {
namespace {

constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint16_t UNICODE_PATH_EXTRA_ID = 0x7075;
constexpr std::uint16_t UTF8_FLAG = 1 << 11;
constexpr std::uint32_t MAX_32 = 0xFFFFFFFF;
constexpr std::uint16_t MAX_16 = 0xFFFF;
constexpr std::uint16_t DOS_TIME = 0;                                  // 00:00:00
constexpr std::uint16_t DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;  // 2024-01-01
constexpr std::size_t CHUNK = std::size_t{256} * 1024;

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & MAX_32));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t clamp32(std::uint64_t value, bool zip64) {
  return zip64 ? MAX_32 : static_cast<std::uint32_t>(value);
}

std::uint16_t version_needed(const ZipEntryOptions& options) {
  if (options.compression == ZipCompression::Zstandard) return 63;
  if (options.zip64) return 45;
  return 20;
}

std::string unicode_path_field(const ZipEntryOptions& options) {
  std::string field;
  if (!options.unicode_path) return field;
  put16(field, UNICODE_PATH_EXTRA_ID);
  put16(field, static_cast<std::uint16_t>(5 + options.unicode_path->size()));
  field.push_back(1);  // version
  put32(field, static_cast<std::uint32_t>(
                   crc32_z(0, reinterpret_cast<const Bytef*>(options.name.data()), options.name.size())));
  field += *options.unicode_path;
  return field;
}

// Turns content into an entry's stored bytes, handing each compressed piece to `emit`.
class Compressor {
 public:
  using Emit = std::function<void(std::string_view)>;
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  virtual ~Compressor() = default;
  virtual void feed(std::span<const std::uint8_t> input, const Emit& emit) = 0;
  virtual void finish(const Emit& emit) = 0;
};

class StoredCompressor final : public Compressor {
 public:
  void feed(std::span<const std::uint8_t> input, const Emit& emit) override {
    emit({reinterpret_cast<const char*>(input.data()), input.size()});
  }
  void finish(const Emit& /*emit*/) override {}
};

class DeflateCompressor final : public Compressor {
 public:
  explicit DeflateCompressor(int level) {
    if (deflateInit2(&stream_, level == 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, -MAX_WBITS,
                     8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~DeflateCompressor() override { deflateEnd(&stream_); }
  void feed(std::span<const std::uint8_t> input, const Emit& emit) override {
    run(input, Z_NO_FLUSH, emit);
  }
  void finish(const Emit& emit) override { run({}, Z_FINISH, emit); }

 private:
  void run(std::span<const std::uint8_t> input, int flush, const Emit& emit) {
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    int status = Z_OK;
    do {
      stream_.next_out = buffer_;
      stream_.avail_out = sizeof buffer_;
      status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      emit({reinterpret_cast<const char*>(buffer_), sizeof buffer_ - stream_.avail_out});
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }

  z_stream stream_{};
  Bytef buffer_[CHUNK];
};

class ZstandardCompressor final : public Compressor {
 public:
  explicit ZstandardCompressor(int level) : context_(ZSTD_createCCtx()) {
    if (context_ == nullptr) throw std::runtime_error("ZSTD_createCCtx failed");
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel,
                           level == 0 ? ZSTD_CLEVEL_DEFAULT : level);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 0);  // the entry has its CRC-32
  }
  ZstandardCompressor(const ZstandardCompressor&) = delete;
  ZstandardCompressor& operator=(const ZstandardCompressor&) = delete;
  ~ZstandardCompressor() override { ZSTD_freeCCtx(context_); }
  void feed(std::span<const std::uint8_t> input, const Emit& emit) override {
    run(input, ZSTD_e_continue, emit);
  }
  void finish(const Emit& emit) override { run({}, ZSTD_e_end, emit); }

 private:
  void run(std::span<const std::uint8_t> input, ZSTD_EndDirective mode, const Emit& emit) {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{buffer_, sizeof buffer_, 0};
      const std::size_t left = ZSTD_compressStream2(context_, &out, &in, mode);
      if (ZSTD_isError(left) != 0) throw std::runtime_error(ZSTD_getErrorName(left));
      emit({reinterpret_cast<const char*>(buffer_), out.pos});
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return;
    }
  }

  ZSTD_CCtx* context_;
  char buffer_[CHUNK];
};

std::unique_ptr<Compressor> make_compressor(const ZipEntryOptions& options) {
  switch (options.compression) {
    case ZipCompression::Stored: return std::make_unique<StoredCompressor>();
    case ZipCompression::Deflate: return std::make_unique<DeflateCompressor>(options.level);
    case ZipCompression::Zstandard: return std::make_unique<ZstandardCompressor>(options.level);
  }
  throw std::runtime_error("unknown compression");
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& path)
    : out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw std::runtime_error("cannot create " + path.string());
}

std::uint64_t ZipWriter::position() { return static_cast<std::uint64_t>(out_.tellp()); }

void ZipWriter::write_bytes(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out_) throw std::runtime_error("cannot write the archive");
}

ZipWriter& ZipWriter::add(const ZipEntryOptions& options, std::string_view content) {
  return add(options, [content](std::span<std::uint8_t> out) mutable {
    const std::size_t n = std::min(out.size(), content.size());
    std::copy_n(content.data(), n, out.data());
    content.remove_prefix(n);
    return n;
  });
}

ZipWriter& ZipWriter::add(const ZipEntryOptions& options, const ZipContentSource& content) {
  if (finished_) throw std::logic_error("the archive is finished");
  Written entry{options, 0, 0, 0, position()};
  const std::string unicode_path = unicode_path_field(options);
  const auto extra_size = static_cast<std::uint16_t>((options.zip64 ? 20 : 0) + unicode_path.size());

  // The local header goes first with its sizes and CRC-32 left open, filled in afterwards.
  std::string header;
  put32(header, LOCAL_HEADER_SIGNATURE);
  put16(header, version_needed(options));
  put16(header, options.utf8_flag ? UTF8_FLAG : 0);
  put16(header, static_cast<std::uint16_t>(options.compression));
  put16(header, DOS_TIME);
  put16(header, DOS_DATE);
  put32(header, 0);  // CRC-32
  put32(header, 0);  // compressed size
  put32(header, 0);  // size
  put16(header, static_cast<std::uint16_t>(options.name.size()));
  put16(header, extra_size);
  header += options.name;
  const std::size_t zip64_sizes_at = header.size() + 4;
  if (options.zip64) {
    put16(header, ZIP64_EXTRA_ID);
    put16(header, 16);
    put64(header, 0);
    put64(header, 0);
  }
  header += unicode_path;
  write_bytes(header);

  std::unique_ptr<Compressor> compressor = make_compressor(options);
  const Compressor::Emit emit = [&](std::string_view bytes) {
    write_bytes(bytes);
    entry.compressed_size += bytes.size();
  };
  std::vector<std::uint8_t> buffer(CHUNK);
  for (std::size_t got = content(buffer); got > 0; got = content(buffer)) {
    entry.crc = static_cast<std::uint32_t>(crc32_z(entry.crc, buffer.data(), got));
    entry.size += got;
    compressor->feed({buffer.data(), got}, emit);
  }
  compressor->finish(emit);
  if (!options.zip64 && (entry.size >= MAX_32 || entry.compressed_size >= MAX_32)) {
    throw std::runtime_error("an entry of 4 GiB or more needs zip64");
  }

  const std::uint64_t end = position();
  std::string sizes;
  put32(sizes, options.recorded_crc.value_or(entry.crc));
  put32(sizes, clamp32(entry.compressed_size, options.zip64));
  put32(sizes, clamp32(entry.size, options.zip64));
  out_.seekp(static_cast<std::streamoff>(entry.offset + 14));
  write_bytes(sizes);
  if (options.zip64) {
    std::string sizes64;
    put64(sizes64, entry.size);
    put64(sizes64, entry.compressed_size);
    out_.seekp(static_cast<std::streamoff>(entry.offset + zip64_sizes_at));
    write_bytes(sizes64);
  }
  out_.seekp(static_cast<std::streamoff>(end));
  written_.push_back(std::move(entry));
  return *this;
}

ZipWriter& ZipWriter::add_directory(const std::string& name) {
  ZipEntryOptions options;
  options.name = name;
  options.external_attributes = unix_attributes(040755);
  return add(options, std::string_view());
}

ZipWriter& ZipWriter::add_symlink(const std::string& name, std::string_view target) {
  ZipEntryOptions options;
  options.name = name;
  options.external_attributes = unix_attributes(0120777);
  return add(options, target);
}

void ZipWriter::finish() {
  if (finished_) return;
  const std::uint64_t directory_offset = position();
  bool any_zip64 = written_.size() >= MAX_16;
  for (const Written& entry : written_) {
    const ZipEntryOptions& options = entry.options;
    const bool zip64 = options.zip64 || entry.offset >= MAX_32;
    any_zip64 = any_zip64 || zip64;
    const std::string unicode_path = unicode_path_field(options);
    std::string header;
    put32(header, CENTRAL_HEADER_SIGNATURE);
    put16(header, static_cast<std::uint16_t>(options.made_by << 8 | 63));
    put16(header, version_needed(options));
    put16(header, options.utf8_flag ? UTF8_FLAG : 0);
    put16(header, static_cast<std::uint16_t>(options.compression));
    put16(header, DOS_TIME);
    put16(header, DOS_DATE);
    put32(header, options.recorded_crc.value_or(entry.crc));
    put32(header, clamp32(entry.compressed_size, zip64));
    put32(header, clamp32(entry.size, zip64));
    put16(header, static_cast<std::uint16_t>(options.name.size()));
    put16(header, static_cast<std::uint16_t>((zip64 ? 28 : 0) + unicode_path.size()));
    put16(header, 0);  // comment length
    put16(header, 0);  // disk number
    put16(header, 0);  // internal attributes
    put32(header, options.external_attributes);
    put32(header, clamp32(entry.offset, zip64));
    header += options.name;
    if (zip64) {
      put16(header, ZIP64_EXTRA_ID);
      put16(header, 24);
      put64(header, entry.size);
      put64(header, entry.compressed_size);
      put64(header, entry.offset);
    }
    header += unicode_path;
    write_bytes(header);
  }
  const std::uint64_t directory_size = position() - directory_offset;
  any_zip64 = any_zip64 || directory_offset >= MAX_32;

  std::string end;
  if (any_zip64) {
    const std::uint64_t zip64_end_offset = position();
    put32(end, ZIP64_END_SIGNATURE);
    put64(end, 44);  // size of the rest of this record
    put16(end, ZIP_MADE_BY_UNIX << 8 | 63);
    put16(end, 45);
    put32(end, 0);  // this disk
    put32(end, 0);  // disk with the central directory
    put64(end, written_.size());
    put64(end, written_.size());
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, ZIP64_LOCATOR_SIGNATURE);
    put32(end, 0);
    put64(end, zip64_end_offset);
    put32(end, 1);  // number of disks
  }
  const auto count16 = any_zip64 ? MAX_16 : static_cast<std::uint16_t>(written_.size());
  put32(end, END_SIGNATURE);
  put16(end, 0);
  put16(end, 0);
  put16(end, count16);
  put16(end, count16);
  put32(end, clamp32(directory_size, any_zip64));
  put32(end, clamp32(directory_offset, any_zip64));
  put16(end, 0);  // comment length
  write_bytes(end);
  out_.close();
  if (!out_) throw std::runtime_error("cannot write the archive");
  finished_ = true;
}

}  // namespace launcher::testing
