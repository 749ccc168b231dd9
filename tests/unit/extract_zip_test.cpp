/*
 * Builds zip archives, extracts them into a temporary site and compares the resulting tree, the
 * error text and the file modes with what is expected. A table of small archives covers names,
 * links, obstacles and damaged entries, and its one test also holds the paths reported by the
 * extraction against the tree. Further tests cover name encodings, modes, compression methods, and
 * failures that strike while other entries are already being decoded. Archives come from the
 * test's own writer or, for encryption and methods packed from outside, from 7-Zip.
 */
#include "downloader/zip/extract_zip.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "downloader/client/extract_archive.hpp"
#include "support/sample_content.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"
#include "support/zip_fixtures.hpp"
#include "support/zip_writer.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;
using testing::ExtractionSite;
using testing::read_file;
using testing::TempDir;
using testing::tree_snapshot;
using testing::TreeSnapshot;
using testing::unix_attributes;
using testing::write_file;
using testing::zip_entry;
using testing::ZipCompression;
using testing::ZipEntryOptions;
using testing::ZipWriter;

// Returns void because ASSERT_EQ needs it. A failed assertion leaves only this function, so the
// caller still goes on to extract whatever is there.
void seven_zip(const fs::path& archive, const fs::path& source,
               const std::vector<std::string>& switches) {
  const testing::ChildResult packed = testing::seven_zip_pack(archive, source, switches);
  ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
}

// These build the values of a TreeSnapshot, which maps each path to its kind and content: a
// directory is "dir", `file("b")` is "file:b" and `link("A")` is "link:A".
const std::string DIR = "dir";
std::string file(std::string_view content) { return "file:" + std::string(content); }
std::string link(std::string_view target) { return "link:" + std::string(target); }
const std::string ANY = "*";  // present, content not checked

