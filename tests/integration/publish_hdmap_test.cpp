// Publishing an HD map set: "latest.json" and the revision folder, as the launcher reads them.
#include "publish/publish_hdmap.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/json.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"
#include "downloader/local/scan.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::tree_snapshot;
using testing::write_file;

// Both tests publish this set. Its sizes are 70,000 bytes, one byte and zero bytes, and one name
// holds two-byte UTF-8 characters, so an empty file and a non-ASCII name must both pass as valid
// input.
void write_atlases(const fs::path& src) {
  write_file(src / "region-b.atlas", std::string(70'000, 'b'));
  write_file(src / "region-a.atlas", "a");
  write_file(src / "\xc3\xa9t\xc3\xa9.atlas", "");
}

TEST(PublishHdmap, LatestJsonDescribesTheRevisionFolder) {
  const TempDir tmp;
  write_atlases(tmp / "src");
  const auto published = publish::publish_hdmap(tmp / "src", tmp / "hdmap", "r2");
  ASSERT_TRUE(published) << published.error();

  // The manifest is read back with the downloader's own parser, so the test fails if the publisher
  // writes something that parser rejects.
  const auto parsed = downloader::parse_hdmap_manifest(read_file(tmp / "hdmap/latest.json"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->rev, "r2");
  EXPECT_TRUE(downloader::check_plain_file_names(*parsed));
  EXPECT_EQ(parsed->files.size(), 3U);
  // A scan of the published folder must equal the parsed list, which ties the manifest to what is
  // on disk. The next check ties it to what the publish call returned.
  EXPECT_EQ(downloader::read_local_files(tmp / "hdmap/r2"), parsed->files);
  EXPECT_EQ(parsed->files, published->manifest.files);
  // The strong digest beside each MD5.
  const Json document = Json::parse(read_file(tmp / "hdmap/latest.json"));
  // SHA-256 of the single byte "a" that write_atlases puts in this file. It is a literal so that
  // the expected value does not come from the code under test.
  EXPECT_EQ(document["files"]["region-a.atlas"]["sha256"],
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");

  // A new revision replaces the publication; the same input gives the same bytes.
  ASSERT_TRUE(publish::publish_hdmap(tmp / "src", tmp / "hdmap", "r3"));
  EXPECT_FALSE(fs::exists(tmp / "hdmap/r2"));
  // The snapshot is taken after r3 is in place, so the next call publishes a revision over itself.
  // That must succeed as well as leave the same tree.
  const auto first = tree_snapshot(tmp / "hdmap");
  ASSERT_TRUE(publish::publish_hdmap(tmp / "src", tmp / "hdmap", "r3"));
  EXPECT_EQ(tree_snapshot(tmp / "hdmap"), first);
}

struct RefusalCase {
  // Becomes the suffix of the generated test's name, so it must be unique among the cases and free
  // of spaces and punctuation.
  std::string name;
  std::function<void(const fs::path& src)> arrange;
  std::string rev;
  // Matched as a substring, so a case can pin just the part of the message that matters.
  std::string error_part;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class PublishHdmapRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PublishHdmapRefusals, NothingIsWritten) {
  const TempDir tmp;
  write_atlases(tmp / "src");
  // A valid r1 comes first, so the refused call has an existing publication that it must leave
  // intact.
  ASSERT_TRUE(publish::publish_hdmap(tmp / "src", tmp / "hdmap", "r1"));
  GetParam().arrange(tmp / "src");
  // Taken after arrange, so the bad entry counts as part of the starting state. It covers the
  // whole temporary folder, so a stray file beside src or hdmap shows up too.
  const auto before = tree_snapshot(tmp.path());

  const auto published = publish::publish_hdmap(tmp / "src", tmp / "hdmap", GetParam().rev);
  ASSERT_FALSE(published);
  EXPECT_NE(published.error().find(GetParam().error_part), std::string::npos) << published.error();
  const auto after = tree_snapshot(tmp.path());
  EXPECT_EQ(after, before) << testing::snapshot_differences(before, after);
}

// The cases fall into four groups: entries that are not plain files, names refused for their
// characters, names the launcher reserves, and revisions that cannot be a folder name. The
// revision cases leave the source untouched, so the revision alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishHdmapRefusals,
    ::testing::Values(
        RefusalCase{"Subfolder", [](const fs::path& src) { write_file(src / "sub/x.atlas", "x"); },
                    "r2", "sub: not a plain file"},
        RefusalCase{
            "Link",
            [](const fs::path& src) { fs::create_symlink("region-a.atlas", src / "alias.atlas"); },
            "r2", "alias.atlas: not a plain file"},
        RefusalCase{"Space", [](const fs::path& src) { write_file(src / "a b.atlas", "x"); }, "r2",
                    "HD map file \"a b.atlas\" is not a plain file name"},
        RefusalCase{"Query", [](const fs::path& src) { write_file(src / "a?b", "x"); }, "r2",
                    "\"a?b\""},
        RefusalCase{"Percent", [](const fs::path& src) { write_file(src / "100%", "x"); }, "r2",
                    "\"100%\""},
        RefusalCase{"NotUtf8", [](const fs::path& src) { write_file(src / "caf\xe9", "x"); }, "r2",
                    "is not a plain file name"},
        RefusalCase{"TheMarker", [](const fs::path& src) { write_file(src / "atlas.json", "{}"); },
                    "r2", "HD map file \"atlas.json\" has a name the launcher keeps for itself"},
        RefusalCase{"APartFile", [](const fs::path& src) { write_file(src / "a.atlas.part", "x"); },
                    "r2", "HD map file \"a.atlas.part\" has a name the launcher keeps for itself"},
        RefusalCase{"RevisionClimbs", [](const fs::path&) {}, "..", "revision \"..\""},
        RefusalCase{"RevisionWithSlash", [](const fs::path&) {}, "a/b", "revision \"a/b\""},
        RefusalCase{"EmptyRevision", [](const fs::path&) {}, "", "revision \"\""}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace launcher
