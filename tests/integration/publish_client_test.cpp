// Publishing a client folder: what the launcher fetches, unpacks and scans must agree with it.
#include "publish/publish_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/download/http_client.hpp"
#include "downloader/client/fetch_manifest.hpp"
#include "downloader/digest/hash_file.hpp"
#include "downloader/local/scan.hpp"
#include "downloader/zip/central_directory.hpp"
#include "downloader/zip/extract_zip.hpp"
#include "publish/progress_bar.hpp"
#include "publish/staged_folder.hpp"
#include "support/child_process.hpp"
#include "support/content_server.hpp"
#include "support/sample_client.hpp"
#include "support/sample_content.hpp"
#include "support/sync_fixture.hpp"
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
  const auto published = publish::publish_client(tmp / "src", tmp / "site/client",
                                                 {.version = 7, .method = GetParam().method});
  ASSERT_TRUE(published) << published.error();

  const testing::ContentServer server(tmp / "site");
  const auto client = commands::download::get_http_client();
  ASSERT_TRUE(client) << client.error();
  const auto fetched = downloader::fetch_manifest(*client, server.base_url() + "/client");
  ASSERT_TRUE(fetched) << fetched.error();
  // Nothing for the HD map filter to take out; a launcher without a signing key reads no
  // strong digest.
  downloader::Manifest served = published->publication.manifest;
  ASSERT_TRUE(served.archive_index);
  served.archive_index->sha256.clear();
  served.archive_index->link_sha256.clear();
  EXPECT_EQ(*fetched, served);
  EXPECT_EQ(fetched->version, 7U);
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
  EXPECT_EQ(permissions(tmp / "dest/velm"), 0755U);
  EXPECT_EQ(permissions(tmp / "dest/data/read-only.txt"), 0444U);

  const auto names = archive_names(archive);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "logs/"), 1);
  auto check = GetParam().check_with;
  check.push_back(archive.string());
  const auto checked = testing::run_child(check);
  EXPECT_EQ(checked.exit_status, 0) << checked.err;
}

// The central directory's offset as the archive's own end records give it (ZIP64 included).
std::uint64_t central_directory_offset(const std::string& archive) {
  const auto end = downloader::zip::read_directory_end(
      std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()), 0);
  if (!end) throw std::runtime_error(end.error());
  return end->offset;
}

