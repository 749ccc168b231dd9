/*
 * Reads a ZIP archive's central directory from the archive's last bytes, held in memory.
 * read_directory_end finds the end record from the back and, when a field there is all ones,
 * follows the locator to the ZIP64 record. read_central_directory builds on it, requires the
 * directory to start exactly where the tail starts, and walks the records from position 0. Offsets
 * stored in the archive count from its beginning and positions in a Reader from the tail's, so
 * tail_offset is subtracted in between.
 */
#include "downloader/zip/central_directory.hpp"

#include <fmt/format.h>

#include <optional>

namespace launcher::downloader::zip {
namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t RECORD_SIGNATURE = 0x02014b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t RECORD_SIZE = 46;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint32_t ALL_ONES_32 = 0xFFFFFFFF;
constexpr std::uint16_t ALL_ONES_16 = 0xFFFF;

// Little-endian reads that refuse to go past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool has(std::size_t at, std::size_t count) const {
    // Written as a subtraction because at + count could wrap around for a huge offset taken from
    // the archive.
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  // Does no bounds check of its own, and neither does bytes: the caller must have established the
  // range, by has or by an equivalent comparison.
  std::uint64_t le(std::size_t at, std::size_t count) const {
    std::uint64_t value = 0;
    // Goes from the last byte to the first: 50 4b 05 06 builds up 0x06, 0x0605, 0x06054b and then
    // 0x06054b50, the END_SIGNATURE.
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes_[at + i - 1];
    return value;
  }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(le(at, 2)); }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(le(at, 4)); }
  std::uint64_t u64(std::size_t at) const { return le(at, 8); }
  std::span<const std::uint8_t> bytes(std::size_t at, std::size_t count) const {
    return bytes_.subspan(at, count);
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// 22 + 65535 + 20 + 56 = 65633 bytes: the end record with the longest comment its 16-bit length
// allows, plus the two ZIP64 structures in front of it.
static_assert(MAX_DIRECTORY_END_SIZE ==
              END_SIZE + ALL_ONES_16 + ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE);

// The end record: the last place in the tail where its signature stands with a comment that
// reaches exactly to the end.
std::optional<std::size_t> find_end_record(const Reader& tail) {
  if (tail.size() < END_SIZE) return std::nullopt;
  // The test comes before the decrement, so the unsigned index can reach 0 without wrapping inside
  // the loop. A tail of 22 bytes starts at 1 and is examined once, at 0.
  for (std::size_t at = tail.size() - END_SIZE + 1; at-- > 0;) {
    // In a tail of 100 bytes, a signature at 70 counts only with a comment length of 8, as 70 + 22
    // + 8 = 100. This passes over signature bytes that merely occur inside a comment.
    if (tail.u32(at) == END_SIGNATURE && at + END_SIZE + tail.u16(at + 20) == tail.size()) {
      return at;
    }
  }
  return std::nullopt;
}

// The ZIP64 extended information of a record replaces, in this order, each 32-bit field that
// is all ones: uncompressed size, compressed size, local header offset.
Status apply_zip64_extra(const Reader& extra, DirectoryRecord& record) {
  // Each extra field is a 2-byte id, a 2-byte length and that many bytes of data. Fewer than 4
  // bytes left over at the end are ignored.
  for (std::size_t at = 0; extra.has(at, 4);) {
    const std::uint16_t id = extra.u16(at);
    const std::uint16_t length = extra.u16(at + 2);
    if (!extra.has(at + 4, length)) return fail("an extra field runs past its record");
    if (id == ZIP64_EXTRA_ID) {
      std::size_t field = at + 4;
      const auto take = [&](std::uint64_t& value) -> Status {
        // Values are packed without gaps for the fields that are left out. If just size and
        // local_offset are all ones, the offset is the second value; with a length of 8, taking it
        // fails here.
        if (field + 8 > at + 4 + length) return fail("a ZIP64 extra field is too short");
        value = extra.u64(field);
        field += 8;
        return {};
      };
      if (record.size == ALL_ONES_32) {
        if (auto ok = take(record.size); !ok) return ok;
      }
      if (record.compressed_size == ALL_ONES_32) {
        if (auto ok = take(record.compressed_size); !ok) return ok;
      }
      if (record.local_offset == ALL_ONES_32) {
        if (auto ok = take(record.local_offset); !ok) return ok;
      }
      return {};
    }
    at += 4 + length;
  }
  // No ZIP64 field was found. Passing these on would present the all-ones marker as a real size or
  // offset.
  if (record.compressed_size == ALL_ONES_32 || record.local_offset == ALL_ONES_32) {
    return fail("a record lacks its ZIP64 extra field");
  }
  return {};
}

}  // namespace

