#include "downloader/client/verify_install.hpp"

#include <gtest/gtest.h>

#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"

namespace launcher::downloader {
namespace {

using launcher::testing::TempDir;
using launcher::testing::write_file;

TEST(ConfirmedBySha256, AFileThatMatchesOnlyByMd5IsLeftOutSoThatItIsWrittenAgain) {
  TempDir dir;
  write_file(dir / "good", "good");
  write_file(dir / "forged", "forged");
  const FileMap manifest = {
      {"good", {4, testing::md5_hex("good"), testing::sha256_hex("good")}},
      {"forged", {6, testing::md5_hex("genuine"), testing::sha256_hex("genuine")}},
      {"changed", {1, testing::md5_hex("c"), testing::sha256_hex("c")}},
  };
  // The scan found "forged" with the manifest's MD5 (a collision, as the scan would see one),
  // and "changed" with another.
  const FileMap scanned = {{"good", manifest.at("good")},
                           {"forged", {6, manifest.at("forged").hash}},
                           {"changed", {1, testing::md5_hex("d")}},
                           {"stray", {1, testing::md5_hex("s")}}};
  const FileMap confirmed = confirmed_by_sha256(dir.path(), manifest, scanned);
  EXPECT_EQ(confirmed.count("good"), 1U);
  EXPECT_EQ(confirmed.count("forged"), 0U);
  EXPECT_EQ(confirmed.count("changed"), 1U);  // rewritten anyway
  EXPECT_EQ(confirmed.count("stray"), 1U);    // the orphan clean-up's to remove
}

}  // namespace
}  // namespace launcher::downloader
