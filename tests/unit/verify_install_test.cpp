#include "downloader/client/verify_install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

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

struct ExtractionCheck {
  std::string name;
  std::optional<FileMap> written;  // the digests taken as the files were placed
  std::string error;               // empty: success
  std::string extra = {};          // one more manifest file, holding "x"
  bool extra_on_disk = false;
};

void PrintTo(const ExtractionCheck& c, std::ostream* out) { *out << c.name; }

class VerifyExtraction : public ::testing::TestWithParam<ExtractionCheck> {};

// On disk: "a" and "b" as the manifest has them, and the case's extra file if it is there.
TEST_P(VerifyExtraction, TrustsTheDigestsTakenOnlyWhereTheyCoverEveryFile) {
  const ExtractionCheck& c = GetParam();
  TempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  FileMap manifest = {{"a", {1, testing::md5_hex("a")}}, {"b", {1, testing::md5_hex("b")}}};
  if (!c.extra.empty()) manifest[c.extra] = {1, testing::md5_hex("x")};
  if (c.extra_on_disk) write_file(dir / c.extra, "x");
  const Status status = verify_extraction(dir.path(), manifest, c.written);
  EXPECT_EQ(status ? "" : status.error(), c.error);
}

const FileMap TAKEN = {{"a", {1, testing::md5_hex("a")}}, {"b", {1, testing::md5_hex("b")}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyExtraction,
    ::testing::Values(
        ExtractionCheck{"AllTaken", TAKEN, ""},
        ExtractionCheck{"ATakenDigestDiffers",
                        FileMap{{"a", {1, testing::md5_hex("x")}}, {"b", TAKEN.at("b")}},
                        fmt::format("Post-extraction verification failed (1 files): a: expected "
                                    "{}, got {}",
                                    testing::md5_hex("a"), testing::md5_hex("x"))},
        // What the extraction did not place is looked for on disk.
        ExtractionCheck{"OneNotTakenIsScanned", FileMap{{"a", TAKEN.at("a")}}, ""},
        ExtractionCheck{"NoneUsableIsAScan", std::nullopt, ""},
        ExtractionCheck{"GoneIsMissing", TAKEN,
                        "Post-extraction verification failed (1 files): gone: missing after "
                        "extraction",
                        "gone"},
        // The scan leaves HD map files out, whatever was taken of them.
        ExtractionCheck{"AnHdMapFileIsAScan",
                        FileMap{{"a", TAKEN.at("a")},
                                {"b", TAKEN.at("b")},
                                {"data/hdmap/tile.bin", {1, testing::md5_hex("x")}}},
                        "Post-extraction verification failed (1 files): data/hdmap/tile.bin: "
                        "missing after extraction",
                        "data/hdmap/tile.bin", true}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace launcher::downloader