Result<DirectoryEnd> read_directory_end(std::span<const std::uint8_t> tail,
                                        std::uint64_t tail_offset) {
  const Reader reader(tail);
  const auto end = find_end_record(reader);
  if (!end) return fail("no end of central directory record");
  DirectoryEnd found;
  found.entries = reader.u16(*end + 10);
  found.size = reader.u32(*end + 12);
  found.offset = reader.u32(*end + 16);
  // Marks where the end records begin; for ZIP64 it is moved below to the earlier ZIP64 end
  // record.
  found.records_offset = tail_offset + *end;
  const auto comment = reader.bytes(*end + END_SIZE, reader.size() - *end - END_SIZE);
  found.comment.assign(comment.begin(), comment.end());
  if (reader.u16(*end + 4) != 0 || reader.u16(*end + 6) != 0) {
    return fail("archives split over several disks are not supported");
  }
  // One marked field is enough, and all three values then come from the ZIP64 record. An archive
  // of 70000 entries, for instance, cannot state its count in 16 bits.
  const bool zip64 =
      found.entries == ALL_ONES_16 || found.size == ALL_ONES_32 || found.offset == ALL_ONES_32;
  if (!zip64) return found;

  // The locator stands directly before the end record. Its length is compared first, since the
  // subtraction would wrap for an end record near the front of the tail.
  if (*end < ZIP64_LOCATOR_SIZE ||
      reader.u32(*end - ZIP64_LOCATOR_SIZE) != ZIP64_LOCATOR_SIGNATURE) {
    return fail("no ZIP64 end of central directory locator");
  }
  const std::uint64_t record_offset = reader.u64(*end - ZIP64_LOCATOR_SIZE + 8);
  // The first comparison keeps the difference from wrapping; the second makes sure that the fixed
  // part of the record can be read.
  if (record_offset < tail_offset || !reader.has(record_offset - tail_offset, ZIP64_END_SIZE)) {
    return fail("the ZIP64 end of central directory record lies outside the tail");
  }
  const auto at = static_cast<std::size_t>(record_offset - tail_offset);
  if (reader.u32(at) != ZIP64_END_SIGNATURE)
    return fail("no ZIP64 end of central directory record");
  found.entries = reader.u64(at + 32);
  found.size = reader.u64(at + 40);
  found.offset = reader.u64(at + 48);
  found.records_offset = record_offset;
  return found;
}

Result<std::vector<DirectoryRecord>> read_central_directory(std::span<const std::uint8_t> tail,
                                                            std::uint64_t tail_offset,
                                                            std::uint64_t archive_size) {
  const Reader reader(tail);
  // Again the order matters: archive_size - tail_offset is meaningful only once tail_offset is
  // known not to exceed it.
  if (tail_offset > archive_size || archive_size - tail_offset != tail.size()) {
    return fail("the tail does not reach the archive's end");
  }
  auto end = read_directory_end(tail, tail_offset);
  if (!end) return fail(std::move(end.error()));
  if (end->offset != tail_offset) {
    return fail(
        fmt::format("the central directory starts at {}, not at {}", end->offset, tail_offset));
  }
  // Bounds directory_end by the tail, so the loop's checks against directory_end also cover its
  // reads through Reader.
  if (end->size > tail.size()) return fail("the central directory runs past the archive's end");

  std::vector<DirectoryRecord> records;
  std::size_t at = 0;
  const auto directory_end = static_cast<std::size_t>(end->size);
  // The count comes from the archive and no memory is reserved for it. One that is too high fails
  // at the first record that is not there; a count of 0 gives an empty list.
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    if (at + RECORD_SIZE > directory_end || reader.u32(at) != RECORD_SIGNATURE) {
      return fail(fmt::format("central directory record {} is missing", i));
    }
    const std::size_t name_length = reader.u16(at + 28);
    const std::size_t extra_length = reader.u16(at + 30);
    const std::size_t comment_length = reader.u16(at + 32);
    // A name of 9 bytes and an extra part of 20 without a comment make 46 + 9 + 20 = 75 bytes to
    // the next record.
    const std::size_t record_end = at + RECORD_SIZE + name_length + extra_length + comment_length;
    if (record_end > directory_end) {
      return fail(fmt::format("central directory record {} runs past the directory", i));
    }
    DirectoryRecord record;
    const auto name = reader.bytes(at + RECORD_SIZE, name_length);
    record.raw_name.assign(name.begin(), name.end());
    record.method = reader.u16(at + 10);
    record.crc = reader.u32(at + 16);
    record.compressed_size = reader.u32(at + 20);
    record.size = reader.u32(at + 24);
    record.external_attributes = reader.u32(at + 38);
    record.local_offset = reader.u32(at + 42);
    if (auto ok = apply_zip64_extra(
            Reader(reader.bytes(at + RECORD_SIZE + name_length, extra_length)), record);
        !ok) {
      return fail(fmt::format("central directory record {}: {}", i, ok.error()));
    }
    // Tested after the ZIP64 values are in place, so it judges the real offset. Entries lie before
    // the directory, which starts at tail_offset.
    if (record.local_offset >= tail_offset) {
      return fail(fmt::format("central directory record {} points past the entries", i));
    }
    records.push_back(std::move(record));
    at = record_end;
  }
  return records;
}

}  // namespace launcher::downloader::zip
