#include "downloader/local/scan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "downloader/digest/hash_file.hpp"
#include "downloader/local/written_digests.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view MD5_EMPTY = "d41d8cd98f00b204e9800998ecf8427e";
constexpr std::string_view MD5_A = "0cc175b9c0f1b6a831c399e269772661";
constexpr std::string_view MD5_ABC = "900150983cd24fb0d6963f7d28e17f72";

ManifestEntry entry(std::uint64_t size, std::string_view hash) { return {size, std::string(hash)}; }

TEST(ReadLocalFiles, ListsRegularFilesWithSizeAndDigestUnderTheirKeys) {
  const TempDir outside;
  write_file(outside / "elsewhere.txt", "abc");
  const TempDir dir;
  write_file(dir / "a.txt", "abc");
  write_file(dir / "empty", "");
  write_file(dir / "sub/dir/file", "a");
  write_file(dir / "x/a\\b", "a");  // a backslash is an ordinary character on Linux
  write_file(dir / "bad\xff.txt", "a");
  write_file(dir / "data/hdmap.txt", "abc");
  write_file(dir / "data/hdmap/tile.bin", "abc");
  write_file(dir / "Velm.app/Contents/Resources/data/hdmap/y", "abc");
  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  fs::create_symlink(outside / "elsewhere.txt", dir / "outside.txt");
  fs::create_directory_symlink(outside.path(), dir / "linked_dir");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  const FileMap expected = {
      {"a.txt", entry(3, MD5_ABC)},          {"bad\xEF\xBF\xBD.txt", entry(1, MD5_A)},
      {"data/hdmap.txt", entry(3, MD5_ABC)}, {"empty", entry(0, MD5_EMPTY)},
      {"sub/dir/file", entry(1, MD5_A)},     {"x/a/b", entry(1, MD5_A)},
  };
  EXPECT_EQ(read_local_files(dir.path()), expected);
  // The root itself may be reached through a link.
  fs::create_directory_symlink(dir.path(), outside / "install");
  EXPECT_EQ(read_local_files(outside / "install"), expected);
}

TEST(ReadLocalFiles, AMissingDirectoryOrAFileGivesAnEmptyMap) {
  const TempDir dir;
  write_file(dir / "file", "abc");
  EXPECT_TRUE(read_local_files(dir / "missing").empty());
  EXPECT_TRUE(read_local_files(dir / "file").empty());
}

TEST(ReadLocalFiles, LeavesOutUnreadableFilesAndFolders) {
  if (!testing::permissions_are_enforced()) {
    GTEST_SKIP() << "permission bits do not stop reads for this user (root)";
  }
  const TempDir dir;
  write_file(dir / "open.txt", "a");
  write_file(dir / "secret", "a");
  write_file(dir / "locked/inner", "a");
  fs::permissions(dir / "secret", fs::perms::none);
  fs::permissions(dir / "locked", fs::perms::none);

  EXPECT_EQ(read_local_files(dir.path()), (FileMap{{"open.txt", entry(1, MD5_A)}}));
}

TEST(ReadLocalFiles, FilesWhoseDigestFailsAreLeftOut) {
  const TempDir dir;
  for (const char* name : {"good", "unreadable", "throws"}) write_file(dir / name, "a");
  BlockingPool pool(2);
  const auto digest = [](const fs::path& path) -> Result<std::string> {
    if (path.filename() == "unreadable") return fail("Permission denied");
    if (path.filename() == "throws") throw std::runtime_error("abnormal end");
    return std::string(MD5_A);
  };
  EXPECT_EQ(read_local_files(dir.path(), pool, FileDigest(digest)),
            (FileMap{{"good", entry(1, MD5_A)}}));
}

