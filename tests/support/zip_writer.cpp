/*
 * Wraps the product's ZIP writer for tests, turning its error results into exceptions and adding
 * the oddities that tests need. Each add() translates the test's options into the product's and
 * passes the content on. A CRC-32 to be faked is noted at that point and patched into the file by
 * finish(), once the product's writer is done, so such an archive is not ready before finish() has
 * returned.
 */
#include "support/zip_writer.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace launcher::testing {
namespace {

constexpr std::uint16_t UNICODE_PATH_EXTRA_ID = 0x7075;
// Where the CRC-32 sits in a local and in a central header.
constexpr std::uint64_t LOCAL_CRC_AT = 14;
constexpr std::uint64_t CENTRAL_CRC_AT = 16;

// Low byte first, as ZIP stores its numbers: 0x7075 becomes the bytes 75 70.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

std::string unicode_path_field(const ZipEntryOptions& options) {
  std::string field;
  if (!options.unicode_path) return field;
  put16(field, UNICODE_PATH_EXTRA_ID);
  // The length counts what follows it: one version byte, four CRC bytes and the path. A path of 9
  // bytes gives 14.
  put16(field, static_cast<std::uint16_t>(5 + options.unicode_path->size()));
  field.push_back(1);  // version
  // The CRC is taken over the header's raw name, not over the Unicode path; readers use it to tell
  // whether the field still belongs to that name.
  put32(field, static_cast<std::uint32_t>(crc32_z(
                   0, reinterpret_cast<const Bytef*>(options.name.data()), options.name.size())));
  field += *options.unicode_path;
  return field;
}

// recorded_crc is not carried over here: the add() methods note it for finish().
publish::ZipEntryOptions product_options(const ZipEntryOptions& options) {
  publish::ZipEntryOptions out;
  out.name = options.name;
  out.method = options.compression;
  out.level = options.level;
  out.made_by = options.made_by;
  out.external_attributes = options.external_attributes;
  out.utf8_name = options.utf8_flag;
  out.extra_fields = unicode_path_field(options);
  out.zip64 = options.zip64;
  return out;
}

void check(const Status& status) {
  if (!status) throw std::runtime_error(status.error());
}

publish::ZipWriter create(const std::filesystem::path& path) {
  auto writer = publish::ZipWriter::create(path);
  if (!writer) throw std::runtime_error(writer.error());
  return std::move(*writer);
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& path) : path_(path), writer_(create(path)) {}

ZipWriter& ZipWriter::add(const ZipEntryOptions& options, std::string_view content) {
  if (finished_) throw std::logic_error("the archive is finished");
  // The count before adding is the index the new entry will get, 0 for the first, so this has to
  // come before writer_.add().
  if (options.recorded_crc)
    recorded_crcs_.emplace_back(writer_.entries().size(), *options.recorded_crc);
  check(writer_.add(product_options(options), content));
  return *this;
}

ZipWriter& ZipWriter::add(const ZipEntryOptions& options, const ZipContentSource& content) {
  if (finished_) throw std::logic_error("the archive is finished");
  if (options.recorded_crc)
    recorded_crcs_.emplace_back(writer_.entries().size(), *options.recorded_crc);
  // The source returns a bare length where the product's writer takes a Result, so the lambda
  // converts it. It holds content by reference, which is enough for the length of this call.
  check(writer_.add(
      product_options(options),
      [&content](std::span<std::uint8_t> out) -> Result<std::size_t> { return content(out); }));
  return *this;
}

ZipWriter& ZipWriter::add_directory(const std::string& name) {
  check(writer_.add_directory(name));
  return *this;
}

ZipWriter& ZipWriter::add_symlink(const std::string& name, std::string_view target) {
  check(writer_.add_symlink(name, target));
  return *this;
}

void ZipWriter::finish() {
  if (finished_) return;
  check(writer_.finish());
  finished_ = true;
  if (recorded_crcs_.empty()) return;
  // A wrong CRC-32 goes into both headers after the fact; the product's writer never records
  // anything but the real one.
  std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
  // Opening with in and out keeps the existing bytes, and each patch overwrites four of them, so
  // no offset moves. An entry whose local header starts at 0 is patched at 14, and again at 16
  // bytes into its central header.
  for (const auto& [index, crc] : recorded_crcs_) {
    std::string bytes;
    put32(bytes, crc);
    const publish::ZipWrittenEntry& entry = writer_.entries().at(index);
    for (const std::uint64_t at :
         {entry.local_offset + LOCAL_CRC_AT, entry.central_offset + CENTRAL_CRC_AT}) {
      file.seekp(static_cast<std::streamoff>(at));
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  if (!file.flush()) throw std::runtime_error("cannot write " + path_.string());
}

}  // namespace launcher::testing