// One row of the table. `build` makes the archive, then `prepare`, if set, fills the destination,
// and only then does the extraction run. `expected` is compared after a failure too, so a row also
// fixes what a stopped extraction leaves behind.
struct ExtractCase {
  std::string name;
  std::function<void(const ExtractionSite&)> build;
  std::function<void(const fs::path& dest)> prepare;  // what the destination holds before
  std::string error;                                  // empty: success
  TreeSnapshot expected;                              // the destination afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const ExtractCase& c, std::ostream* out) { *out << c.name; }

// Writes an archive with the test writer.
std::function<void(const ExtractionSite&)> zip_of(
    const std::function<void(ZipWriter&, const ExtractionSite&)>& add) {
  // `add` is captured by copy: the function returned here runs long after the lambda passed in by
  // the table is gone.
  return [add](const ExtractionSite& x) {
    ZipWriter writer(x.archive());
    add(writer, x);
    writer.finish();
  };
}

std::vector<ExtractCase> extract_cases() {
  return {
      {"DirectoryAndFile",
       zip_of([](ZipWriter& w, auto&) { w.add_directory("a/").add(zip_entry("a/b.txt"), "b"); }),
       {},
       "",
       {{"a", DIR}, {"a/b.txt", file("b")}}},
      {"MissingParentsCreated",
       zip_of([](ZipWriter& w, auto&) { w.add(zip_entry("a/b/c.txt"), "c"); }),
       {},
       "",
       {{"a", DIR}, {"a/b", DIR}, {"a/b/c.txt", file("c")}}},
      {"UnsafeNamesSkipped",
       zip_of([](ZipWriter& w, const ExtractionSite& x) {
         // Names that are absolute or climb out of the destination are passed over without an
         // error, and the entries after them are still extracted. "a/../../y" goes down one level
         // and up two, so it ends one above the destination.
         w.add(zip_entry("../evil.txt"), "1")
             .add(zip_entry((x.work() / "absolute.txt").string()), "2")
             .add(zip_entry("a/../../y"), "3")
             .add(zip_entry("../../../z/"), "")
             .add(zip_entry("ok.txt"), "ok");
       }),
       {},
       "",
       {{"ok.txt", file("ok")}}},
      // libzip turns NUL bytes in names into spaces while reading the directory, so such a
      // name never reaches the safe-name check.
      {"NulInANameReadAsASpace",
       zip_of([](ZipWriter& w, auto&) { w.add(zip_entry(std::string("nul\0.txt", 8)), "n"); }),
       {},
       "",
       {{"nul .txt", file("n")}}},
      {"DotDotInsideWritesBesideAndCreatesTheDirectory",
       zip_of([](ZipWriter& w, auto&) {
         // "a/../b.txt" lands beside `a`, yet `a` itself is created on the way. The "." parts of
         // the second name simply drop out.
         w.add(zip_entry("a/../b.txt"), "b").add(zip_entry("./c/./d.txt"), "d");
       }),
       {},
       "",
       {{"a", DIR}, {"b.txt", file("b")}, {"c", DIR}, {"c/d.txt", file("d")}}},
      {"ExistingFileOverwrittenOthersKept",
       zip_of([](ZipWriter& w, auto&) { w.add(zip_entry("x.txt"), "new"); }),
       [](const fs::path& dest) {
         // The old content is the longer one, so a file rewritten without being cut short would
         // show a leftover tail.
         write_file(dest / "x.txt", "old content, longer than the new");
         write_file(dest / "keep.txt", "keep");
       },
       "",
       {{"x.txt", file("new")}, {"keep.txt", file("keep")}}},
      {"SymlinkReplacesExistingFile",
       zip_of([](ZipWriter& w, auto&) {
         // A plain file gives way to a link of the same name. A directory does not, as
         // DirectoryInTheWayOfALink shows.
         w.add(zip_entry("Versions/A/lib.so"), "lib").add_symlink("Versions/Current", "A");
       }),
       [](const fs::path& dest) { write_file(dest / "Versions" / "Current", "a file"); },
       "",
       {{"Versions", DIR},
        {"Versions/A", DIR},
        {"Versions/A/lib.so", file("lib")},
        {"Versions/Current", link("A")}}},
      {"FileAtALinkWritesWhereItLeads",
       zip_of([](ZipWriter& w, auto&) {
         // By the third entry `a.txt` is a link to `b.txt`, so "new" goes into `b.txt` and the
         // link stays a link.
         w.add(zip_entry("b.txt"), "old")
             .add_symlink("a.txt", "b.txt")
             .add(zip_entry("a.txt"), "new");
       }),
       {},
       "",
       {{"a.txt", link("b.txt")}, {"b.txt", file("new")}}},
      {"FileThroughALinkInsideLandsInItsTarget",
       zip_of([](ZipWriter& w, auto&) {
         // The link is followed here because its target lies inside the destination.
         w.add_directory("A/").add_symlink("Current", "A").add(zip_entry("Current/f.txt"), "f");
       }),
       {},
       "",
       {{"A", DIR}, {"A/f.txt", file("f")}, {"Current", link("A")}}},
      // The same folder name, asked for twice in a row, leads where the link leads by then.
      {"FilesFollowALinkReplacedBetweenThem",
       zip_of([](ZipWriter& w, auto&) {
         // `f.txt` goes to `A` and `g.txt` to `B`. A folder looked up once for "Current" and
         // remembered past the second link entry would put both into `A`.
         w.add_directory("A/")
             .add_directory("B/")
             .add_symlink("Current", "A")
             .add(zip_entry("Current/f.txt"), "f")
             .add_symlink("Current", "B")
             .add(zip_entry("Current/g.txt"), "g");
       }),
       {},
       "",
       {{"A", DIR},
        {"A/f.txt", file("f")},
        {"B", DIR},
        {"B/g.txt", file("g")},
        {"Current", link("B")}}},
      {"LinksLeavingTheDestinationNotCreated",
       zip_of([](ZipWriter& w, const ExtractionSite& x) {
         // Absolute targets are refused, and so is "../../x" from within `sub`, which ends one
         // level above the destination. "../passwd-less" from `sub` stays inside, and the link is
         // made although nothing exists at its target. None of the refusals counts as an error.
         w.add_symlink("passwd", "/etc/passwd")
             .add_symlink("sub/up", "../../x")
             .add_symlink("abs", (x.work() / "a").string())
             .add_symlink("sub/ok", "../passwd-less");
       }),
       {},
       "",
       {{"sub", DIR}, {"sub/ok", link("../passwd-less")}}},
      // a/l points at the destination itself, so "a/l/m -> .." would point above it.
      {"LinkThroughALinkJudgedFromWhereItReallyIs",
       zip_of([](ZipWriter& w, auto&) {
         // The real folder of "a/l/m" is the destination, so ".." from there is its parent, though
         // by its written path it would only be `a`. With that link refused, "m/evil.txt" finds no
         // `m` and gets an ordinary directory.
         w.add_symlink("a/l", "..").add_symlink("a/l/m", "..").add(zip_entry("m/evil.txt"), "e");
       }),
       {},
       "",
       {{"a", DIR}, {"a/l", link("..")}, {"m", DIR}, {"m/evil.txt", file("e")}}},
      // "x/.." would be the destination's parent once x points at ".".
      {"DotDotAfterANameInALinkTargetRefused",
       zip_of([](ZipWriter& w, auto&) {
         // Read as plain text "x/.." is the destination itself, but the system follows `x` first
         // and then goes up from there. As `y` is not made a link, the last entry creates it as a
         // directory.
         w.add_symlink("x", ".").add_symlink("y", "x/..").add(zip_entry("y/evil.txt"), "e");
       }),
       {},
       "",
       {{"x", link(".")}, {"y", DIR}, {"y/evil.txt", file("e")}}},
      {"NoWritingThroughAnExistingLinkThatLeaves",
       zip_of([](ZipWriter& w, auto&) {
         // The first two entries would go through links that were there before the extraction.
         // They are skipped, not reported as errors, and `ok.txt` after them is still written.
         w.add(zip_entry("out/f.txt"), "f")
             .add(zip_entry("out2/g/"), "")
             .add(zip_entry("ok.txt"), "ok");
       }),
       [](const fs::path& dest) {
         fs::create_directories(dest);
         // The target is an absolute path that differs from run to run, hence ANY in the expected
         // tree. The link below is relative and can be compared as it stands.
         fs::create_directory_symlink(dest.parent_path(), dest / "out");
         fs::create_directory_symlink("..", dest / "out2");
       },
       "",
       {{"out", ANY}, {"out2", link("..")}, {"ok.txt", file("ok")}}},
      {"BadCrcStopsAndKeepsEarlierEntries",
       zip_of([](ZipWriter& w, auto&) {
         // The recorded checksum cannot match, and that is known only once the data has been
         // decoded. `bad.txt` therefore remains with content that is left open, `first.txt` stays
         // whole, and `last.txt` must not appear.
         ZipEntryOptions bad = zip_entry("bad.txt");
         bad.recorded_crc = 0x12345678;
         w.add(zip_entry("first.txt"), "first").add(bad, "bad").add(zip_entry("last.txt"), "last");
       }),
       {},
       "Failed to extract file: CRC-32 mismatch",
       {{"first.txt", file("first")}, {"bad.txt", ANY}}},
      {"StoredBadCrcStops",
       zip_of([](ZipWriter& w, auto&) {
         // The same damage in a stored entry is reported in other words than in the row above, so
         // both texts are fixed.
         ZipEntryOptions bad = zip_entry("bad.txt", ZipCompression::Stored);
         bad.recorded_crc = 1;
         w.add(bad, "bad").add(zip_entry("last.txt"), "last");
       }),
       {},
       "Failed to extract file: CRC error",
       {{"bad.txt", ANY}}},
      {"EncryptedEntry",
       [](const ExtractionSite& x) {
         // The source folder is needed only while packing and goes away with this scope; the
         // archive lies in the site.
         TempDir source;
         write_file(source / "secret.txt", "secret");
         seven_zip(x.archive(), source.path(), {"-pPassword"});
       },
       {},
       "Zip entry error: encrypted entries are not supported",
       {}},
      {"UnsupportedMethod",
       [](const ExtractionSite& x) {
         TempDir source;
         write_file(source / "text.txt", "some text some text");
         seven_zip(x.archive(), source.path(), {"-mm=PPMd"});
       },
       {},
       "Zip entry error: Compression method not supported",
       {}},
      {"NotAZipArchive",
       [](const ExtractionSite& x) { write_file(x.archive(), "just text, no archive"); },
       {},
       "Invalid zip archive: Not a zip archive",
       {}},
      {"MissingArchive",
       [](const ExtractionSite&) {},
       {},
       "Failed to open zip: No such file or directory",
       {}},
      {"DirectoryInTheWayOfAFile",
       zip_of([](ZipWriter& w, auto&) { w.add(zip_entry("x.txt"), "x"); }),
       [](const fs::path& dest) { fs::create_directories(dest / "x.txt"); },
       "Failed to create file: Is a directory",
       {{"x.txt", DIR}}},
      {"FileInTheWayOfAParent",
       zip_of([](ZipWriter& w, auto&) { w.add(zip_entry("p/q.txt"), "q"); }),
       [](const fs::path& dest) { write_file(dest / "p", "p"); },
       "Failed to create parent dir: Not a directory",
       {{"p", file("p")}}},
      {"FileInTheWayOfADirectory",
       zip_of([](ZipWriter& w, auto&) { w.add_directory("d/"); }),
       [](const fs::path& dest) { write_file(dest / "d", "d"); },
       "Failed to create dir: Not a directory",
       {{"d", file("d")}}},
      {"DirectoryInTheWayOfALink",
       zip_of([](ZipWriter& w, auto&) { w.add_symlink("l", "target"); }),
       [](const fs::path& dest) { write_file(dest / "l" / "inside.txt", "i"); },
       "Failed to create symlink: File exists",
       {{"l", DIR}, {"l/inside.txt", file("i")}}},
      {"LinkTargetNotUtf8",
       zip_of([](ZipWriter& w, auto&) { w.add_symlink("l", "caf\xe9"); }),
       {},
       "Failed to read symlink target: link target is not valid UTF-8",
       {}},
      {"NameOfTheDestinationItself",
       zip_of([](ZipWriter& w, auto&) { w.add(zip_entry("a/.."), "x"); }),
       {},
       "Failed to create file: Is a directory",
       {{"a", DIR}}},
  };
}

class ExtractZip : public ::testing::TestWithParam<ExtractCase> {};

// Runs one row and makes four checks: the outcome, that nothing was written outside the
// destination, that the reported paths agree with the tree, and the tree itself.
TEST_P(ExtractZip, Case) {
  const ExtractCase& c = GetParam();
  const ExtractionSite x;
  c.build(x);
  if (c.prepare) c.prepare(x.dest());
  // Taken after `prepare` and before the extraction, so that files already there do not count as
  // changed below.
  const TreeSnapshot before = x.dest_snapshot();
  std::map<std::string, Placed> placed;  // what was placed last at each path
  const Status status = extract_zip(x.archive(), x.dest(), [&](std::string_view path, Placed what) {
    // A later report replaces an earlier one for the same path, because an archive may place a
    // path twice, as with "Current" in FilesFollowALinkReplacedBetweenThem.
    placed.insert_or_assign(std::string(path), what);
  });
  if (c.error.empty()) {
    EXPECT_TRUE(status) << status.error();
  } else {
    EXPECT_EQ(status ? "success" : status.error(), c.error);
  }
  EXPECT_EQ(x.written_outside(), std::vector<std::string>{});
  const TreeSnapshot actual = x.dest_snapshot();
  // What the extraction says it placed is where it is, so that digests taken from its word
  // stand for the tree; and on success, every file it changed was said.
  for (const auto& [path, what] : placed) {
    // The kind must match too. In FileAtALinkWritesWhereItLeads the last entry is named `a.txt`
    // but changes `b.txt`; reporting `a.txt` as a file would fail here, since the tree holds a
    // link at that path.
    const std::string kind = what == Placed::File ? "file:" : "link:";
    EXPECT_TRUE(actual.contains(path) && actual.at(path).starts_with(kind)) << path;
  }
  for (const auto& [path, value] : actual) {
    const bool changed = !before.contains(path) || before.at(path) != value;
    // Only a successful run has to have reported every changed file: after a failure the file
    // being written may be left behind unreported. Directories and links are not asked for here.
    if (status && changed && value.starts_with("file:")) {
      EXPECT_TRUE(placed.contains(path)) << path;
    }
  }
  // A copy, because the parameter is const and the ANY entries are filled in below.
  TreeSnapshot expected = c.expected;
  for (auto& [path, value] : expected) {
    // ANY takes over whatever the tree holds, so it matches any kind and content. If the path is
    // missing, "*" stays and the comparison fails, so the path itself is still required.
    if (value == ANY && actual.contains(path)) value = actual.at(path);
  }
  EXPECT_EQ(actual, expected) << testing::snapshot_differences(expected, actual);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractZip, ::testing::ValuesIn(extract_cases()),
                         [](const auto& p) { return p.param.name; });

TEST(ExtractZipNames, Utf8WhenFlaggedOrGivenByAUnicodePathFieldElseCodePage437) {
  struct Case {
    std::string stored;
    bool utf8_flag;
    std::optional<std::string> unicode_path;
    std::string expected;
  };
  // In the second row the three bytes e2 94 80 would be one character as UTF-8. Without the flag
  // each byte is a character of code page 437, giving Γ, ö and Ç, which take six bytes in the
  // expected UTF-8 name. The fourth row shows that the Unicode path field replaces the stored name
  // altogether.
  const std::vector<Case> cases = {
      {"caf\x82.txt", false, std::nullopt, "caf\xc3\xa9.txt"},  // CP437 0x82: é
      {"\xe2\x94\x80.txt", false, std::nullopt,
       "\xce\x93\xc3\xb6\xc3\x87.txt"},  // unflagged UTF-8 is CP437
      {"na\xc3\xafve.txt", true, std::nullopt, "na\xc3\xafve.txt"},
      {"old.txt", false, "\xd0\xbd\xd0\xbe\xd0\xb2.txt", "\xd0\xbd\xd0\xbe\xd0\xb2.txt"},
      {"plain.txt", false, std::nullopt, "plain.txt"},
      {"del\x7f\x82.txt", false, std::nullopt,
       "del\x7f\xc3\xa9.txt"},  // the lower half stays ASCII
  };
  const ExtractionSite x;
  ZipWriter writer(x.archive());
  TreeSnapshot expected;
  for (const Case& c : cases) {
    ZipEntryOptions options = zip_entry(c.stored);
    options.utf8_flag = c.utf8_flag;
    options.unicode_path = c.unicode_path;
    // The content is the expected name, so two entries whose names were swapped would be noticed.
    // All rows share one archive, which is why their expected names must differ.
    writer.add(options, c.expected);
    expected[c.expected] = file(c.expected);
  }
  writer.finish();
  ASSERT_TRUE(extract_zip(x.archive(), x.dest()));
  const TreeSnapshot actual = x.dest_snapshot();
  EXPECT_EQ(actual, expected) << testing::snapshot_differences(expected, actual);
}

TEST(ExtractZipModes, UnixModesAndMsDosAttributesApplyToFilesOnly) {
  // Fixes the mask, as some of the expected modes depend on it: a new file gets 0666 less 022,
  // which is 0644, and a new directory 0777 less 022, which is 0755.
  umask(022);
  struct Case {
    std::string name;
    std::uint8_t made_by;
    std::uint32_t attributes;
    fs::perms expected;
  };
  using P = fs::perms;
  // A Unix mode sits in the upper 16 bits of the attributes. When these are zero, as in "no-mode"
  // and "dos-bits-only", the file keeps the mode it was created with. For MS-DOS the lowest bit
  // means read-only: 0x20 gives 0664, which the mask does not reduce, and 0x21 gives 0444. Both
  // directories end up with 0755 whatever was recorded for them.
  const std::vector<Case> cases = {
      {"exec", testing::ZIP_MADE_BY_UNIX, unix_attributes(0100755), P(0755)},
      {"private", testing::ZIP_MADE_BY_UNIX, unix_attributes(0100600), P(0600)},
      {"setuid", testing::ZIP_MADE_BY_UNIX, unix_attributes(0104755), P(04755)},
      {"no-mode", testing::ZIP_MADE_BY_UNIX, 0, P(0644)},
      {"dos-bits-only", testing::ZIP_MADE_BY_UNIX, 0x20, P(0644)},
      {"dos", testing::ZIP_MADE_BY_MS_DOS, 0x20, P(0664)},
      {"dos-read-only", testing::ZIP_MADE_BY_MS_DOS, 0x21, P(0444)},
      {"other-system", 11, 0x20, P(0644)},
      {"dir/", testing::ZIP_MADE_BY_UNIX, unix_attributes(040700), P(0755)},
      {"dos-dir/", testing::ZIP_MADE_BY_MS_DOS, 0x11, P(0755)},
  };
  const ExtractionSite x;
  ZipWriter writer(x.archive());
  for (const Case& c : cases) {
    ZipEntryOptions options = zip_entry(c.name);
    options.made_by = c.made_by;
    options.external_attributes = c.attributes;
    // A name ending in a slash is a directory entry and carries no content.
    writer.add(options, c.name.ends_with('/') ? "" : "content");
  }
  writer.finish();
  ASSERT_TRUE(extract_zip(x.archive(), x.dest()));
  for (const Case& c : cases) {
    EXPECT_EQ(fs::status(x.dest() / c.name).permissions(), c.expected) << c.name;
  }
}

// Every method, in a file of several megabytes followed by a small one, round trips.
struct MethodCase {
  std::string name;
  // Must put `big.bin` and `small.txt` from the source folder into the archive; the test reads
  // back exactly these two.
  std::function<void(const fs::path& archive, const fs::path& source)> pack;
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.name; }

// Packs with the test writer. `zip64` is set on each entry by request, since files of this size
// would not need it.
MethodCase written(std::string name, ZipCompression compression, bool zip64) {
  return {std::move(name), [compression, zip64](const fs::path& archive, const fs::path& source) {
            ZipWriter writer(archive);
            for (const char* file_name : {"big.bin", "small.txt"}) {
              ZipEntryOptions options = zip_entry(file_name, compression);
              options.zip64 = zip64;
              writer.add(options, read_file(source / file_name));
            }
            writer.finish();
          }};
}

// Packs with 7-Zip. `method` is handed over as a switch, so "LZMA:eos" becomes "-mm=LZMA:eos".
MethodCase packed(std::string name, const std::string& method) {
  return {std::move(name), [method](const fs::path& archive, const fs::path& source) {
            seven_zip(archive, source, {"-mm=" + method});
          }};
}

class ExtractZipMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ExtractZipMethods, RoundTripSeveralMegabytes) {
  const ExtractionSite x;
  const TempDir source;
  const std::string big = testing::sample_content(6'000'000, 7);
  write_file(source / "big.bin", big);
  write_file(source / "small.txt", "after the big one");
  GetParam().pack(x.archive(), source.path());
  const Status status = extract_zip(x.archive(), x.dest());
  // Stops here on failure, with the error text, because the reads below would have nothing useful
  // to say.
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(read_file(x.dest() / "small.txt"), "after the big one");
  // Compared inside EXPECT_TRUE to keep six megabytes of content out of a failure message.
  EXPECT_TRUE(read_file(x.dest() / "big.bin") == big);
}

