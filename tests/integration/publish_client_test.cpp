// Publishing a client folder: what the launcher fetches, unpacks and scans must agree with it.
#include "publish/publish_client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "commands/download/http_client.hpp"
#include "downloader/digest/hash_file.hpp"
#include "downloader/fetch_manifest.hpp"
#include "downloader/scan.hpp"
#include "downloader/zip/extract_zip.hpp"
#include "publish/staged_folder.hpp"
#include "support/child_process.hpp"
#include "support/content_server.hpp"
#include "support/sample_client.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using publish::ZipMethod;
using testing::TempDir;
using testing::tree_snapshot;

std::uint32_t permissions(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

testing::TreeSnapshot without_hdmap(testing::TreeSnapshot snapshot) {
  std::erase_if(snapshot, [](const auto& item) { return item.first.starts_with("data/hdmap"); });
  return snapshot;
}

// Names and order of the archive's entries, as unzip lists them.
std::vector<std::string> archive_names(const fs::path& archive) {
  return testing::lines_of(testing::run_child({"/usr/bin/unzip", "-Z1", archive.string()}).out);
}

struct MethodCase {
  std::string name;
  ZipMethod method;
  // A standard tool that unpacks and checks every entry: unzip where it knows the method,
  // bsdtar for Zstandard, which unzip 6.0 lacks. The archive's path goes last.
  std::vector<std::string> check_with;
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> UNZIP_TEST = {"/usr/bin/unzip", "-tq"};
const std::vector<std::string> BSDTAR_TEST = {"/bin/sh", "-c", "bsdtar -xOf \"$0\" >/dev/null"};

class PublishClientMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(PublishClientMethods, TheServedManifestIsWhatTheLauncherFindsAfterUnpacking) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  const auto published =
      publish::publish_client(tmp / "src", tmp / "site/client", {7, GetParam().method});
  ASSERT_TRUE(published) << published.error();

  const testing::ContentServer server(tmp / "site");
  const auto client = commands::download::get_http_client();
  ASSERT_TRUE(client) << client.error();
  const auto fetched = downloader::fetch_manifest(*client, server.base_url() + "/client");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, *published);  // nothing for the HD map filter to take out
  EXPECT_EQ(fetched->version, 7u);
  EXPECT_EQ(fetched->archive.name, "client-7.zip");

  const fs::path archive = tmp / "site/client" / fetched->archive.name;
  EXPECT_EQ(fetched->archive.size, fs::file_size(archive));
  EXPECT_EQ(downloader::hash_file(archive).value_or(""), fetched->archive.hash);

  const Status unpacked = downloader::extract_zip(archive, tmp / "dest");
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(downloader::read_local_files(tmp / "dest"), fetched->files);
  const auto expected = without_hdmap(tree_snapshot(tmp / "src"));
  const auto actual = tree_snapshot(tmp / "dest");
  EXPECT_EQ(actual, expected) << testing::snapshot_differences(expected, actual);
  EXPECT_EQ(permissions(tmp / "dest/velm"), 0755u);
  EXPECT_EQ(permissions(tmp / "dest/data/read-only.txt"), 0444u);

  const auto names = archive_names(archive);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "logs/"), 1);
  auto check = GetParam().check_with;
  check.push_back(archive.string());
  const auto checked = testing::run_child(check);
  EXPECT_EQ(checked.exit_status, 0) << checked.err;
}

INSTANTIATE_TEST_SUITE_P(Methods, PublishClientMethods,
                         ::testing::Values(MethodCase{"Deflate", ZipMethod::Deflate, UNZIP_TEST},
                                           MethodCase{"Zstandard", ZipMethod::Zstandard,
                                                      BSDTAR_TEST},
                                           MethodCase{"Bzip2", ZipMethod::Bzip2, UNZIP_TEST},
                                           MethodCase{"Stored", ZipMethod::Stored, UNZIP_TEST}),
                         [](const auto& p) { return p.param.name; });

TEST(PublishClient, TheSameFolderGivesTheSameBytesWhateverItsListingOrderAndTimes) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "a");
  testing::write_sample_client(tmp / "b", testing::WriteOrder::Reversed);
  fs::last_write_time(tmp / "b/velm", fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::last_write_time(tmp / "b/data/things",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));

  ASSERT_TRUE(publish::publish_client(tmp / "a", tmp / "out-a", {}));
  const auto first = tree_snapshot(tmp / "out-a");
  ASSERT_TRUE(publish::publish_client(tmp / "a", tmp / "out-a", {}));  // again, over itself
  ASSERT_TRUE(publish::publish_client(tmp / "b", tmp / "out-b", {}));
  EXPECT_EQ(tree_snapshot(tmp / "out-a"), first);
  EXPECT_EQ(tree_snapshot(tmp / "out-b"), first);
  EXPECT_EQ(first.size(), 2u) << "manifest.json and the archive, nothing else";
}

