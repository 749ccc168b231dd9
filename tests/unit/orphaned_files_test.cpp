/*
 * Checks clean_orphaned_files against real temporary folders: given a root and a FileMap, it
 * deletes regular files whose key is not in the map and returns their paths relative to the root.
 * Each test builds its own tree, runs the cleanup once, then checks the returned list, what is
 * left on disk, or both. Symbolic links, emptied folders and the HD map must survive, and a file
 * that cannot be deleted must not end the run.
 */
#include "downloader/local/orphaned_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Each entry gets the same made-up digest, so the files below are kept for their key alone and not
// for their content.
FileMap listing(std::initializer_list<const char*> keys) {
  FileMap files;
  for (const char* key : keys) files.emplace(key, ManifestEntry{1, "h"});
  return files;
}

// Directory iteration has no fixed order, so results with several paths are sorted before they are
// compared.
std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(CleanOrphanedFiles, RemovesUnlistedFilesAndKeepsTheRest) {
  const TempDir dir;
  write_file(dir / "velm", "x");
  write_file(dir / "data/things.otb", "x");
  write_file(dir / "x/a\\b", "x");      // listed as x/a/b
  write_file(dir / "Readme.txt", "x");  // listed only as readme.txt
  write_file(dir / "old/only/orphan.dat", "x");
  write_file(dir / "data/hdmap/tile.bin", "x");  // HD map: never touched here
  write_file(dir / "Velm.app/Contents/Resources/data/hdmap/t", "x");
  fs::create_symlink(dir / "velm", dir / "velm-link");
  fs::create_directory_symlink(dir / "data", dir / "data-link");

  const auto removed =
      clean_orphaned_files(dir.path(), listing({"velm", "data/things.otb", "x/a/b", "readme.txt"}));

  EXPECT_EQ(sorted(removed), (std::vector<std::string>{"Readme.txt", "old/only/orphan.dat"}));
  EXPECT_FALSE(fs::exists(dir / "Readme.txt"));
  EXPECT_FALSE(fs::exists(dir / "old/only/orphan.dat"));
  EXPECT_TRUE(fs::is_directory(dir / "old/only"));  // emptied folders stay
  for (const char* kept : {"velm", "data/things.otb", "x/a\\b", "data/hdmap/tile.bin",
                           "Velm.app/Contents/Resources/data/hdmap/t"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "velm-link"));
  EXPECT_TRUE(fs::is_symlink(dir / "data-link"));
}

TEST(CleanOrphanedFiles, AnEmptyListRemovesEverythingButTheHdmap) {
  const TempDir dir;
  write_file(dir / "a", "x");
  write_file(dir / "b/c", "x");
  write_file(dir / "data/hdmap/d", "x");

  EXPECT_EQ(sorted(clean_orphaned_files(dir.path(), {})), (std::vector<std::string>{"a", "b/c"}));
  EXPECT_TRUE(fs::exists(dir / "data/hdmap/d"));
}

TEST(CleanOrphanedFiles, AMissingDirectoryGivesAnEmptyList) {
  const TempDir dir;
  EXPECT_TRUE(clean_orphaned_files(dir / "missing", {}).empty());
}

TEST(CleanOrphanedFiles, SkipsFilesItCannotRemove) {
  if (!testing::permissions_are_enforced()) {
    GTEST_SKIP() << "permission bits do not stop removals for this user (root)";
  }
  const TempDir dir;
  write_file(dir / "stuck/file", "x");
  write_file(dir / "loose", "x");
  // Deleting a file needs write permission on its folder, so taking that from stuck protects the
  // file inside, while read and execute still let the walk find it.
  fs::permissions(dir / "stuck", fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_EQ(clean_orphaned_files(dir.path(), {}), std::vector<std::string>{"loose"});
  EXPECT_TRUE(fs::exists(dir / "stuck/file"));
}

}  // namespace
}  // namespace launcher::downloader