// Deflate and BZip2 appear from both writers, so the reader is not tested only against archives
// made by our own code.
INSTANTIATE_TEST_SUITE_P(
    Methods, ExtractZipMethods,
    ::testing::Values(written("Stored", ZipCompression::Stored, false),
                      written("Deflate", ZipCompression::Deflate, false),
                      written("Zstandard", ZipCompression::Zstandard, false),
                      written("Bzip2Written", ZipCompression::Bzip2, false),
                      written("StoredZip64", ZipCompression::Stored, true),
                      written("DeflateZip64", ZipCompression::Deflate, true),
                      written("ZstandardZip64", ZipCompression::Zstandard, true),
                      packed("SevenZipDeflate", "Deflate"), packed("Deflate64", "Deflate64"),
                      packed("Bzip2", "BZip2"), packed("Lzma", "LZMA"),
                      packed("LzmaWithEndMarker", "LZMA:eos"), packed("Xz", "XZ")),
    [](const auto& p) { return p.param.name; });

// Files are written while the next entry is decoded; a write that fails must still end the
// extraction with that file, and nothing after it may reach the disk. The system refuses to
// grow a file past RLIMIT_FSIZE (EFBIG, with SIGXFSZ ignored): a write failure on demand.
TEST(ExtractZipWriteFailure, EndsWithTheFileThatCouldNotBeWritten) {
  // By default this signal ends the process; ignored, the write returns an error that the
  // extraction can report.
  std::signal(SIGXFSZ, SIG_IGN);
  // When the big file is the last entry, no later entry is left to run into the failed write, so
  // the end of the run itself has to pick up the error.
  for (const bool big_last : {false, true}) {
    const ExtractionSite x;
    ZipWriter writer(x.archive());
    writer.add(zip_entry("small.txt"), "small");
    writer.add(zip_entry("big.bin"), std::string(std::size_t{3} << 20, 'b'));
    if (!big_last) writer.add(zip_entry("after/x.txt"), "x").add_directory("later/");
    writer.finish();

    rlimit unlimited{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    rlimit limited = unlimited;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without special rights.
    limited.rlim_cur = std::size_t{1} << 20;
    setrlimit(RLIMIT_FSIZE, &limited);
    const Status status = extract_zip(x.archive(), x.dest());
    // Put back before anything is checked, because the limit holds for every file this process
    // writes.
    setrlimit(RLIMIT_FSIZE, &unlimited);

    EXPECT_EQ(status ? "success" : status.error(), "Failed to extract file: File too large");
    TreeSnapshot actual = x.dest_snapshot();
    // The file is cut exactly at the limit: 5 characters of prefix and 1048576 bytes. If it were
    // missing, operator[] would add an empty string and the sizes would differ.
    EXPECT_EQ(actual["big.bin"].size(), std::strlen("file:") + (std::size_t{1} << 20));
    // With the cut file out of the way the rest can be compared exactly, so a stray `after` or
    // `later` folder would show.
    actual.erase("big.bin");
    EXPECT_EQ(actual, (TreeSnapshot{{"small.txt", file("small")}})) << "big last: " << big_last;
  }
}

// Entries are decoded ahead of the one being written, into a few buffers smaller than these
// files: each must still land whole in its own file, and an entry that fails ends the
// extraction with nothing after it written, however far ahead it was decoded.
TEST(ExtractZipDecodedAhead, LargeEntriesLandWholeAndAFailureStillEndsTheRun) {
  const ExtractionSite x;
  ZipWriter writer(x.archive());
  std::vector<std::string> contents;
  for (unsigned i = 0; i < 4; ++i) {
    // Each file has its own size and content, so a buffer that went to the wrong file or in the
    // wrong order would show.
    contents.push_back(testing::sample_content(std::size_t{5'000'000} + i, i));
    writer.add(zip_entry(fmt::format("big{}.bin", i)), contents.back());
    writer.add(zip_entry(fmt::format("d{}/small.txt", i)), std::to_string(i));
  }
  ZipEntryOptions bad = zip_entry("bad.txt");
  bad.recorded_crc = 0x12345678;
  // A large file, a small file and a directory follow the bad entry, so each kind of later entry
  // could betray itself by appearing.
  writer.add(bad, "bad").add(zip_entry("big-after.bin"), contents.front());
  writer.add(zip_entry("after.txt"), "after").add_directory("later/");
  writer.finish();

  const Status status = extract_zip(x.archive(), x.dest());
  EXPECT_EQ(status ? "success" : status.error(), "Failed to extract file: CRC-32 mismatch");
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_TRUE(read_file(x.dest() / fmt::format("big{}.bin", i)) == contents[i]) << i;
    // The run failed, but everything before the bad entry must still be complete.
    EXPECT_EQ(read_file(x.dest() / fmt::format("d{}/small.txt", i)), std::to_string(i));
  }
  // The failing file itself stays on disk; only what comes after it must be absent.
  EXPECT_TRUE(fs::exists(x.dest() / "bad.txt"));
  for (const char* later : {"big-after.bin", "after.txt", "later"}) {
    EXPECT_FALSE(fs::exists(x.dest() / later)) << later;
  }
}

