#include "downloader/digest/hash_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/digest/md5.hpp"
#include "support/temp_dir.hpp"

namespace launcher::downloader {
namespace {

using testing::TempDir;
using testing::write_file;

struct KnownDigest {
  std::string content;
  std::string md5;
};

// RFC 1321's test suite, and one input that spans many read blocks.
std::vector<KnownDigest> known_digests() {
  std::string numbers;
  for (int i = 0; i < 8; ++i) numbers += "1234567890";
  return {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {numbers, "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1'000'000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

TEST(HashFile, MatchesKnownDigestsAsLowerCaseHex) {
  static_assert(1'000'000 > 2 * HASH_BLOCK_SIZE, "the long input must span several blocks");
  const TempDir dir;
  for (const auto& known : known_digests()) {
    write_file(dir / "f", known.content);
    const auto digest = hash_file(dir / "f");
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, known.md5) << known.content.size() << " bytes";
  }
}

TEST(Md5, GivesTheSameDigestWhateverThePieces) {
  for (const auto& known : known_digests()) {
    auto md5 = Md5::start();
    ASSERT_TRUE(md5) << md5.error();
    std::string_view rest = known.content;
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      md5->update(as_bytes(rest.substr(0, n)));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(md5->finish(), known.md5);
  }
}

TEST(HashFile, ReturnsTheOperatingSystemsErrorWhenTheFileCannotBeRead) {
  const TempDir dir;
  const auto missing = hash_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto directory = hash_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory");
}

}  // namespace
}  // namespace launcher::downloader
