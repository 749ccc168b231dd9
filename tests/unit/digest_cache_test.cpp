// The digest cache of a republish: what it trusts, and that a publication made with it is the
// publication made without it.
#include "publish/digest_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "publish/publish_client.hpp"
#include "support/sample_content.hpp"
#include "support/temp_dir.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Stamps count in nanoseconds, so whole seconds are multiplied by this before they are added to
// `mtime_ns`.
constexpr std::int64_t SECOND = 1'000'000'000;

// Moves the file's modification time `seconds` into the past (its change time becomes now).
void age(const fs::path& path, int seconds) {
  // Slot 0 is the access time, which UTIME_OMIT leaves alone; slot 1 is the modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  times[1].tv_sec = ::time(nullptr) - seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Repeats the first character of `tag` to fill both strings: "a" gives 32 and 64 times 'a'. Both
// tags used here are hex digits, so the result can pass for a real digest.
KnownDigests digests_of(const std::string& tag) {
  return {{{7, std::string(32, tag[0])}, std::string(64, tag[0])}, 42};
}

TEST(DigestCache, TrustsAnEntryOnlyForTheSameFileRecordedWellAfterItsLastWrite) {
  const testing::TempDir dir;
  write_file(dir / "src/f", "content");
  const FileStamp stamp = *FileStamp::of(dir / "src/f");
  struct Case {
    const char* name;
    FileStamp seen;
    std::int64_t recorded_after_mtime;
    bool trusted;
  };
  // Copies the recorded stamp and alters one field, so that a refusal can only come from that
  // field.
  const auto changed = [&stamp](auto change) {
    FileStamp other = stamp;
    change(other);
    return other;
  };
  // The margin is tested on both sides of its edge: exactly 2 s is enough, one nanosecond less is
  // not. The changed stamps are recorded 10 s after the write, so their age cannot be what refuses
  // them.
  const Case cases[] = {
      {"the same file, recorded 2 s after its write", stamp, 2 * SECOND, true},
      {"recorded within 2 s of the write", stamp, 2 * SECOND - 1, false},
      {"recorded in the same tick as the write", stamp, 0, false},
      {"another size", changed([](FileStamp& s) { s.size += 1; }), 10 * SECOND, false},
      {"another modification time", changed([](FileStamp& s) { s.mtime_ns += 1; }), 10 * SECOND,
       false},
      {"another change time", changed([](FileStamp& s) { s.ctime_ns += 1; }), 10 * SECOND, false},
      {"another inode", changed([](FileStamp& s) { s.inode += 1; }), 10 * SECOND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "cache.json";
    {
      // Saved by one object and looked up through another, so the answer has to come from the
      // file.
      DigestCache cache(file, dir / "src", true);
      cache.record("f", stamp, stamp.mtime_ns + c.recorded_after_mtime, digests_of("a"));
      ASSERT_TRUE(cache.save());
    }
    DigestCache cache(file, dir / "src", true);
    const auto found = cache.find("f", c.seen);
    EXPECT_EQ(found.has_value(), c.trusted);
    if (found) {
      EXPECT_EQ(found->digests.sha256, std::string(64, 'a'));
    }
    // Neither a cache turned off, nor one made for another folder, is trusted.
    EXPECT_FALSE(DigestCache(file, dir / "src", false).find("f", stamp));
    EXPECT_FALSE(DigestCache(file, dir.path(), true).find("f", stamp));
  }
}

TEST(DigestCache, ACacheThatDoesNotReadIsTakenAsEmpty) {
  const testing::TempDir dir;
  write_file(dir / "src/f", "content");
  const FileStamp stamp = *FileStamp::of(dir / "src/f");
  const fs::path file = dir / "cache.json";
  {
    DigestCache cache(file, dir / "src", true);
    cache.record("f", stamp, stamp.mtime_ns + 5 * SECOND, digests_of("b"));
    ASSERT_TRUE(cache.save());
  }
  const std::string good = read_file(file);
  Json bad_digest = Json::parse(good);
  // The text stays well-formed JSON with one value spoilt, so parsing alone cannot turn it away.
  bad_digest["files"]["f"][6] = "not hex";
  // In turn: JSON cut in half, JSON whose top level is an array instead of an object, an entry
  // with a bad digest, and bytes that are not UTF-8.
  for (const std::string& text : {good.substr(0, good.size() / 2), std::string("[]"),
                                  bad_digest.dump(), std::string("\xff\xfe")}) {
    write_file(file, text);
    DigestCache cache(file, dir / "src", true);
    EXPECT_FALSE(cache.find("f", stamp)) << text;
  }
}

TEST(DigestCache, ARepublishWithTheCacheIsByteForByteOneWithout) {
  const testing::TempDir dir;
  const fs::path src = dir / "src";
  for (int i = 0; i < 40; ++i) {
    const fs::path file = src / ("data/f" + std::to_string(i) + ".bin");
    write_file(file, testing::sample_content(5000 + 97 * i, static_cast<unsigned>(i)));
    // Without this the files would be recorded within 2 s of their last write, and the second run
    // could reuse none of them.
    age(file, 60);
  }
  ASSERT_TRUE(publish_client(src, dir / "out", {}));
  const fs::path cache = DigestCache::beside(dir / "out");
  ASSERT_EQ(cache, dir / ".out.digests.json");
  ASSERT_EQ(Json::parse(read_file(cache))["files"].size(), 40U);

  write_file(src / "data/f3.bin", "changed, and shorter");
  // Same length as before, 6940 bytes, so the size alone does not show the change, unlike `f3.bin`
  // above.
  write_file(src / "data/f20.bin", testing::sample_content(5000 + 97 * 20, 999));
  const auto with_cache = publish_client(src, dir / "out", {});
  ASSERT_TRUE(with_cache) << with_cache.error();
  EXPECT_EQ(with_cache->reused, 38U);
  ClientPublishOptions no_cache;
  no_cache.use_cache = false;
  ASSERT_TRUE(publish_client(src, dir / "fresh", no_cache));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary archives.
  EXPECT_TRUE(read_file(dir / "out/client-1.zip") == read_file(dir / "fresh/client-1.zip"));
  EXPECT_EQ(read_file(dir / "out/manifest.json"), read_file(dir / "fresh/manifest.json"));
  // What this run read is recorded; the files written just now are digested again next time.
  EXPECT_EQ(Json::parse(read_file(cache))["files"].size(), 40U);
}

}  // namespace
}  // namespace launcher::publish