// Both outcomes of the extraction must come back unaltered: the error for a missing archive is the
// same text as in the MissingArchive row above.
TEST(ExtractArchive, RunsOnTheBlockingPoolAndReturnsItsResult) {
  const ExtractionSite x;
  ZipWriter(x.archive()).add(zip_entry("f.txt"), "f").finish();
  const Status done = extract_archive(x.archive(), x.dest());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(x.dest() / "f.txt"), "f");

  const Status failed = extract_archive(x.work() / "missing.zip", x.dest());
  EXPECT_EQ(failed ? "success" : failed.error(), "Failed to open zip: No such file or directory");
}

}  // namespace
}  // namespace launcher::downloader

namespace launcher::downloader {
namespace {

// Root ignores permission bits, so the extraction runs as an ordinary user in a child process.
TEST(ExtractZipDeathTest, ReplacesAReadOnlyFileLeftByAnEarlierExtraction) {
  const ExtractionSite x;
  ZipWriter writer(x.archive());
  ZipEntryOptions read_only = zip_entry("init.lua");
  read_only.external_attributes = unix_attributes(0100444);
  writer.add(read_only, "-- version 2\n");
  writer.finish();
  // Written first and made read-only afterwards, as the write itself needs permission.
  write_file(x.dest() / "init.lua", "-- version 1\n");
  std::filesystem::permissions(x.dest() / "init.lua", std::filesystem::perms(0444));

  // The block runs in a child process, so giving up root does not touch the other tests. Its exit
  // code tells what went wrong: 1 the extraction failed, 2 the content is not the new one, 3 the
  // change of user failed. std::_Exit skips destructors, so the child does not remove the folder
  // that the parent still checks.
  EXPECT_EXIT(
      {
        if (geteuid() == 0) {
          constexpr uid_t NOBODY = 65534;
          const auto site = x.archive().parent_path();
          for (const auto& entry : std::filesystem::recursive_directory_iterator(site)) {
            // The new user must own the folders as well as the files, since replacing a file needs
            // write permission on its folder. lchown changes a link itself and not its target.
            if (lchown(entry.path().c_str(), NOBODY, NOBODY) != 0) std::_Exit(3);
          }
          if (chown(site.c_str(), NOBODY, NOBODY) != 0) std::_Exit(3);
          // The group goes first: once the user is no longer root, the group can no longer be
          // changed.
          if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) std::_Exit(3);
        }
        const Status status = extract_zip(x.archive(), x.dest());
        if (!status) {
          std::fprintf(stderr, "%s\n", status.error().c_str());
          std::_Exit(1);
        }
        std::_Exit(read_file(x.dest() / "init.lua") == "-- version 2\n" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  // Checked in the parent, on the tree the child left: the new file has the read-only mode
  // recorded in the archive.
  EXPECT_EQ(std::filesystem::status(x.dest() / "init.lua").permissions(),
            std::filesystem::perms(0444));
}

}  // namespace
}  // namespace launcher::downloader
