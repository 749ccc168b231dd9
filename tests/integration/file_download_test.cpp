// One body into one file against a real HTTP server: the checks, the commit modes, and going on
// from where an earlier transfer stopped.
#include "downloader/http/file_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/content_server.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;
using testing::ContentServer;
using testing::Fault;
using testing::md5_hex;
using testing::read_file;
using testing::write_file;

// A distinct word for each failure, so an error's start tells which check raised it. The mismatch
// texts take the expected value first: a three-byte body in place of 300,000 gives "size: 300000
// != 3".
constexpr DownloadTexts TEXTS{
    .request_failed = "request: {}",
    .bad_status = "status: {}",
    .create_failed = "create {0}: {1}",
    .stream_failed = "stream: {}",
    .write_failed = "write: {}",
    .flush_failed = "flush: {}",
    .size_mismatch = "size: {} != {}",
    .hash_failed = "unreadable: {}",
    .hash_mismatch = "digest: {} != {}",
    .rename_failed = "rename: {}",
};

// A repeatable pattern: with seed 1 it starts 1, 132, 12. It repeats every 251 bytes, and the cut
// points used here are not multiples of that, so a rest joined at the wrong place does not match.
// Another seed changes every byte.
std::string bytes_of(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 251);
  return out;
}

class FileDownloadTest : public ::testing::Test {
 protected:
  FileDownloadTest() { server.put("f.bin", content); }

  // Size and digest are taken from content at the time of the call, so a test that changes content
  // and publishes it gets matching expectations. The query is part of the address only; faults and
  // byte counts are looked up by the bare path.
  FileDownload request(Commit commit = Commit::InPlace) {
    return FileDownload{
        .url = server.base_url() + "/f.bin?hash=h",
        .path = dir.path() / "f.bin",
        .commit = commit,
        .size = content.size(),
        .md5 = md5_hex(content),
        .on_progress = [this](const TransferProgress& p) { progress.push_back(p); },
    };
  }

  // A first transfer of f.bin cut after `bytes`, leaving them and the point to go on from.
  ResumePoint cut_transfer(std::size_t bytes, Commit commit = Commit::InPlace) {
    // Limited to one use, so the next request in the test is answered in full unless it sets a
    // fault of its own.
    server.set_fault("/f.bin", Fault{.cut_after = bytes, .times = 1});
    ResumePoint resume;
    const auto done = download_file(client, request(commit), TEXTS, resume);
    if (done) {
      ADD_FAILURE() << "the cut transfer succeeded";
    } else {
      EXPECT_TRUE(done.error().starts_with("stream: ")) << done.error();
    }
    // Forgets the cut transfer's requests and progress, so that later checks see only what the
    // following transfer did.
    server.clear_log();
    progress.clear();
    return resume;
  }

  // Needs at least one request since the log was last cleared. Empty when the request did not
  // carry the header.
  std::optional<std::string> last_header(std::string_view name) const {
    return server.requests().back().header(name);
  }

