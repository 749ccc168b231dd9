#include "downloader/zip/central_directory.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace launcher::downloader::zip {
namespace {

using launcher::testing::ZipCompression;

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
  writer.add(entry, std::string(5000, 'b'));
  writer.add_directory("empty/");
  writer.add_symlink("link", "a.txt");
  writer.finish();
  return launcher::testing::read_file(dir / "a.zip");
}

std::span<const std::uint8_t> bytes_from(const std::string& archive, std::uint64_t offset) {
  return {reinterpret_cast<const std::uint8_t*>(archive.data()) + offset, archive.size() - offset};
}

TEST(CentralDirectory, RecordsPointAtTheLocalHeadersOfTheirEntries) {
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    const std::string archive = archive_bytes(zip64);
    const std::uint64_t offset = launcher::testing::archive_index_of(archive)["offset"];
    const auto records =
        read_central_directory(bytes_from(archive, offset), offset, archive.size());
    ASSERT_TRUE(records) << records.error();
    std::vector<std::string> names;
    for (const auto& record : *records) {
      names.push_back(record.raw_name);
      ASSERT_LT(record.local_offset, offset);
      EXPECT_EQ(archive.substr(record.local_offset, 4), std::string_view("PK\x03\x04", 4));
      const auto name_length = le(archive, record.local_offset + 26, 2);
      EXPECT_EQ(archive.substr(record.local_offset + 30, name_length), record.raw_name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.txt", "empty/", "link"}));
    EXPECT_EQ((*records)[0].compressed_size, 5U);
    EXPECT_LT((*records)[1].compressed_size, 5000U);
  }
}

TEST(CentralDirectory, ATailThatIsNotTheDirectoryIsRefused) {
  const std::string archive = archive_bytes(false);
  const std::uint64_t offset = launcher::testing::archive_index_of(archive)["offset"];
  const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
  std::string more_entries = archive;
  more_entries[end + 10] = 9;  // the end record counts nine entries, the directory has four
  std::string garbled = archive;
  garbled.replace(end, 4, "PKxx");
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
    const auto records = read_central_directory(
        tail.first(std::min<std::size_t>(tail.size(), c.archive_size - c.tail_offset)),
        c.tail_offset, c.archive_size);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), c.error);
  }
}

}  // namespace
}  // namespace launcher::downloader::zip
