// velmora-publish verify: a publication read back as a launcher reads it, and each kind of
// damage it must report before the operator uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "publish/publish_client.hpp"
#include "publish/publish_hdmap.hpp"
#include "publish/verify_publication.hpp"
#include "support/child_process.hpp"
#include "support/sample_client.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The callback changes the parsed document in place and the whole file is written back. The
// publications here are unsigned, so a new layout breaks no signature and the edit itself is what
// gets reported.
void edit_json(const fs::path& path, const std::function<void(Json&)>& edit) {
  Json document = Json::parse(read_file(path));
  edit(document);
  write_file(path, document.dump(2));
}

// Flips one byte of a file at `offset` from its end (negative) or start.
void flip_byte(const fs::path& path, std::int64_t offset) {
  std::string bytes = read_file(path);
  // In a file of 10 bytes an offset of -1 gives 9 and an offset of 3 gives 3.
  const auto at = offset < 0 ? bytes.size() - static_cast<std::size_t>(-offset)
                             : static_cast<std::size_t>(offset);
  // at() throws for a position past the end, which also covers a negative offset larger than the
  // file, since the unsigned subtraction wraps to a huge number. XOR with a value other than zero
  // always changes the byte and keeps the length.
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x5A);
  write_file(path, bytes);
}

// Each line gets its own newline, so no problems give "" and an expected text can end in "\n" to
// pin the end of a line.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

struct BrokenCase {
  std::string name;
  // Every case is given both directories and changes one of them; the other must stay sound, as
  // ReportsTheDamage works out from the problems which one was hit.
  std::function<void(const fs::path& client, const fs::path& hdmap)> damage;
  std::string expected;  // part of one of the lines reported
};

// GoogleTest finds this by its name and prints the case's name in failures instead of the struct's
// raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class VerifyPublication : public ::testing::TestWithParam<BrokenCase> {
 protected:
  // Runs for each test, so every case damages a fresh publication. The work is here and not in a
  // constructor because ASSERT_TRUE returns from the function it is in.
  void SetUp() override {
    testing::write_sample_client(tmp_ / "src");
    // The version gives the archive its name, client-5.zip, which ZIP and the expected texts
    // repeat.
    ASSERT_TRUE(publish::publish_client(tmp_ / "src", client_,
                                        {.version = 5, .method = publish::ZipMethod::Deflate}));
    write_file(tmp_ / "atlases/region-a.atlas", "aaaa");
    write_file(tmp_ / "atlases/region-b.atlas", std::string(5000, 'b'));
    // The revision r7 names the folder inside the output directory, and ReportsTheDamage looks for
    // "r7" to recognize hdmap problems.
    ASSERT_TRUE(publish::publish_hdmap(tmp_ / "atlases", hdmap_, "r7"));
  }

  static std::vector<std::string> verify(const fs::path& dir) {
    return publish::verify_publication(dir, {2, std::nullopt});
  }

  TempDir tmp_;
  fs::path client_ = tmp_ / "client";
  fs::path hdmap_ = tmp_ / "hdmap";
};

// A plain TEST_F on a parameterized fixture has no parameter, so GetParam must not be called here.
TEST_F(VerifyPublication, ASoundPublicationHasNoProblems) {
  EXPECT_EQ(joined(verify(client_)), "");
  EXPECT_EQ(joined(verify(hdmap_)), "");

  const auto run = testing::run_child({VELMORA_PUBLISH_PATH, "verify", client_.string()});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
}

