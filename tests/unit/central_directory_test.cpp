/*
 * Checks the reader of a ZIP archive's central directory, first on its own and then through the
 * publisher's PreviousArchive. Small real archives are built with the test writer, in plain and
 * ZIP64 form, and selected bytes are then altered to provoke each error. Expected values come from
 * the archive's own bytes, through le() and signature searches, and from archive_index_of for the
 * directory's offset. The reader is given the tail of an archive together with the offset at which
 * that tail starts.
 */
#include "downloader/zip/central_directory.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "publish/previous_archive.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace launcher::downloader::zip {
namespace {

using launcher::testing::ZipCompression;

// Goes from the highest byte down, so the bytes 05 00 give 5. at() throws if the field would leave
// the string.
std::uint64_t le(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// A small archive: files stored and compressed, a folder, a link; all entries with ZIP64
// fields (and so ZIP64 end records) when `zip64`.
std::string archive_bytes(bool zip64) {
  launcher::testing::TempDir dir;
  launcher::testing::ZipWriter writer(dir / "a.zip");
  auto entry = launcher::testing::zip_entry("a.txt", ZipCompression::Stored);
  entry.zip64 = zip64;
  writer.add(entry, "alpha");
  entry = launcher::testing::zip_entry("sub/b.txt", ZipCompression::Deflate);
  entry.zip64 = zip64;
  // 5000 equal letters shrink under Deflate, while the stored "alpha" stays at 5 bytes, so a
  // reader that mixes up the two sizes is noticed.
  writer.add(entry, std::string(5000, 'b'));
  writer.add_directory("empty/");
  writer.add_symlink("link", "a.txt");
  writer.finish();
  return launcher::testing::read_file(dir / "a.zip");
}

// Overwrites bytes in place, low byte first, so the archive keeps its length and the offsets found
// earlier stay valid. The value 5 over a width of 2 is written as 05 00.
void put_le(std::string& bytes, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The span points into the archive, which must outlive it and stay unchanged. An offset beyond the
// end would make the length wrap around.
std::span<const std::uint8_t> bytes_from(const std::string& archive, std::uint64_t offset) {
  return {reinterpret_cast<const std::uint8_t*>(archive.data()) + offset, archive.size() - offset};
}

TEST(CentralDirectory, RecordsPointAtTheLocalHeadersOfTheirEntries) {
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    const std::string archive = archive_bytes(zip64);
    const std::uint64_t offset = launcher::testing::archive_index_of(archive)["offset"];
    // The tail starts exactly at the directory and runs to the end of the archive.
    const auto records =
        read_central_directory(bytes_from(archive, offset), offset, archive.size());
    ASSERT_TRUE(records) << records.error();
    std::vector<std::string> names;
    for (const auto& record : *records) {
      names.push_back(record.raw_name);
      ASSERT_LT(record.local_offset, offset);
      EXPECT_EQ(archive.substr(record.local_offset, 4), std::string_view("PK\x03\x04", 4));
      // A local header has 30 fixed bytes, with the name's length at 26, and the name follows
      // directly. Comparing it with the record's name shows that the offset leads to the right
      // entry and not just to some header.
      const auto name_length = le(archive, record.local_offset + 26, 2);
      EXPECT_EQ(archive.substr(record.local_offset + 30, name_length), record.raw_name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.txt", "empty/", "link"}));
    EXPECT_EQ((*records)[0].compressed_size, 5U);
    EXPECT_LT((*records)[1].compressed_size, 5000U);
    // With ZIP64 fields the sizes are all ones in the record and read from its extra field.
    EXPECT_EQ((*records)[0].size, 5U);
    EXPECT_EQ((*records)[1].size, 5000U);
    EXPECT_EQ((*records)[0].method, 0);
    EXPECT_EQ((*records)[1].method, 8);
    EXPECT_EQ((*records)[0].crc, crc_of("alpha"));
    EXPECT_EQ((*records)[1].crc, crc_of(std::string(5000, 'b')));
    // The mode must come through whole: 0120000 marks a symbolic link and 0777 is its permissions.
    EXPECT_EQ((*records)[3].external_attributes, launcher::testing::unix_attributes(0120777));
  }
}

// The end records behind the longest comment lie within the last MAX_DIRECTORY_END_SIZE bytes;
// one byte less leaves a ZIP64 end record out.
TEST(CentralDirectory, TheEndRecordsAreFoundInTheArchivesLastBytes) {
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    std::string archive = archive_bytes(zip64);
    const std::uint64_t offset = launcher::testing::archive_index_of(archive)["offset"];
    const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
    // The directory ends where the first end record begins, which is the ZIP64 one if there is
    // one. The expected size below is counted up to this point.
    const std::size_t records = zip64 ? archive.rfind(std::string_view("PK\x06\x06", 4)) : end;
    const std::string comment(0xFFFF, 'c');
    // The comment's length is the two bytes at 20 of the end record. 0xFFFF is the most they can
    // hold, so the end record lies as far from the archive's end as it can.
    archive[end + 20] = archive[end + 21] = '\xFF';
    archive += comment;

    // In the ZIP64 case the tail starts right at the ZIP64 end record: 56 bytes for it, 20 for its
    // locator, 22 for the end record and 65535 of comment.
    const auto tail_offset = archive.size() - MAX_DIRECTORY_END_SIZE;
    const auto found = read_directory_end(bytes_from(archive, tail_offset), tail_offset);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->entries, 4U);
    EXPECT_EQ(found->offset, offset);
    EXPECT_EQ(found->size, records - offset);
    EXPECT_EQ(found->records_offset, records);
    EXPECT_EQ(found->comment, comment);

    // The missing byte is the first of the ZIP64 record's signature. A plain archive has no such
    // record, so its end record still lies wholly within the tail.
    const auto shorter = read_directory_end(bytes_from(archive, tail_offset + 1), tail_offset + 1);
    if (zip64) {
      ASSERT_FALSE(shorter);
      EXPECT_EQ(shorter.error(), "the ZIP64 end of central directory record lies outside the tail");
    } else {
      EXPECT_TRUE(shorter);
    }
  }
}

TEST(CentralDirectory, ATailThatIsNotTheDirectoryIsRefused) {
  const std::string archive = archive_bytes(false);
  const std::uint64_t offset = launcher::testing::archive_index_of(archive)["offset"];
  const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
  std::string more_entries = archive;
  // The total number of entries is at 10 in the end record; its low byte is enough for a number
  // this small.
  more_entries[end + 10] = 9;  // the end record counts nine entries, the directory has four
  std::string garbled = archive;
  // The replacement is as long as the signature, so nothing but the signature is lost.
  garbled.replace(end, 4, "PKxx");
  // The archive member is a reference, so the strings above have to live as long as the list of
  // cases.
  struct Case {
    const char* name;
    const std::string& archive;
    std::uint64_t tail_offset;
    std::uint64_t archive_size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"starts_early", archive, offset - 1, archive.size(),
       fmt::format("the central directory starts at {}, not at {}", offset, offset - 1)},
      {"starts_late", archive, offset + 1, archive.size(),
       fmt::format("the central directory starts at {}, not at {}", offset, offset + 1)},
      {"not_to_the_end", archive, offset, archive.size() + 1,
       "the tail does not reach the archive's end"},
      {"no_end_record", garbled, offset, archive.size(), "no end of central directory record"},
      {"fewer_records_than_counted", more_entries, offset, archive.size(),
       "central directory record 4 is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tail = bytes_from(c.archive, c.tail_offset);
    // The case not_to_the_end claims one byte more than the archive has. Taking the smaller length
    // keeps first() within the span, since asking it for more than the span holds is undefined.
    const auto records = read_central_directory(
        tail.first(std::min<std::size_t>(tail.size(), c.archive_size - c.tail_offset)),
        c.tail_offset, c.archive_size);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), c.error);
  }
}

