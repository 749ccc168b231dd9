#include "downloader/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "downloader/manifest/parse_manifest.hpp"

namespace launcher::downloader {
namespace {

constexpr std::string_view HASH_A = "0cc175b9c0f1b6a831c399e269772661";
constexpr std::string_view ARCHIVE = R"("archive":{"name":"client.zip","size":10,"hash":"ab"})";

struct Accepted {
  std::string name;
  std::string document;
  Manifest expected;
};

std::vector<Accepted> accepted_documents() {
  const ArchiveEntry archive{"client.zip", 10, "ab"};
  return {
      {"EmptyFiles",
       std::string(R"({"version":1,"files":{},)") + std::string(ARCHIVE) + "}",
       {1, {}, archive}},
      {"ExtraKeysAtEveryLevelAreIgnored",
       R"({"notes":"x","version":2,"files":{"a.txt":{"size":1,"hash":"h","mtime":5}},)"
       R"("archive":{"name":"client.zip","size":10,"hash":"ab","format":"zip"},"notes":[1,{"size":2,"size":3}]})",
       {2, {{"a.txt", {1, "h"}}}, archive}},
      {"VersionBounds",
       std::string(R"({"version":4294967295,"files":{},)") + std::string(ARCHIVE) + "}",
       {4294967295U, {}, archive}},
      {"VersionZero",
       std::string(R"({"version":0,"files":{},)") + std::string(ARCHIVE) + "}",
       {0, {}, archive}},
      {"LargestSize",
       R"({"version":1,"files":{"big":{"size":18446744073709551615,"hash":"h"}},)" +
           std::string(ARCHIVE) + "}",
       {1, {{"big", {18446744073709551615ULL, "h"}}}, archive}},
      {"APathTwiceKeepsTheLaterEntry",
       R"({"version":1,"files":{"a":{"size":1,"hash":"old"},"b":{"size":2,"hash":"b"},"a":{"size":3,"hash":"new"}},)" +
           std::string(ARCHIVE) + "}",
       {1, {{"a", {3, "new"}}, {"b", {2, "b"}}}, archive}},
      {"HashesAreKeptAsWrittenAndHdmapEntriesStay",
       R"({"version":1,"files":{"data/hdmap/x":{"size":1,"hash":"0CC175B9"}},)" +
           std::string(ARCHIVE) + "}",
       {1, {{"data/hdmap/x", {1, "0CC175B9"}}}, archive}},
      {"KeysInAnyOrder",
       R"({"archive":{"hash":"ab","size":10,"name":"client.zip"},"files":{"a":{"hash":"h","size":0}},"version":7})",
       {7, {{"a", {0, "h"}}}, archive}},
      {"ArchiveIndexIsRead",
       std::string(R"({"version":1,"files":{},)") + std::string(ARCHIVE) +
           R"(,"archive_index":{"offset":4,"size":6,"hash":"cd"}})",
       {1, {}, archive, ArchiveIndex{4, 6, "cd"}}},
      // The key only opens a faster way to the same files: one that cannot be used is left
      // out, and the document stays valid.
      {"ArchiveIndexNotEndingWithTheArchiveIsUnused",
       std::string(R"({"version":1,"files":{},)") + std::string(ARCHIVE) +
           R"(,"archive_index":{"offset":4,"size":5,"hash":"cd"}})",
       {1, {}, archive}},
      {"ArchiveIndexPastTheArchiveIsUnused",
       std::string(R"({"version":1,"files":{},)") + std::string(ARCHIVE) +
           R"(,"archive_index":{"offset":11,"size":18446744073709551615,"hash":"cd"}})",
       {1, {}, archive}},
      {"MalformedArchiveIndexIsUnused",
       std::string(R"({"version":1,"files":{},)") + std::string(ARCHIVE) +
           R"(,"archive_index":{"offset":"4","size":6,"hash":"cd"}})",
       {1, {}, archive}},
      {"ArchiveIndexThatIsNoObjectIsUnused",
       std::string(R"({"version":1,"files":{},)") + std::string(ARCHIVE) +
           R"(,"archive_index":[4,6]})",
       {1, {}, archive}},
  };
}

class AcceptedManifest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedManifest, Parses) {
  const auto parsed = parse_manifest(GetParam().document);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, AcceptedManifest, ::testing::ValuesIn(accepted_documents()),
                         [](const auto& p) { return p.param.name; });

struct Rejected {
  std::string name;
  std::string document;
  std::string in_error;  // a part of the description that names the problem
};

std::string with_version(std::string_view version) {
  return std::string(R"({"version":)") + std::string(version) + R"(,"files":{},)" +
         std::string(ARCHIVE) + "}";
}

std::string with_entry(std::string_view entry) {
  return std::string(R"({"version":1,"files":{"a.txt":)") + std::string(entry) + "}," +
         std::string(ARCHIVE) + "}";
}

std::string with_archive(std::string_view archive) {
  return std::string(R"({"version":1,"files":{},"archive":)") + std::string(archive) + "}";
}

std::vector<Rejected> rejected_documents() {
  return {
      {"NoArchive", R"({"version":1,"files":{"a":{"size":1,"hash":"h"}}})", "\"archive\""},
      {"NoFiles", std::string(R"({"version":1,)") + std::string(ARCHIVE) + "}", "\"files\""},
      {"NoVersion", std::string(R"({"files":{},)") + std::string(ARCHIVE) + "}", "\"version\""},
      {"EntryWithoutHash", with_entry(R"({"size":1})"), "\"hash\""},
      {"EntryWithoutSize", with_entry(R"({"hash":"h"})"), "\"size\""},
      {"ArchiveWithoutName", with_archive(R"({"size":1,"hash":"h"})"), "\"name\""},
      {"VersionTwice", R"({"version":1,"version":1,"files":{},)" + std::string(ARCHIVE) + "}",
       "duplicate"},
      {"FilesTwice", R"({"version":1,"files":{},"files":{},)" + std::string(ARCHIVE) + "}",
       "duplicate"},
      {"SizeTwiceInAnEntry", with_entry(R"({"size":1,"hash":"h","size":1})"), "duplicate"},
      {"HashTwiceInTheArchive", with_archive(R"({"name":"c","size":1,"hash":"h","hash":"h"})"),
       "duplicate"},
      {"VersionAboveU32", with_version("4294967296"), "\"version\""},
      {"NegativeVersion", with_version("-1"), "\"version\""},
      {"FractionalVersion", with_version("1.0"), "\"version\""},
      {"ExponentVersion", with_version("1e3"), "\"version\""},
      {"StringVersion", with_version(R"("1")"), "\"version\""},
      {"FractionalSize", with_entry(R"({"size":1.5,"hash":"h"})"), "\"size\""},
      {"NegativeSize", with_entry(R"({"size":-3,"hash":"h"})"), "\"size\""},
      {"SizeAboveU64", with_entry(R"({"size":18446744073709551616,"hash":"h"})"), "\"size\""},
      {"NumericHash", with_entry(R"({"size":1,"hash":5})"), "\"hash\""},
      {"NullArchiveName", with_archive(R"({"name":null,"size":1,"hash":"h"})"), "\"name\""},
      {"FilesAsArray", std::string(R"({"version":1,"files":[],)") + std::string(ARCHIVE) + "}",
       "\"files\""},
      {"EntryAsNumber", with_entry("5"), "a.txt"},
      {"ArchiveAsString", with_archive(R"("client.zip")"), "archive"},
      {"RootArray", "[]", "manifest"},
      {"NotJson", "{\"version\":", "parse error"},
      {"TrailingText", with_version("1") + " x", "parse error"},
      {"Empty", "", "parse error"},
  };
}

class RejectedManifest : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedManifest, FailsWithADescription) {
  const auto parsed = parse_manifest(GetParam().document);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find(GetParam().in_error), std::string::npos) << parsed.error();
  EXPECT_FALSE(parsed.error().starts_with("[json.exception")) << parsed.error();
}