TEST(ReadLocalFiles, EveryLaneKernelAgreesWithOneDigestPerFile) {
  std::vector<LaneKernel> kernels = supported_lane_kernels();
  kernels.push_back(single_lane_kernel());
  const TempDir dir;
  // Lengths around MD5's padding boundaries and a lane buffer's, then many more files than
  // lanes, so lanes are refilled while others are midway through a file; the largest files end
  // the run with a few busy lanes, which finish one lane at a time.
  std::vector<std::size_t> sizes = {0,   1,   55,  56,   63,    64,    65,    119,    120,
                                    127, 128, 129, 4096, 65535, 65536, 65537, 200'003};
  std::uint32_t seed = 12345;
  const auto next_random = [&] { return seed = seed * 1664525 + 1013904223; };
  for (int i = 0; i < 300; ++i) sizes.push_back(next_random() % (i % 50 == 0 ? 3'000'000 : 20'000));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string content(sizes[i], '\0');
    for (char& c : content) c = static_cast<char>(next_random() >> 24);
    write_file(dir / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), content);
  }
  write_file(dir / "million-a", std::string(1'000'000, 'a'));
  BlockingPool pool(4);

  const FileMap expected = read_local_files(dir.path(), pool, FileDigest(&hash_file));
  ASSERT_EQ(expected.size(), sizes.size() + 1);
  ASSERT_EQ(expected.at("million-a").hash, "7707d6ae4e027c70eea2a935c2296f21");
  for (const auto& kernel : kernels) {
    EXPECT_EQ(read_local_files(dir.path(), pool, kernel), expected) << kernel.name;
  }
}

TEST(ReadLocalFiles, AfterAStopNoFurtherFileIsStarted) {
  const TempDir dir;
  constexpr std::size_t FILES = 500;
  for (std::size_t i = 0; i < FILES; ++i) write_file(dir / ("f" + std::to_string(i)), "a");
  BlockingPool pool(4);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(
      read_local_files(dir.path(), pool, FileDigest(&hash_file), stopped.get_token()).empty());
  for (const auto& kernel : supported_lane_kernels()) {
    EXPECT_TRUE(read_local_files(dir.path(), pool, kernel, stopped.get_token()).empty())
        << kernel.name;
  }

  // Stopped by its first digest: only the digests already under way finish.
  std::stop_source stop;
  const auto digest = [&](const fs::path&) -> Result<std::string> {
    stop.request_stop();
    return std::string(MD5_A);
  };
  EXPECT_LE(read_local_files(dir.path(), pool, FileDigest(digest), stop.get_token()).size(),
            SCAN_CONCURRENCY);
}

TEST(BackgroundScan, GivesWhatAScanInPlaceGivesAndEndsWhenLeftUnread) {
  const TempDir dir;
  for (std::size_t i = 0; i < 200; ++i)
    write_file(dir / ("d" + std::to_string(i % 9)) / std::to_string(i), std::string(i * 97, 'v'));
  BackgroundScan scan(dir.path());
  EXPECT_EQ(scan.wait(), read_local_files(dir.path()));
  const BackgroundScan left(dir.path());  // stopped and joined when it goes
}

TEST(ReadLocalFiles, NeverDigestsMoreThanFiftyAtOnce) {
  const TempDir dir;
  constexpr std::size_t FILES = 1000;
  for (std::size_t i = 0; i < FILES; ++i) write_file(dir / ("f" + std::to_string(i)), "a");
  // More threads than the limit, so only the scan's own bound can hold the digests back.
  BlockingPool pool(SCAN_CONCURRENCY + 14);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t in_flight = 0;
  std::size_t most = 0;
  std::size_t tickets = 0;  // digests allowed to finish
  const auto deadline = std::chrono::seconds(30);
  // Each digest is held until the test hands it a ticket, so the scan keeps as many going as
  // it will allow and the test lets them finish one at a time.
  const auto digest = [&](const fs::path&) -> Result<std::string> {
    std::unique_lock lock(mutex);
    most = std::max(most, ++in_flight);
    changed.notify_all();
    changed.wait_for(lock, deadline, [&] { return tickets > 0; });
    if (tickets > 0) --tickets;
    --in_flight;
    return std::string(MD5_A);
  };

  std::thread scan([&] {
    const FileMap files = read_local_files(dir.path(), pool, FileDigest(digest));
    EXPECT_EQ(files.size(), FILES);
  });
  for (std::size_t finished = 0; finished < FILES; ++finished) {
    std::unique_lock lock(mutex);
    // The scan must refill to the limit (or to what is left) before the next digest finishes.
    const std::size_t expected = std::min(SCAN_CONCURRENCY, FILES - finished);
    const bool filled = changed.wait_for(lock, deadline, [&] { return in_flight >= expected; });
    // Give a digest the scan may have started beyond the limit the chance to show up: the pool
    // runs jobs in order, so one queued after it has passed it.
    lock.unlock();
    pool.submit([] {}).wait();
    lock.lock();
    ++tickets;
    changed.notify_all();
    if (!filled) {
      ADD_FAILURE() << "only " << in_flight << " digests running after " << finished << " finished";
      tickets = FILES;
      changed.notify_all();
      break;
    }
  }
  scan.join();
  EXPECT_EQ(most, SCAN_CONCURRENCY);
}

}  // namespace
}  // namespace launcher::downloader