// The launcher fetches the archive's tail by this key alone, so it must hold exactly the central
// directory and the end records, ZIP64 ones included where the entries need them.
TEST(PublishClient, TheArchiveIndexNamesTheCentralDirectoryToTheArchivesEnd) {
  for (const std::size_t extra_files : {std::size_t{0}, std::size_t{65600}}) {
    SCOPED_TRACE(extra_files);
    const TempDir tmp;
    testing::write_sample_client(tmp / "src");
    for (std::size_t i = 0; i < extra_files; ++i)
      testing::write_file(tmp / "src/many" / std::to_string(i), "");
    const auto published = publish::publish_client(tmp / "src", tmp / "out",
                                                   {.version = 3, .method = ZipMethod::Deflate});
    ASSERT_TRUE(published) << published.error();
    const std::string archive = testing::read_file(tmp / "out/client-3.zip");
    ASSERT_TRUE(published->publication.manifest.archive_index);
    const downloader::ArchiveIndex& index = *published->publication.manifest.archive_index;
    EXPECT_EQ(index.offset, central_directory_offset(archive));
    EXPECT_EQ(index.offset + index.size, archive.size());
    EXPECT_EQ(index.hash, testing::md5_hex(std::string_view(archive).substr(index.offset)));

    // As written: after "archive", with exactly the agreed keys.
    const Json document = Json::parse(testing::read_file(tmp / "out/manifest.json"));
    std::vector<std::string> keys;
    for (const auto& item : document.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "files", "archive", "archive_index"}));
    EXPECT_EQ(index.sha256, testing::sha256_hex(std::string_view(archive).substr(index.offset)));
    // Each link's target by its path: the sample client's two links.
    EXPECT_EQ(document["archive_index"],
              Json({{"offset", index.offset},
                    {"size", index.size},
                    {"hash", index.hash},
                    {"sha256", index.sha256},
                    {"links",
                     {{"bin/start", testing::sha256_hex("../velm")},
                      {"data/current", testing::sha256_hex("things")}}}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PublishClientMethods,
                         ::testing::Values(MethodCase{"Deflate", ZipMethod::Deflate, UNZIP_TEST},
                                           MethodCase{"Zstandard", ZipMethod::Zstandard,
                                                      BSDTAR_TEST},
                                           MethodCase{"Bzip2", ZipMethod::Bzip2, UNZIP_TEST},
                                           MethodCase{"Stored", ZipMethod::Stored, UNZIP_TEST}),
                         [](const auto& p) { return p.param.name; });

// The archive is digested while it is written: its size and both digests must be those of the
// finished file, with a header mended after its entry's data had gone to the file, and when a
// republish copies the entries from the previous archive.
TEST(PublishClient, TheArchiveDigestsAreThoseOfTheFinishedFile) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  testing::write_file(tmp / "src/large.bin", testing::incompressible_bytes(3'000'000, 5));
  publish::ClientPublishOptions options{.version = 3};
  options.chunk_threshold = std::uint64_t{1} << 20;  // large.bin in pieces, its header mended last
  for (const char* run : {"from scratch", "over itself"}) {
    SCOPED_TRACE(run);
    const auto published = publish::publish_client(tmp / "src", tmp / "out", options);
    ASSERT_TRUE(published) << published.error();
    const fs::path archive = tmp / "out/client-3.zip";
    const publish::ClientPublication& publication = published->publication;
    EXPECT_EQ(publication.manifest.archive.size, fs::file_size(archive));
    EXPECT_EQ(publication.manifest.archive.hash, downloader::hash_file(archive).value_or(""));
    EXPECT_EQ(publication.archive_sha256, downloader::sha256_file(archive).value_or(""));
  }
}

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
  EXPECT_EQ(first.size(), 2U) << "manifest.json and the archive, nothing else";
}

// A tree of many entries of every kind, large enough that several threads share the work.
void write_varied_client(const fs::path& root) {
  testing::write_sample_client(root);
  for (int i = 0; i < 120; ++i) {
    testing::write_file(root / "bulk" / fmt::format("part-{:03}.bin", i),
                        testing::sample_content(static_cast<std::size_t>(i) * 977, i));
  }
  testing::write_file(root / "bulk/large.bin", testing::sample_content(3'000'000, 99));
}

TEST(PublishClient, EveryNumberOfThreadsWritesTheSameBytes) {
  const TempDir tmp;
  write_varied_client(tmp / "src");
  for (const ZipMethod method : {ZipMethod::Deflate, ZipMethod::Zstandard}) {
    std::optional<testing::TreeSnapshot> first;
    for (const unsigned jobs : {1U, 2U, 7U}) {
      const fs::path out = tmp / fmt::format("out-{}-{}", static_cast<int>(method), jobs);
      publish::ClientPublishOptions options{.version = 4, .method = method};
      options.jobs = jobs;
      const auto published = publish::publish_client(tmp / "src", out, options);
      ASSERT_TRUE(published) << published.error();
      if (!first) first = tree_snapshot(out);
      EXPECT_TRUE(tree_snapshot(out) == *first) << "jobs " << jobs;
    }
  }
}

