#include "downloader/zip/zip_archive.hpp"

#include <fcntl.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/unique_fd.hpp"
#include "downloader/zip/cp437.hpp"
#include "downloader/zip/tail_source.hpp"

namespace launcher::downloader::zip {
namespace {

std::string libzip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string libzip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// One entry's raw data as libzip hands it out with ZIP_FL_COMPRESSED.
class RawEntryData final : public ByteSource {
 public:
  explicit RawEntryData(zip_file_t* file) : file_(file) {}
  RawEntryData(const RawEntryData&) = delete;
  RawEntryData& operator=(const RawEntryData&) = delete;
  ~RawEntryData() override { zip_fclose(file_); }

  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
    const zip_int64_t got = zip_fread(file_, out.data(), out.size());
    if (got < 0) return fail(zip_file_strerror(file_));
    return static_cast<std::size_t>(got);
  }

 private:
  zip_file_t* file_;
};

// libzip applies a Unicode Path field while reading the directory, and its strict mode returns
// a name unchanged only when it is UTF-8 (flagged or from that field) or plain ASCII. Any other
// name it converts from CP437 itself, but with the code page's glyphs for control characters;
// those names are decoded here with the text mapping instead.
std::string entry_name(const char* raw, const char* strict) {
  if (raw == nullptr || std::strcmp(raw, strict) == 0) return strict;
  return cp437_to_utf8(raw);
}

}  // namespace

void ZipArchive::Discard::operator()(::zip* archive) const { zip_discard(archive); }

namespace {

tl::unexpected<ZipOpenError> open_failure() {
  return tl::unexpected(ZipOpenError{ZipOpenError::Stage::OpenFile,
                                     std::error_code(errno, std::generic_category()).message()});
}

// Reads the directory through `source` (null when it could not be made, `error` saying why),
// which the archive then owns.
tl::expected<::zip*, ZipOpenError> open_source(zip_source_t* source, zip_error_t& error) {
  if (source != nullptr) {
    if (::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error)) {
      zip_error_fini(&error);
      return archive;
    }
    zip_source_free(source);
  }
  ZipOpenError failure{ZipOpenError::Stage::ReadDirectory, libzip_error_text(&error)};
  zip_error_fini(&error);
  return tl::unexpected(std::move(failure));
}

}  // namespace

tl::expected<ZipArchive, ZipOpenError> ZipArchive::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return open_failure();
  FILE* file = fdopen(fd.get(), "rb");
  if (file == nullptr) return open_failure();
  fd.release();  // the stream owns it now

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) std::fclose(file);  // otherwise the source closes it
  return open_source(source, error).map([](::zip* archive) { return ZipArchive(archive); });
}

tl::expected<ZipArchive, ZipOpenError> ZipArchive::open(const std::filesystem::path& path,
                                                        const CheckedTail& tail) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return open_failure();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = tail_source(std::move(fd), tail, &error);
  return open_source(source, error).map([](::zip* archive) { return ZipArchive(archive); });
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntry> ZipArchive::entry(std::uint64_t index) {
  zip_t* archive = archive_.get();
  zip_stat_t stat;
  if (zip_stat_index(archive, index, ZIP_FL_ENC_STRICT, &stat) != 0) {
    return fail(libzip_error_text(zip_get_error(archive)));
  }
  // AES entries record no CRC-32, so encryption is looked at first.
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    return fail("encrypted entries are not supported");
  }
  constexpr zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC |
                                  ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & needed) != needed) return fail(libzip_error_text(ZIP_ER_INCONS));
  if (!is_supported_method(stat.comp_method)) return fail(libzip_error_text(ZIP_ER_COMPNOTSUPP));

  ZipEntry entry;
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  entry.name = entry_name(raw, stat.name);
  entry.raw_name = raw != nullptr ? raw : "";
  entry.method = stat.comp_method;
  entry.size = stat.size;
  entry.crc = stat.crc;
  if (zip_file_get_external_attributes(archive, index, 0, &entry.made_by,
                                       &entry.external_attributes) != 0) {
    return fail(libzip_error_text(zip_get_error(archive)));
  }
  return entry;
}

Result<OpenedEntry> ZipArchive::open_entry(std::uint64_t index) {
  auto described = entry(index);
  if (!described) return fail(std::move(described.error()));
  zip_file_t* file = zip_fopen_index(archive_.get(), index, ZIP_FL_COMPRESSED);
  if (file == nullptr) return fail(libzip_error_text(zip_get_error(archive_.get())));
  return OpenedEntry{std::move(*described), std::make_unique<RawEntryData>(file)};
}

}  // namespace launcher::downloader::zip