// The publisher reads a previous archive of its own from a file with the same reader.
TEST(PreviousArchive, ListsTheEntriesTheCommentAndWhereTheDirectoryStarts) {
  constexpr std::string_view COMMENT = "deflate 1";
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    std::string archive = archive_bytes(zip64);
    const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
    // The length field has to agree with the text appended next, 9 bytes here, so that the end
    // record and its comment reach exactly to the end of the file.
    put_le(archive, end + 20, 2, COMMENT.size());
    archive += COMMENT;
    const launcher::testing::TempDir tmp;
    launcher::testing::write_file(tmp / "a.zip", archive);

    const auto opened = publish::PreviousArchive::open(tmp / "a.zip");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->comment(), COMMENT);
    EXPECT_EQ(opened->directory_offset(),
              launcher::testing::archive_index_of(archive)["offset"].get<std::uint64_t>());
    EXPECT_EQ(opened->find("absent"), nullptr);
    const DirectoryRecord* entry = opened->find("sub/b.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->method, 8);
    EXPECT_EQ(entry->size, 5000U);
    // Its data ends where the next entry's local header starts.
    const std::uint64_t data_end =
        entry->local_offset + 30 + le(archive, entry->local_offset + 26, 2) +
        le(archive, entry->local_offset + 28, 2) + entry->compressed_size;
    EXPECT_EQ(archive.substr(data_end, 4), std::string_view("PK\x03\x04", 4));
  }
}

TEST(PreviousArchive, AnArchiveThatDoesNotReadIsRefused) {
  const std::string archive = archive_bytes(false);
  const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
  const std::uint64_t offset = launcher::testing::archive_index_of(archive)["offset"];
  struct Case {
    const char* name;
    std::size_t at;
    std::size_t width;
    std::uint64_t value;
    std::string error;
  };
  // Each case overwrites one field of a good archive. 0x78784b50 is written low byte first as
  // "PKxx" and so spoils the signature. At 12 the end record holds the directory's size, made one
  // byte larger than the room before that record. At 10 it holds the count, 5 where four records
  // exist. At 20 the first central record holds the compressed size of a.txt; that entry's header
  // is at 0, so offset + 1 bytes of data must run past the directory.
  const std::vector<Case> cases = {
      {"no_end_record", end, 4, 0x78784b50, "no end of central directory record"},
      {"directory_into_the_end_record", end + 12, 4, end - offset + 1, "a broken end record"},
      {"more_entries_than_records", end + 10, 2, 5, "central directory record 4 is missing"},
      {"entry_past_the_directory", offset + 20, 4, offset + 1,
       "entry a.txt runs past the central directory"},
  };
  const launcher::testing::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string broken = archive;
    put_le(broken, c.at, c.width, c.value);
    // Each case has a file of its own, named after it, and the expected message below includes
    // that path.
    const std::filesystem::path path = tmp / c.name;
    launcher::testing::write_file(path, broken);
    const auto opened = publish::PreviousArchive::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              fmt::format("{} is not an archive this tool wrote: {}", path.string(), c.error));
  }
}

}  // namespace
}  // namespace launcher::downloader::zip