namespace launcher::downloader {
namespace {

// Writes `content` at `path` under `dir` and says so, as an extraction does.
void write_and_say(WrittenDigests& digests, const TempDir& dir, const std::string& path,
                   const std::string& content) {
  write_file(dir / path, content);
  digests.file_written(path);
}

TEST(WrittenDigests, GiveWhatTheScanGivesForWhatWasPlacedLast) {
  const TempDir dir;
  std::optional<FileMap> digests;
  {
    WrittenDigests written(dir.path());
    // Enough files of enough sizes for batches taken while writing goes on, and some left.
    for (int i = 0; i < 150; ++i) {
      write_and_say(
          written, dir, fmt::format("d{}/f{}", i % 7, i),
          std::string(static_cast<std::size_t>(i) * 997, static_cast<char>('a' + i % 26)));
    }
    write_and_say(written, dir, "again", "first");
    write_and_say(written, dir, "again", "second, longer");
    write_and_say(written, dir, "linked", "a file, then a link");
    fs::remove(dir / "linked");
    fs::create_symlink("again", dir / "linked");
    written.link_placed("linked");
    digests = written.finish();
  }
  ASSERT_TRUE(digests.has_value());
  EXPECT_EQ(*digests, read_local_files(dir.path()));
  EXPECT_EQ(digests->at("again").hash, testing::md5_hex("second, longer"));

  // Where only a scan can tell, the answer is left to a scan: a name the scan keys otherwise, a
  // file keyed like one left there before, one file placed under two names, a file that cannot
  // be read.
  const std::vector<std::function<void(WrittenDigests&, const TempDir&)>> ask_a_scan = {
      [](WrittenDigests& w, const TempDir& d) { write_and_say(w, d, "back\\slash", "b"); },
      [](WrittenDigests& w, const TempDir& d) {
        write_file(d / "x\\y", "left before");
        write_and_say(w, d, "x/y", "placed");
      },
      [](WrittenDigests& w, const TempDir& d) {
        write_and_say(w, d, "first", "one file");
        fs::create_hard_link(d / "first", d / "second");
        w.file_written("second");
      },
      [](WrittenDigests& w, const TempDir&) { w.file_written("never/written"); },
  };
  // A folder the writer makes needs no listing where case does not fold: the same answer.
  const TempDir parent;
  const fs::path made = parent / "install";
  WrittenDigests into_new(made);
  write_file(made / "a/B.txt", "b");
  into_new.file_written("a/B.txt");
  EXPECT_EQ(into_new.finish(), read_local_files(made));

  for (const auto& make : ask_a_scan) {
    const TempDir fresh;
    WrittenDigests written(fresh.path());
    make(written, fresh);
    EXPECT_EQ(written.finish(), std::nullopt);
  }

  // Left without finish(), it ends at once.
  WrittenDigests abandoned(dir.path());
  for (int i = 0; i < 100; ++i) abandoned.file_written("again");
}

}  // namespace
}  // namespace launcher::downloader