TEST_P(VerifyPublication, ReportsTheDamage) {
  GetParam().damage(client_, hdmap_);
  // Both directories are checked whichever one was damaged, and the lines are put together, so a
  // case need not say where it did its harm.
  const auto problems = joined(verify(client_)) + joined(verify(hdmap_));
  // Only a part of the text is looked for, since one kind of damage can cause several lines and
  // some of them hold digests not known beforehand.
  EXPECT_NE(problems.find(GetParam().expected), std::string::npos) << problems;

  // The command says the same, one line per problem, and fails.
  const fs::path damaged =
      problems.find("latest.json") != std::string::npos || problems.find("r7") != std::string::npos
          ? hdmap_
          : client_;
  // The directory was picked from the problems' text: hdmap lines name latest.json or the r7
  // folder, and client lines have neither. "r7/extra: not listed in latest.json" leads to hdmap_,
  // "client-5.zip: MD5 " to client_.
  const auto run = testing::run_child({VELMORA_PUBLISH_PATH, "verify", damaged.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find(GetParam().expected), std::string::npos) << run.out;
}

const fs::path ZIP = "client-5.zip";

// The last argument makes each case's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyPublication,
                         ::testing::
                             Values(
                                 BrokenCase{"ManifestNotJson",
                                            [](const fs::path& c, const fs::path&) {
                                              // An opened brace and nothing more, so parsing
                                              // itself fails.
                                              write_file(c / "manifest.json", "{");
                                            },
                                            "manifest.json: "},
                                 BrokenCase{"ManifestMissingAKey",
                                            [](const fs::path& c, const fs::path&) {
                                              edit_json(c / "manifest.json",
                                                        [](Json& d) { d.erase("version"); });
                                            },
                                            "manifest.json: "},
                                 BrokenCase{"ArchiveMissing",
                                            [](const fs::path& c, const fs::path&) {
                                              fs::remove(c / ZIP);
                                            },
                                            "client-5.zip: named in manifest.json, missing"},
                                 BrokenCase{"ArchiveSizeWrong",
                                            [](const fs::path& c, const fs::path&) {
                                              edit_json(c / "manifest.json",
                                                        [](Json& d) { d["archive"]["size"] = 12; });
                                            },
                                            "the manifest says 12"},
                                 BrokenCase{"ArchiveDataDamaged",
                                            [](const fs::path& c, const fs::path&) {
                                              // The length stays the same, so the size still
                                              // matches and the MD5 has to catch it.
                                              flip_byte(c / ZIP, 100);
                                            },
                                            "client-5.zip: MD5 "},
                                 BrokenCase{"ArchiveSha256Wrong",
                                            [](const fs::path& c, const fs::path&) {
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                // 64 digits is the right length for a SHA-256, so
                                                // the value is well formed and merely wrong. Size
                                                // and MD5 still match, which leaves this digest as
                                                // the only one to differ.
                                                d["archive"]["sha256"] = std::string(64, '0');
                                              });
                                            },
                                            "client-5.zip: SHA-256 "},
                                 BrokenCase{"IndexOffsetWrong",
                                            [](const fs::path& c, const fs::path&) {
                                              // Offset and size move against each other, so the
                                              // range still ends where it did: 900 and 100 would
                                              // become 899 and 101, both ending at 1000. A check
                                              // of the end alone would let this pass.
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["archive_index"]["offset"] =
                                                    d["archive_index"]["offset"].get<int>() - 1;
                                                d["archive_index"]["size"] =
                                                    d["archive_index"]["size"].get<int>() + 1;
                                              });
                                            },
                                            "archive_index: offset "},
                                 BrokenCase{"IndexHashWrong",
                                            [](const fs::path& c, const fs::path&) {
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                // 32 digits is the length of an MD5, so the value is
                                                // well formed, and the expected text holds the zeros
                                                // to show that the report quotes it.
                                                d["archive_index"]["hash"] = std::string(32, '0');
                                              });
                                            },
                                            "archive_index: MD5 00000000000000000000000000000000"},
                                 BrokenCase{"IndexMissing",
                                            [](const fs::path& c, const fs::path&) {
                                              edit_json(c / "manifest.json",
                                                        [](Json& d) { d.erase("archive_index"); });
                                            },
                                            "no \"archive_index\""},
                                 BrokenCase{"LinkDigestMissing",
                                            [](const fs::path& c, const fs::path&) {
                                              // The link stays in the archive and only its digest
                                              // is taken from the manifest, so verify has to go
                                              // from the archive's links to the map.
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["archive_index"]["links"].erase("bin/start");
                                              });
                                            },
                                            "link \"bin/start\": no SHA-256 in archive_index's "
                                            "\"links\""},
                                 BrokenCase{"LinkDigestWrong",
                                            [](const fs::path& c, const fs::path&) {
                                              // The link exists and the digest has the right
                                              // length, so the comparison with the target has to
                                              // fail.
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["archive_index"]["links"]["data/current"] =
                                                    std::string(64, 'e');
                                              });
                                            },
                                            "link \"data/current\": target SHA-256 "},
                                 BrokenCase{"LinkDigestForNoLink",
                                            [](const fs::path& c, const fs::path&) {
                                              // The other way round from LinkDigestMissing: "velm"
                                              // is in the archive as a file, so a digest under
                                              // "links" has no link to belong to.
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["archive_index"]["links"]["velm"] =
                                                    std::string(64, 'e');
                                              });
                                            },
                                            "archive_index: links: \"velm\" is not a link in "
                                            "the archive"},
                                 BrokenCase{"FileMd5Wrong",
                                            [](const fs::path& c, const fs::path&) {
                                              // The archive and its own digests are left alone, so
                                              // only the comparison of this one file can fail.
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["files"]["velm"]["hash"] = std::string(32, 'f');
                                              });
                                            },
                                            "\"velm\": MD5 "},
                                 BrokenCase{"FileSizeWrong",
                                            [](const fs::path& c, const fs::path&) {
                                              // The expected text ends in a newline, so a figure
                                              // that merely begins with 1, such as 12, does not
                                              // pass.
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["files"]["velm"]["size"] = 1;
                                              });
                                            },
                                            "the manifest says 1\n"},
                                 // A collision stand-in: the MD5 matches, the strong digest does
                                 // not.
                                 BrokenCase{"FileSha256Wrong",
                                            [](const fs::path& c, const fs::path&) {
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["files"]["velm"]["sha256"] = std::string(64, 'e');
                                              });
                                            },
                                            "\"velm\": SHA-256 "},
                                 BrokenCase{
                                     "ListedButNotArchived",
                                     [](const fs::path& c, const fs::path&) {
                                       edit_json(c / "manifest.json", [](Json& d) {
                                         d["files"]["ghost.dat"] = {{"size", 1},
                                                                    {"hash", std::string(32, '1')}};
                                       });
                                     },
                                     "\"ghost.dat\": listed in manifest.json, not in the archive"},
                                 BrokenCase{
                                     "ArchivedButNotListed",
                                     [](const fs::path& c, const fs::path&) {
                                       // The reverse of ListedButNotArchived: the entry stays in
                                       // the archive while the manifest no longer names it.
                                       edit_json(c / "manifest.json",
                                                 [](Json& d) { d["files"].erase("velm"); });
                                     },
                                     "entry \"velm\": not listed in manifest.json"},
                                 BrokenCase{"NameTheLauncherCannotMatch",
                                            [](const fs::path& c, const fs::path&) {
                                              // The record is a copy of velm's, with the right
                                              // size and digests, so the name alone is wrong. A
                                              // scan of an installed folder gives no path with
                                              // ".." in it, so such a file could never be matched.
                                              edit_json(c / "manifest.json", [](Json& d) {
                                                d["files"]["data/../velm"] = d["files"]["velm"];
                                              });
                                            },
                                            "\"data/../velm\" is not a name the launcher's scan "
                                            "can give a file"},
                                 BrokenCase{"HdmapDocumentBroken",
                                            [](const fs::path&, const fs::path& h) {
                                              // Valid JSON, but an array where an object is
                                              // needed, so this gets past the parser.
                                              write_file(h / "latest.json", "[]");
                                            },
                                            "latest.json: "},
                                 BrokenCase{"HdmapRevisionFolderMissing",
                                            [](const fs::path&, const fs::path& h) {
                                              fs::remove_all(h / "r7");
                                            },
                                            "r7/: named by latest.json, missing"},
                                 BrokenCase{"HdmapFileChanged",
                                            [](const fs::path&, const fs::path& h) {
                                              // As long as the "aaaa" written in SetUp, so the
                                              // size matches and the MD5 has to catch it.
                                              write_file(h / "r7/region-a.atlas", "aaab");
                                            },
                                            "r7/region-a.atlas: MD5 "},
                                 BrokenCase{"HdmapFileMissing",
                                            [](const fs::path&, const fs::path& h) {
                                              fs::remove(h / "r7/region-b.atlas");
                                            },
                                            "r7/region-b.atlas: listed in latest.json, cannot be "
                                            "read"},
                                 BrokenCase{"HdmapFileNotListed",
                                            [](const fs::path&, const fs::path& h) {
                                              // Verify must also walk the folder, not only the
                                              // list in latest.json, to see this one.
                                              write_file(h / "r7/extra", "x");
                                            },
                                            "r7/extra: not listed in latest.json"},
                                 BrokenCase{"HdmapSha256Wrong",
                                            [](const fs::path&, const fs::path& h) {
                                              // The file and its MD5 still agree, so an answer
                                              // based on the MD5 alone would miss this.
                                              edit_json(h / "latest.json", [](Json& d) {
                                                d["files"]["region-a.atlas"]["sha256"] =
                                                    std::string(64, '0');
                                              });
                                            },
                                            "r7/region-a.atlas: SHA-256 "}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace launcher