// A republish copies what did not change from the previous archive and must give exactly the
// bytes of a publication from scratch: changed, added, removed, renamed and re-moded files,
// and a previous publication made with another method, whose entries cannot be reused.
TEST(PublishClient, ARepublishGivesTheBytesOfAPublicationFromScratch) {
  const TempDir tmp;
  write_varied_client(tmp / "src");
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "site",
                                      {.version = 1, .method = ZipMethod::Deflate}));
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "zstd",
                                      {.version = 1, .method = ZipMethod::Zstandard}));

  testing::write_file(tmp / "src/bulk/part-050.bin", "changed");
  testing::write_file(tmp / "src/bulk/part-051.bin",  // same size, other bytes
                      std::string(std::size_t{50} * 977, 'x'));
  testing::write_file(tmp / "src/bulk/new.bin", testing::sample_content(5000, 7));
  fs::remove(tmp / "src/bulk/part-052.bin");
  fs::rename(tmp / "src/bulk/part-053.bin", tmp / "src/bulk/renamed.bin");
  fs::permissions(tmp / "src/bulk/part-054.bin", fs::perms::owner_exec, fs::perm_options::add);

  struct Run {
    const char* name;
    std::optional<fs::path> previous;
    fs::path out;
    std::size_t reused_at_least;
  };
  const std::vector<Run> runs = {
      {"over itself", std::nullopt, tmp / "site", 100},
      {"--previous", tmp / "site-copy", tmp / "other", 100},
      {"another method before", tmp / "zstd", tmp / "from-zstd", 0},
  };
  fs::copy(tmp / "site", tmp / "site-copy");
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "scratch",
                                      {.version = 2, .method = ZipMethod::Deflate}));
  const auto scratch = tree_snapshot(tmp / "scratch");
  for (const Run& run : runs) {
    publish::ClientPublishOptions options{.version = 2, .method = ZipMethod::Deflate};
    options.previous = run.previous;
    const auto published = publish::publish_client(tmp / "src", run.out, options);
    ASSERT_TRUE(published) << run.name << ": " << published.error();
    EXPECT_GE(published->reused, run.reused_at_least) << run.name;
    if (run.reused_at_least == 0) {
      EXPECT_EQ(published->reused, 0U) << run.name;
    }
    const auto republished = tree_snapshot(run.out);
    EXPECT_TRUE(republished == scratch) << run.name << "\n"
                                        << testing::snapshot_differences(scratch, republished);
  }
}

TEST(PublishClient, APreviousPublicationThatDoesNotReadIsRefusedWhenNamed) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  testing::write_file(tmp / "broken/manifest.json", "{}");
  publish::ClientPublishOptions options;
  options.previous = tmp / "broken";
  const auto published = publish::publish_client(tmp / "src", tmp / "out", options);
  ASSERT_FALSE(published);
  EXPECT_NE(published.error().find("broken/manifest.json"), std::string::npos) << published.error();
  EXPECT_FALSE(fs::exists(tmp / "out"));

  // Found in OUT instead, it is only a folder to replace.
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "out", {}));
  testing::write_file(tmp / "out/client-1.zip", "not a zip");
  const auto over = publish::publish_client(tmp / "src", tmp / "out", {});
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->reused, 0U);
}

TEST(ProgressBar, FilesBytesRateAndTimeLeft) {
  EXPECT_EQ(publish::progress_bar_line({5, 10, 50U << 20, 100U << 20}, 10.0, 10),
            "[#####.....] 5/10 files  50.0 MiB / 100.0 MiB  5.0 MiB/s  0:10 left");
  EXPECT_EQ(publish::progress_bar_line({0, 3, 0, 1000}, 0.0, 4),
            "[....] 0/3 files  0 B / 1000 B  0 B/s  --:-- left");
}

// Not on a terminal (a pipe, a log), the command writes its result line and nothing else.
TEST(PublishClient, NoProgressBarOffATerminal) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  const auto run = testing::run_child(
      {VELMORA_PUBLISH_PATH, "client", (tmp / "src").string(), (tmp / "out").string()});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("Published ")) << run.out;
}

TEST(PublishClient, ANewPublicationReplacesTheOldOneWhole) {
  const TempDir tmp;
  testing::write_sample_client(tmp / "src");
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "out",
                                      {.version = 1, .method = ZipMethod::Deflate}));
  ASSERT_TRUE(publish::publish_client(tmp / "src", tmp / "out/",
                                      {.version = 2, .method = ZipMethod::Deflate}));
  const auto published = tree_snapshot(tmp / "out");
  EXPECT_EQ(published.count("client-1.zip"), 0U);
  EXPECT_EQ(published.count("client-2.zip"), 1U);
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(tmp.path()))
    beside.push_back(item.path().filename());
  std::sort(beside.begin(), beside.end());
  // No staging folder is left; the digest cache of the next republish is kept there.
  EXPECT_EQ(beside, (std::vector<std::string>{".out.digests.json", "out", "src"}));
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

  const auto published =
      publish::publish_client(tmp / "src", out, {.version = 2, .method = ZipMethod::Deflate});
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
