// Archives too large to keep in the repository, generated as the tests run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "downloader/zip/extract_zip.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixtures.hpp"
#include "support/zip_writer.hpp"

namespace launcher::downloader {
namespace {

using testing::ZipCompression;
using testing::ZipEntryOptions;
using testing::ZipWriter;

// Content made of 4 KiB blocks, each filled with one byte and stamped with its own offset:
// cheap to make and to check, and it compresses to almost nothing, so the archive stays small.
// `offset` is a multiple of the block size.
void fill_pattern(std::uint64_t offset, std::span<std::uint8_t> out) {
  constexpr std::size_t BLOCK = 4096;
  for (std::size_t i = 0; i < out.size(); i += BLOCK) {
    const std::uint64_t at = offset + i;
    const std::size_t n = std::min(BLOCK, out.size() - i);
    std::memset(out.data() + i, static_cast<int>((at / BLOCK) & 0xFF), n);
    std::memcpy(out.data() + i, &at, std::min<std::size_t>(sizeof at, n));
  }
}

TEST(ZipLarge, EntryOfMoreThanFourGibibytes) {
  constexpr std::uint64_t SIZE = (std::uint64_t{4} << 30) + (1 << 20) + 123;
  const testing::ExtractionSite x;
  ZipEntryOptions options;
  options.name = "huge.bin";
  options.compression = ZipCompression::Zstandard;
  options.level = 1;
  options.zip64 = true;
  std::uint64_t made = 0;
  ZipWriter writer(x.archive());
  writer.add(options, [&](std::span<std::uint8_t> out) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), SIZE - made));
    fill_pattern(made, out.first(n));
    made += n;
    return n;
  });
  writer.add(testing::zip_entry("after.txt"), "after");
  writer.finish();

  const Status status = extract_zip(x.archive(), x.dest());
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(std::filesystem::file_size(x.dest() / "huge.bin"), SIZE);
  EXPECT_EQ(testing::read_file(x.dest() / "after.txt"), "after");

  std::ifstream in(x.dest() / "huge.bin", std::ios::binary);
  std::vector<std::uint8_t> got(1 << 20);
  std::vector<std::uint8_t> expected(got.size());
  for (std::uint64_t offset = 0; offset < SIZE; offset += got.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(got.size(), SIZE - offset));
    in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(n));
    fill_pattern(offset, {expected.data(), n});
    ASSERT_EQ(std::memcmp(got.data(), expected.data(), n), 0) << "at " << offset;
  }
}

// More entries than the classic end record can count; all but the last have names that are
// skipped, so only the count is exercised, not the file system.
TEST(ZipLarge, MoreThan65535Entries) {
  const testing::ExtractionSite x;
  ZipWriter writer(x.archive());
  for (int i = 0; i < 70'000; ++i)
    writer.add(testing::zip_entry("../skipped-" + std::to_string(i)), "");
  writer.add(testing::zip_entry("last.txt"), "last");
  writer.finish();

  const Status status = extract_zip(x.archive(), x.dest());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(testing::read_file(x.dest() / "last.txt"), "last");
  EXPECT_EQ(x.written_outside(), std::vector<std::string>{});
}

}  // namespace
}  // namespace launcher::downloader