TEST(PublishClient, ANewPublicationReplacesTheOldOneWhole) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "out", {1, ZipMethod::Deflate}));
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "out/", {2, ZipMethod::Deflate}));
  const auto published = tree_snapshot(tmp / "out");
  EXPECT_EQ(published.count("client-1.zip"), 0u);
  EXPECT_EQ(published.count("client-2.zip"), 1u);
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(tmp.path()))
    beside.push_back(item.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"out", "src"}));
}

TEST(StagedFolder, ARunThatStopsHalfWayLeavesTheOutputAsItWas) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "out", {}));
  const auto before = tree_snapshot(tmp.path());
  {
    auto staged = publish::StagedFolder::create(tmp / "src", tmp / "out", "manifest.json");
    ASSERT_TRUE(staged) << staged.error();
    testing::write_file(staged->path() / "manifest.json", "half");
  }  // never committed
  EXPECT_EQ(tree_snapshot(tmp.path()), before);
}

// Content the launcher would refuse, or an output folder that must not be replaced: the run
// fails with a text naming the problem, before anything is written.
struct RefusalCase {
  std::string name;
  std::function<void(const fs::path& src, fs::path& out)> arrange;
  std::string error_part;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

void link(const fs::path& at, const std::string& target) { fs::create_symlink(target, at); }

class PublishClientRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PublishClientRefusals, NothingIsWritten) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  fs::path out = tmp / "site/client";
  ASSERT_TRUE(publish::publish_client(tmp / "src", out, {}));  // the publication to keep
  GetParam().arrange(tmp / "src", out);
  const auto before = tree_snapshot(tmp.path());

  const auto published = publish::publish_client(tmp / "src", out, {2, ZipMethod::Deflate});
  ASSERT_FALSE(published);
  EXPECT_NE(published.error().find(GetParam().error_part), std::string::npos) << published.error();
  const auto after = tree_snapshot(tmp.path());
  EXPECT_EQ(after, before) << testing::snapshot_differences(before, after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishClientRefusals,
    ::testing::Values(
        RefusalCase{"AbsoluteLink",
                    [](const fs::path& src, fs::path&) { link(src / "data/pw", "/etc/passwd"); },
                    "data/pw: the link points to \"/etc/passwd\", outside the client folder"},
        RefusalCase{"LinkClimbingOut",
                    [](const fs::path& src, fs::path&) { link(src / "data/up", "../../x"); },
                    "outside the client folder"},
        RefusalCase{"LinkClimbingAfterAName",
                    [](const fs::path& src, fs::path&) { link(src / "up", "data/../.."); },
                    "outside the client folder"},
        RefusalCase{"LinkTargetNotUtf8",
                    [](const fs::path& src, fs::path&) { link(src / "l", "caf\xe9"); },
                    "the link target is not UTF-8"},
        RefusalCase{
            "NameNotUtf8",
            [](const fs::path& src, fs::path&) { testing::write_file(src / "caf\xe9.txt", "x"); },
            "the name is not UTF-8"},
        RefusalCase{
            "NameWithBackslash",
            [](const fs::path& src, fs::path&) { testing::write_file(src / "data/a\\b.txt", "x"); },
            "a\\b.txt: the name holds a \"\\\""},
        RefusalCase{
            "SpecialFile",
            [](const fs::path& src, fs::path&) { ::mkfifo((src / "data/pipe").c_str(), 0644); },
            "data/pipe: not a file, folder or symbolic link"},
        RefusalCase{"OutputInsideTheSource",
                    [](const fs::path& src, fs::path& out) { out = src / "published"; }, "overlap"},
        RefusalCase{"SourceInsideTheOutput",
                    [](const fs::path& src, fs::path& out) { out = src.parent_path(); }, "overlap"},
        RefusalCase{"OutputIsNotAPublication",
                    [](const fs::path& src, fs::path& out) {
                      out = src.parent_path() / "notes";
                      testing::write_file(out / "todo.txt", "keep me");
                    },
                    "is not empty and holds no manifest.json"}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace launcher