  ContentServer server;
  testing::TempDir dir;
  HttpClient client = HttpClient::create().value();
  std::string content = bytes_of(300'000, 1);
  std::vector<TransferProgress> progress;
};

TEST_F(FileDownloadTest, ACutTransferGoesOnWithARangeAndTheDigestCoversTheWholeFile) {
  const ResumePoint resume = cut_transfer(100'000);
  EXPECT_EQ(resume.offset, 100'000U);
  EXPECT_EQ(resume.validator, ContentServer::etag_of(content));
  EXPECT_EQ(fs::file_size(dir.path() / "f.bin"), 100'000U);

  // download_file updates the point it is given, so a copy is passed and the original stays for
  // comparison with the headers sent.
  ResumePoint next = resume;
  const auto done = download_file(client, request(), TEXTS, next);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->continued);
  EXPECT_EQ(done->size, content.size());
  EXPECT_TRUE(read_file(dir.path() / "f.bin") == content);
  // Success clears the point; a later call with it would start from the beginning.
  EXPECT_EQ(next.offset, 0U);
  EXPECT_EQ(last_header("Range"), "bytes=100000-");
  EXPECT_EQ(last_header("If-Range"), resume.validator);
  // 300,000 bytes less the 100,000 already on disk: the server sent only the rest.
  EXPECT_EQ(server.bytes_sent("/f.bin"), 200'000U);
  // Progress counts what this transfer brings.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().received, 200'000U);
  EXPECT_EQ(progress.back().total, 200'000U);
}

TEST_F(FileDownloadTest, LastModifiedServesAsTheValidatorWithoutAStrongETag) {
  // If-Range needs a strong validator, so a missing ETag and a weak one must both fall back to the
  // modification date.
  for (const std::string etag : {"", "W/\"weak\""}) {
    SCOPED_TRACE(etag);
    server.set_fault("/f.bin", Fault{.cut_after = 5000, .times = 1, .etag = etag});
    ResumePoint resume;
    ASSERT_FALSE(download_file(client, request(), TEXTS, resume));
    EXPECT_EQ(resume.validator, ContentServer::last_modified_of(content));

    // The continuing request must see the same ETag as the cut one, this time without a cut.
    server.set_fault("/f.bin", Fault{.etag = etag});
    const auto done = download_file(client, request(), TEXTS, resume);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->continued);
    EXPECT_EQ(last_header("If-Range"), ContentServer::last_modified_of(content));
    EXPECT_TRUE(read_file(dir.path() / "f.bin") == content);
  }
}

TEST_F(FileDownloadTest, AWholeBodyInReplyToARangeReplacesWhatWasThere) {
  struct Case {
    const char* name;
    Fault fault;     // how the server answers the range
    bool new_bytes;  // the server's file changed since the cut
  };
  // Three ways to get the whole body although a range was asked for: the server does not do
  // ranges, its ETag no longer matches If-Range, or the file really is another one. In each the
  // 120,000 bytes on disk must be overwritten, not added to.
  const std::vector<Case> cases = {
      {"ranges_ignored", Fault{.ignore_ranges = true}, false},
      {"validator_changed", Fault{.etag = "\"another\""}, false},
      {"file_replaced", Fault{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = content;
    const ResumePoint resume = cut_transfer(120'000);
    if (c.new_bytes) {
      // request() now expects the new 250,000 bytes, so old bytes left in the file would fail the
      // size or digest check.
      content = bytes_of(250'000, 7);
      server.put("f.bin", content);
    }
    server.set_fault("/f.bin", c.fault);

    ResumePoint next = resume;
    const auto done = download_file(client, request(), TEXTS, next);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(done->continued);
    EXPECT_TRUE(read_file(dir.path() / "f.bin") == content);
    EXPECT_EQ(last_header("If-Range"), resume.validator);
    // The total is that of the whole body, not of the rest after the cut.
    EXPECT_EQ(progress.back().total, content.size());

    // The rows share one fixture, so the first content has to be back on the server before the
    // next cut.
    content = original;
    server.put("f.bin", content);
    server.clear_faults();
    server.clear_log();
  }
}

TEST_F(FileDownloadTest, BytesThatCannotBeContinuedStartOverNextTime) {
  struct Case {
    const char* name;
    std::function<void(ResumePoint&)> spoil;  // what happens between the cut and the next try
    std::string error;                        // of the next try
  };
  const std::vector<Case> cases = {
      // The bytes on disk were damaged: the range continues them and the digest finds out.
      {"damaged_prefix",
       [&](ResumePoint&) {
         std::string prefix = content.substr(0, 100'000);
         // Flips one bit and keeps the length at 100,000, so the point still fits the file and
         // only the digest over old and new bytes together can notice.
         prefix[10] = static_cast<char>(prefix[10] ^ 1);
         write_file(dir.path() / "f.bin", prefix);
       },
       "digest: *"},
      // A 206 that does not carry the rest that was asked for.
      {"wrong_range", [&](ResumePoint&) { server.set_fault("/f.bin", Fault{.status = 206}); },
       "status: 206 Partial Content without the bytes from 100000 on"},
      // The file on disk is longer than the server's now: nothing left to send.
      {"range_not_satisfiable",
       [&](ResumePoint& resume) {
         write_file(dir.path() / "f.bin", content + "more");
         // The point has to agree with the lengthened file: 300,004 bytes on disk, four past the
         // server's end, so the range asked for does not exist.
         resume.offset = content.size() + 4;
       },
       "status: 416 Range Not Satisfiable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResumePoint resume = cut_transfer(100'000);
    c.spoil(resume);
    const auto failed = download_file(client, request(), TEXTS, resume);
    ASSERT_FALSE(failed);
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(failed.error().starts_with(c.error.substr(0, c.error.size() - 1)))
          << failed.error();
    } else {
      EXPECT_EQ(failed.error(), c.error);
    }
    // This is what keeps a bad prefix from failing forever: the offset goes back to 0, and the
    // next try sends no Range and fetches everything.
    EXPECT_EQ(resume.offset, 0U);
    // The faults set by the rows have no limit on their use and would spoil the retry too.
    server.clear_faults();

    server.clear_log();
    const auto again = download_file(client, request(), TEXTS, resume);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(last_header("Range"));
    EXPECT_TRUE(read_file(dir.path() / "f.bin") == content);
  }
}

TEST_F(FileDownloadTest, NothingIsContinuedWithoutAValidatorOrWithoutTheBytes) {
  // No validator: the server could not tell us whether the rest belongs to these bytes.
  server.set_fault("/f.bin", Fault{.cut_after = 5000, .times = 1, .etag = "", .last_modified = ""});
  ResumePoint resume;
  ASSERT_FALSE(download_file(client, request(), TEXTS, resume));
  // The 5,000 bytes did arrive, but without an ETag or a date they are not offered for continuing.
  EXPECT_EQ(resume.offset, 0U);

  // A point beyond what the file holds.
  resume = {200'000, ContentServer::etag_of(content)};
  // The point claims 200,000 bytes and the file holds 1,000. Going on from there would leave a
  // gap, so the whole body is fetched instead.
  write_file(dir.path() / "f.bin", content.substr(0, 1000));
  server.clear_log();
  ASSERT_TRUE(download_file(client, request(), TEXTS, resume));
  EXPECT_FALSE(last_header("Range"));
  EXPECT_TRUE(read_file(dir.path() / "f.bin") == content);
}

TEST_F(FileDownloadTest, APartFileIsRenamedWhenGoodAndKeptAfterACutOnlyWhenAskedFor) {
  // Kept for the next attempt, then continued and renamed.
  ResumePoint resume = cut_transfer(70'000, Commit::PartThenRename);
  // The partial bytes sit under the ".part" name, and the final name does not exist until the
  // checks have passed.
  EXPECT_EQ(fs::file_size(dir.path() / "f.bin.part"), 70'000U);
  EXPECT_FALSE(fs::exists(dir.path() / "f.bin"));
  auto done = download_file(client, request(Commit::PartThenRename), TEXTS, resume);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->continued);
  EXPECT_EQ(done->path, dir.path() / "f.bin");
  EXPECT_TRUE(read_file(dir.path() / "f.bin") == content);
  EXPECT_FALSE(fs::exists(dir.path() / "f.bin.part"));

  // Without a resume point a failed attempt removes its part file, whatever the failure.
  fs::remove(dir.path() / "f.bin");
  // One failure in mid-transfer and one after a complete body of the wrong size; neither may leave
  // a file under either name.
  for (const Fault& fault : {Fault{.cut_after = 70'000}, Fault{.body = "short"}}) {
    server.set_fault("/f.bin", fault);
    EXPECT_FALSE(download_file(client, request(Commit::PartThenRename), TEXTS));
    EXPECT_FALSE(fs::exists(dir.path() / "f.bin.part"));
    EXPECT_FALSE(fs::exists(dir.path() / "f.bin"));
  }
}

TEST_F(FileDownloadTest, ChecksAndFailuresUseTheCallersTexts) {
  // Same length as the real content, so the size check passes and the digest check is the one that
  // fails.
  const std::string other = bytes_of(content.size(), 9);
  struct Case {
    const char* name;
    Fault fault;
    std::string error;  // exact, or a prefix when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"status", Fault{.status = 404}, "status: 404 Not Found"},
      {"short", Fault{.body = "abc"}, "size: 300000 != 3"},
      {"digest", Fault{.body = other}, "digest: " + md5_hex(content) + " != " + md5_hex(other)},
      {"cut", Fault{.cut_after = 10}, "stream: *"},
      {"no_answer", Fault{.drop = true}, "request: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_fault("/f.bin", c.fault);
    const auto done = download_file(client, request(), TEXTS);
    ASSERT_FALSE(done);
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(done.error().starts_with(c.error.substr(0, c.error.size() - 1))) << done.error();
    } else {
      EXPECT_EQ(done.error(), c.error);
    }
  }
  // The parent folder does not exist, and the download does not create it: the error names the
  // target and the system's reason.
  auto bad_place = request();
  bad_place.path = dir.path() / "missing" / "f.bin";
  // The last row's dropped connection would otherwise still apply and could fail the request for a
  // different reason.
  server.clear_faults();
  EXPECT_EQ(download_file(client, bad_place, TEXTS).error(),
            "create " + bad_place.path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace launcher::downloader