INSTANTIATE_TEST_SUITE_P(Documents, RejectedManifest, ::testing::ValuesIn(rejected_documents()),
                         [](const auto& p) { return p.param.name; });

TEST(ManifestFromJson, AppliesTheValueRulesToAnAlreadyParsedDocument) {
  Json document = {{"version", 3},
                   {"files", {{"a", {{"size", 1}, {"hash", HASH_A}}}}},
                   {"archive", {{"name", "c.zip"}, {"size", 5}, {"hash", "h"}}}};
  const auto read = manifest_from_json(document);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->files.at("a").size, 1U);

  document["files"]["a"]["size"] = -1;
  EXPECT_FALSE(manifest_from_json(document));
  document.erase("files");
  const auto missing = manifest_from_json(document);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "manifest: missing key \"files\"");
}

TEST(ManifestJson, WritesRecordsInDeclarationOrderAndPathsInByteOrder) {
  const Manifest manifest{
      9, {{"b", {2, "hb"}}, {"B", {1, "hB"}}, {"a", {0, "ha"}}}, {"c.zip", 7, "hc"}};
  EXPECT_EQ(Json(manifest).dump(),
            R"({"version":9,"files":{"B":{"size":1,"hash":"hB"},"a":{"size":0,"hash":"ha"},)"
            R"("b":{"size":2,"hash":"hb"}},"archive":{"name":"c.zip","size":7,"hash":"hc"}})");
  const auto reread = parse_manifest(Json(manifest).dump());
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, manifest);
}

TEST(HdmapFilter, RemovesOnlyPathsUnderEitherPrefix) {
  struct Case {
    std::string_view path;
    bool hdmap;
  };
  const std::vector<Case> cases = {
      {"data/hdmap/x.bin", true},
      {"data/hdmap/sub/dir/y", true},
      {"Velm.app/Contents/Resources/data/hdmap/y", true},
      {"data/hdmap/", true},
      {"data/hdmapx/z", false},
      {"Data/hdmap/a", false},
      {"data/hdmap", false},
      {"data/hdmap.txt", false},
      {"xdata/hdmap/a", false},
      {"/data/hdmap/a", false},
      {"Velm.app/Contents/Resources/data/hdmapx", false},
      {"velm.app/Contents/Resources/data/hdmap/y", false},
  };
  FileMap files;
  for (const auto& c : cases) {
    EXPECT_EQ(is_hdmap_path(c.path), c.hdmap) << c.path;
    files.emplace(std::string(c.path), ManifestEntry{1, "h"});
  }
  remove_hdmap_entries(files);
  for (const auto& c : cases) EXPECT_EQ(files.contains(std::string(c.path)), !c.hdmap) << c.path;
}

}  // namespace
}  // namespace launcher::downloader
