#include "downloader/local/disk_space.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/file_system_space.hpp"
#include "support/temp_dir.hpp"

namespace launcher::downloader {
namespace {

using launcher::testing::TempDir;
using launcher::testing::write_file;

TEST(DiskSpace, RewritingCountsGrowthAndReplacingAlsoTheLargestOldCopyStillStanding) {
  TempDir dir;
  write_file(dir / "grows", std::string(100, 'g'));
  write_file(dir / "shrinks", std::string(1000, 's'));
  const FileMap files = {{"grows", {300, ""}}, {"shrinks", {500, ""}}, {"new", {50, ""}}};

  const SpaceNeed rewrite = rewrite_need(dir.path(), files);
  EXPECT_EQ(rewrite.folder, dir.path());
  EXPECT_EQ(rewrite.bytes, 200U + 50U);
  EXPECT_EQ(rewrite.files, 2U);

  // Written beside the old copy: while "shrinks" is written its old 1000 bytes still stand, of
  // which its new 500 are not covered by any growth.
  const SpaceNeed replace = replace_need(dir.path(), files);
  EXPECT_EQ(replace.bytes, 200U + 50U + 500U);
  EXPECT_EQ(replace.files, 3U);
}

TEST(DiskSpace, NeedsOnOneFileSystemAddUpAndTheFolderIsNamed) {
  TempDir dir;
  const auto space = platform::file_system_space(dir.path()).value();
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  if (space.free_bytes < 4 * GiB) GTEST_SKIP() << "needs 4 GiB free where the test runs";
  // Each fits alone, together they do not, with a gigabyte to spare either way whatever else
  // the disk does meanwhile.
  const std::uint64_t half = space.free_bytes / 2 + GiB;
  const SpaceNeed here{dir / "here", half, 0};
  const SpaceNeed not_yet_made{dir / "not" / "yet" / "made", half, 1};
  EXPECT_TRUE(check_free_space({here}));
  EXPECT_TRUE(check_free_space({not_yet_made}));

  const auto both = check_free_space({here, not_yet_made});
  ASSERT_FALSE(both);
  const std::string needed = human_bytes(static_cast<double>(2 * half + space.block_size));
  EXPECT_TRUE(both.error().starts_with("Not enough disk space in " + (dir / "here").string() +
                                       ": " + needed + " needed, "))
      << both.error();
  EXPECT_TRUE(both.error().ends_with(" free")) << both.error();
}

TEST(DiskSpace, SizesThatOverflowNeedMoreThanAnyDiskHas) {
  // A manifest may name any sizes: their sum must not wrap around to a small need.
  TempDir dir;
  const std::uint64_t huge = std::uint64_t{1} << 63;
  const FileMap files = {{"a", {huge, ""}}, {"b", {huge, ""}}, {"c", {huge, ""}}};
  for (const SpaceNeed& need : {rewrite_need(dir.path(), files), replace_need(dir.path(), files)}) {
    EXPECT_EQ(need.bytes, UINT64_MAX);
    const auto checked = check_free_space({need, need});
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("Not enough disk space in ")) << checked.error();
  }
}

}  // namespace
}  // namespace launcher::downloader
