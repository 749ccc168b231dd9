// The HD map synchronisation against a real HTTP server: requests, files, marker, events and
// the standard-error report.
#include "downloader/hdmap/hdmap_sync.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include "base/events.hpp"
#include "downloader/digest/md5.hpp"
#include "support/content_server.hpp"
#include "support/latency_proxy.hpp"
#include "support/recording_app.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;
using launcher::testing::Fault;
using launcher::testing::md5_hex;
using launcher::testing::read_file;
using launcher::testing::write_file;

// Fills the string from `seed` in steps of 7, wrapping at 256, so a file's content follows from
// its size and seed and the pattern repeats after 256 bytes. Two seeds that are equal modulo 256
// give the same bytes.
std::string bytes_of(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7);
  return out;
}

// GoogleTest builds a new fixture object for each test, so server, install folder, recorded events
// and client start fresh. A test publishes a revision, may set faults or edit installed files,
// runs sync() and then compares the report, the request targets, the folder and the events.
class HdmapSync : public ::testing::Test {
 protected:
  // Publishes revision `rev` with `files` (name to content) under /hdmap.
  void publish(const std::string& rev, const std::map<std::string, std::string>& files) {
    // Starts as an object rather than null, so that a revision without files is still listed as {}
    // in the manifest.
    Json listed = Json::object();
    for (const auto& [name, content] : files) {
      listed[name] = {{"size", content.size()}, {"hash", md5_hex(content)}};
      // Files of an earlier revision are not taken off the server; a new call only adds addresses
      // and replaces latest.json.
      server_.put(fmt::format("hdmap/{}/{}", rev, name), content);
    }
    server_.put("hdmap/latest.json", to_wire(Json{{"rev", rev}, {"files", listed}}));
    published_ = files;
  }

  // The manifest and the files are looked up below this address, which is why publish() puts them
  // under hdmap/.
  std::string address() const { return server_.base_url() + "/hdmap"; }
  fs::path folder() const { return hdmap_folder(install_.path()); }
  std::string marker() const { return read_file(folder() / "atlas.json"); }

  // Runs one synchronisation and returns what it wrote to standard error.
  std::string sync(HdmapMode mode = HdmapMode::Sync) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one standard-error capture at a time, so it is opened and closed around
    // this single call. An empty result means that the run had nothing to report.
    sync_hdmap(SyncContext{app_, client_, install_.path(), address(), transfers_}, mode);
    return ::testing::internal::GetCapturedStderr();
  }

  // Puts the name in unescaped, so it fits plain names only. The hash comes from the latest
  // publish(), and at() throws for a name that was not in it.
  std::string file_target(const std::string& rev, const std::string& name) const {
    return "/hdmap/" + rev + "/" + name + "?hash=" + md5_hex(published_.at(name));
  }

  // Forgets requests and events so that the next expectations cover one run. Published content,
  // installed files and faults stay: a fault may be set before this call and still takes effect.
  void restart_log() {
    server_.clear_log();
    app_.clear();
  }

  launcher::testing::ContentServer server_;
  launcher::testing::TempDir install_;
  launcher::testing::RecordingApp app_;
  // The runs made through one fixture share this client, so a connection left open after one file
  // can serve the next.
  HttpClient client_ = HttpClient::create().value();
  std::map<std::string, std::string> published_;
  // One file at a time, so the order of requests and events is fixed; the pool's own tests
  // below use the launcher's default.
  std::size_t transfers_ = 1;
};

// The files are given as b, a, c, B but must be requested as B, a, b, c: "B" is 0x42 and "a" is
// 0x61, so an order that ignores case would fail here.
TEST_F(HdmapSync, DownloadsInByteOrderOfPathsAndWritesTheMarkerLast) {
  publish("r1", {{"b", "bee"}, {"a", "ay"}, {"c", "sea"}, {"B", "upper"}});
  EXPECT_EQ(sync(), "hdmap: downloaded 4 atlas file(s)\n");

  EXPECT_EQ(server_.targets(),
            (std::vector<std::string>{"/hdmap/latest.json", file_target("r1", "B"),
                                      file_target("r1", "a"), file_target("r1", "b"),
                                      file_target("r1", "c")}));
  const auto requests = server_.requests();
  // latest.json keeps its address from one revision to the next, so a cached copy could hide a new
  // one. A file's address holds its revision and hash, so it needs no such header.
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
  EXPECT_EQ(requests[1].header("Cache-Control"), std::nullopt);
  for (const auto& [name, content] : published_) EXPECT_EQ(read_file(folder() / name), content);
  EXPECT_EQ(marker(), R"({"rev":"r1"})");
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

TEST_F(HdmapSync, QuickCheckTouchesNothingWhenMarkerAndSizesMatch) {
  publish("r1", {{"a", "one"}, {"b", "two"}});
  ASSERT_EQ(sync(), "hdmap: downloaded 2 atlas file(s)\n");
  // Same sizes, different bytes: the quick check trusts the marker and does not digest.
  write_file(folder() / "a", "ONE");
  // Taken after the edit above and before the second run. A marker rewritten with the same text
  // would go unnoticed if only its content were compared.
  const auto marker_time = fs::last_write_time(folder() / "atlas.json");
  restart_log();

  EXPECT_EQ(sync(), "");
  EXPECT_EQ(server_.targets(), std::vector<std::string>{"/hdmap/latest.json"});
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(fs::last_write_time(folder() / "atlas.json"), marker_time);
  EXPECT_EQ(read_file(folder() / "a"), "ONE");
}

TEST_F(HdmapSync, AFileOneByteShortIsTheOnlyOneDownloaded) {
  publish("r1", {{"a", "alpha"}, {"b", "bravo"}, {"c", "charlie"}});
  ASSERT_EQ(sync(), "hdmap: downloaded 3 atlas file(s)\n");
  // The marker still names r1, so only the size, 4 bytes instead of 5, can give this file away.
  write_file(folder() / "b", "brav");
  restart_log();

  EXPECT_EQ(sync(), "hdmap: downloaded 1 atlas file(s)\n");
  EXPECT_EQ(server_.targets(),
            (std::vector<std::string>{"/hdmap/latest.json", file_target("r1", "b")}));
  EXPECT_EQ(read_file(folder() / "b"), "bravo");
  EXPECT_EQ(marker(), R"({"rev":"r1"})");
}

TEST_F(HdmapSync, AFileThatFailsThreeTimesStopsTheRunWithoutAMarker) {
  struct Case {
    const char* name;
    Fault fault;
    std::string message;  // after "b: "
  };
  // The faults reach different checks: "xxxxx" has the five bytes of "bravo" and gets as far as
  // the digest, while "brav" and "bravo!" are refused for their size of 4 and 6.
  const std::vector<Case> cases = {
      {"status", Fault{.status = 404}, "HTTP 404 Not Found"},
      {"wrong_bytes", Fault{.body = "xxxxx"},
       "hash mismatch: expected " + md5_hex("bravo") + ", got " + md5_hex("xxxxx")},
      {"short_body", Fault{.body = "brav"}, "size mismatch: expected 5 bytes, got 4"},
      {"long_body", Fault{.body = "bravo!"}, "size mismatch: expected 5 bytes, got 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the "a" installed by the previous case would be kept and its request missing
    // from the expected targets.
    fs::remove_all(folder());
    publish("r1", {{"a", "alpha"}, {"b", "bravo"}, {"c", "charlie"}});
    server_.set_fault("/hdmap/r1/b", c.fault);
    restart_log();

    EXPECT_EQ(sync(), "hdmap: update failed (will retry next launch): b: " + c.message + "\n");
    // One manifest request, one for "a" and three tries of "b". With one transfer at a time "c"
    // comes after "b", so it must never be asked for.
    EXPECT_EQ(server_.targets(),
              (std::vector<std::string>{"/hdmap/latest.json", file_target("r1", "a"),
                                        file_target("r1", "b"), file_target("r1", "b"),
                                        file_target("r1", "b")}));
    EXPECT_FALSE(fs::exists(folder() / "atlas.json"));
    // What was finished before the failure stays in place, so a later run need not fetch it again.
    EXPECT_EQ(read_file(folder() / "a"), "alpha");
    EXPECT_FALSE(fs::exists(folder() / "b.part"));
    EXPECT_FALSE(fs::exists(folder() / "c"));
    server_.clear_faults();
  }
}

TEST_F(HdmapSync, TransportFailuresAreNamedByWhereTheyHappened) {
  publish("r1", {{"a", std::string(200000, 'a')}});
  // The answer begins and breaks off after 1000 of 200000 bytes, which counts as a stream error.
  // The dropped connection below gives no answer at all and counts as a failed request. The rest
  // of each message is left open, so only its start is compared.
  server_.set_fault("/hdmap/r1/a", Fault{.cut_after = 1000});
  auto report = sync();
  EXPECT_TRUE(
      report.starts_with("hdmap: update failed (will retry next launch): a: stream error: "))
      << report;

  server_.set_fault("/hdmap/r1/a", Fault{.drop = true});
  report = sync();
  EXPECT_TRUE(
      report.starts_with("hdmap: update failed (will retry next launch): a: HTTP request failed: "))
      << report;

  server_.set_fault("/hdmap/latest.json", Fault{.status = 500});
  EXPECT_EQ(sync(),
            "hdmap: update failed (will retry next launch): manifest fetch failed with "
            "status: 500 Internal Server Error\n");
  // This is valid JSON without "rev", so it shows that a missing field is reported as a parse
  // failure too, not only broken syntax.
  server_.set_fault("/hdmap/latest.json", Fault{.body = R"({"files":{}})"});
  report = sync();
  EXPECT_TRUE(
      report.starts_with("hdmap: update failed (will retry next launch): failed to parse "
                         "manifest: "))
      << report;
}

TEST_F(HdmapSync, AFileServedWrongOnceIsRetriedAndTheRunCompletes) {
  publish("r1", {{"a", "alpha"}});
  // The six bytes are refused twice for their size and the third try gets the real five. That
  // makes three requests for "a" and one for the manifest, the 4 expected below.
  server_.set_fault("/hdmap/r1/a", Fault{.body = "alpha!", .times = 2});
  EXPECT_EQ(sync(), "hdmap: downloaded 1 atlas file(s)\n");
  EXPECT_EQ(server_.targets().size(), 4U);
  EXPECT_EQ(read_file(folder() / "a"), "alpha");
}

TEST_F(HdmapSync, LeftoverPartFilesGoOnlyAfterACompleteRun) {
  publish("r1", {{"a", "alpha"}, {"b", "bravo"}});
  // Neither file is in the manifest. The ".part" one counts as a leftover of an interrupted
  // download, the other as something to leave alone.
  write_file(folder() / "old.part", "interrupted");
  write_file(folder() / "notes.txt", "not ours");
  server_.set_fault("/hdmap/r1/b", Fault{.status = 503});
  EXPECT_NE(sync(), "");
  EXPECT_TRUE(fs::exists(folder() / "old.part"));

  server_.clear_faults();
  // Only "b" is counted, because "a" was completed by the failed run and still matches.
  EXPECT_EQ(sync(), "hdmap: downloaded 1 atlas file(s)\n");
  EXPECT_FALSE(fs::exists(folder() / "old.part"));
  EXPECT_EQ(read_file(folder() / "notes.txt"), "not ours");
}

TEST_F(HdmapSync, AnEmptyNewRevisionOnlyMovesTheMarker) {
  publish("r1", {{"a", "alpha"}});
  ASSERT_NE(sync(), "");
  write_file(folder() / "x.part", "leftover");
  publish("r2", {});
  restart_log();

  // With no file to fetch there is no "downloaded" line, yet the run counts as complete: it writes
  // the new marker and clears the leftover. What becomes of "a" from r1 is not checked.
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(marker(), R"({"rev":"r2"})");
  EXPECT_FALSE(fs::exists(folder() / "x.part"));
  EXPECT_EQ(server_.targets(), std::vector<std::string>{"/hdmap/latest.json"});
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(HdmapSync, ProgressEventsFollowTheThrottle) {
  publish("r1", {{"a", bytes_of(65536, 'a')}, {"b", bytes_of(100000, 'b')}});
  server_.set_fault("/hdmap/r1/a", Fault{.piece_size = 1024});
  server_.set_fault("/hdmap/r1/b", Fault{.piece_size = 1024});
  ASSERT_EQ(sync(), "hdmap: downloaded 2 atlas file(s)\n");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (const auto& payload : app_.payloads(EVENT_DOWNLOAD_PROGRESS)) {
    EXPECT_EQ(payload["phase"], "hdmap");
    // The speed depends on timing, so the test only asks that it is not negative.
    EXPECT_GE(payload["speed"].get<double>(), 0.0);
    seen.emplace_back(payload["received"], payload["total"]);
  }
  // a: one event, when it completes. b: one once 65536 of its bytes are in, one at its end. The
  // server writes 1024-byte pieces, but TCP may join them on the way, so b's first event lands
  // on the first piece boundary at or after 65536 (libcurl hands over at most 16 KiB at once).
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], std::make_pair(std::uint64_t{65536}, std::uint64_t{165536}));
  // The count runs over all files, so a's 65536 bytes are included: b's first event must lie from
  // 131072 up to, but not including, 147456.
  EXPECT_GE(seen[1].first, 65536U + 65536U);
  EXPECT_LT(seen[1].first, 65536U + 65536U + 16384U);
  EXPECT_EQ(seen[2], std::make_pair(std::uint64_t{165536}, std::uint64_t{165536}));
}

TEST_F(HdmapSync, PathsThatAreNotPlainOrAreTheLaunchersOwnFailBeforeAnythingIsTouched) {
  publish("r0", {{"a", "alpha"}});
  ASSERT_NE(sync(), "");
  write_file(folder() / "a", "changed");  // would be downloaded again by a run that got going
  // The marker and ".part" names are the launcher's own in that folder.
  for (const std::string bad : {"../x", "a/b", "", "/etc/x", "..", ".", "atlas.json", "a.part"}) {
    SCOPED_TRACE(bad);
    // The good entry "a" is listed beside the bad one and its installed copy is 7 bytes instead of
    // 5. If names were checked one by one while downloading, "a" could be fetched before a name
    // that sorts after it, such as "a/b", is refused.
    Json files = {{"a", {{"size", 5}, {"hash", md5_hex("alpha")}}},
                  {bad, {{"size", 1}, {"hash", md5_hex("x")}}}};
    server_.put("hdmap/latest.json", to_wire(Json{{"rev", "r1"}, {"files", files}}));
    restart_log();

    const auto report = sync();
    EXPECT_TRUE(report.starts_with("hdmap: update failed (will retry next launch): ")) << report;
    EXPECT_NE(report.find(bad), std::string::npos) << report;
    EXPECT_EQ(server_.targets(), std::vector<std::string>{"/hdmap/latest.json"});
    // The refusal comes before the marker is dropped, so the installation still counts as r0.
    EXPECT_EQ(marker(), R"({"rev":"r0"})");
    EXPECT_EQ(read_file(folder() / "a"), "changed");
  }
}

TEST_F(HdmapSync, WithoutRoomForTheNewFilesNothingIsFetched) {
  publish("r1", {{"a", "alpha"}, {"b", "bravo"}});
  ASSERT_NE(sync(), "");
  // 2^50 bytes is one pebibyte, more than the test expects any disk to have free. "a" would fit on
  // its own, so its missing request shows that room is checked for the run as a whole before the
  // first download.
  const Json too_large = {{"size", std::uint64_t{1} << 50}, {"hash", md5_hex("x")}};
  const Json files = {{"a", {{"size", 5}, {"hash", md5_hex("ALPHA")}}}, {"b", too_large}};
  server_.put("hdmap/latest.json", to_wire(Json{{"rev", "r2"}, {"files", files}}));
  restart_log();

  const auto report = sync();
  const std::string start =
      "hdmap: update failed (will retry next launch): Not enough disk "
      "space in " +
      folder().string() + ": ";
  // The amounts after this start depend on the machine, so only the fixed words around them are
  // compared.
  EXPECT_TRUE(report.starts_with(start)) << report;
  EXPECT_NE(report.find(" needed, "), std::string::npos) << report;
  EXPECT_EQ(server_.targets(), std::vector<std::string>{"/hdmap/latest.json"});
  EXPECT_EQ(read_file(folder() / "a"), "alpha");
  // The r1 marker is already gone when the room check fails, unlike after a refused path, where
  // the old marker stays.
  EXPECT_FALSE(fs::exists(folder() / "atlas.json"));
}

TEST_F(HdmapSync, NoAddressOrSkipMeansNoRequestAndNoReport) {
  publish("r1", {{"a", "alpha"}});
  EXPECT_EQ(sync(HdmapMode::Skip), "");
  ::testing::internal::CaptureStderr();
  // Called directly because sync() always passes an address. The transfer count is left at its
  // default, which does not matter when nothing is fetched.
  sync_hdmap(SyncContext{app_, client_, install_.path(), std::nullopt}, HdmapMode::Sync);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(server_.targets().empty());
  // Even the folder must not be created.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(HdmapSync, ManyFilesShareOneConnection) {
  std::map<std::string, std::string> files;
  // The seed wraps at 256, so tile-0 and tile-256 have equal content. Both are still fetched,
  // since 300 files and the manifest must make 301 requests.
  for (int i = 0; i < 300; ++i)
    files["tile-" + std::to_string(i)] = bytes_of(512, static_cast<char>(i));
  publish("r1", files);
  EXPECT_EQ(sync(), "hdmap: downloaded 300 atlas file(s)\n");
  EXPECT_EQ(server_.targets().size(), 301U);
  // This holds because transfers_ is 1 here; side by side, the transfers would need connections of
  // their own.
  EXPECT_EQ(server_.connection_count(), 1U);
}

TEST_F(HdmapSync, SeveralFilesTravelAtOnceAndProgressOnlyGrows) {
  transfers_ = HDMAP_TRANSFERS;
  std::map<std::string, std::string> files;
  // Counting from 10 to 49 gives 40 names of two digits, so byte order equals number order and
  // tile-10, the one that is held, starts first.
  for (int i = 10; i < 50; ++i)
    files["tile-" + std::to_string(i)] = bytes_of(2000, static_cast<char>(i));
  publish("r1", files);
  // The first file is held half-way until every other file has been asked for: only transfers
  // that run side by side get there.
  server_.set_fault("/hdmap/r1/tile-10", Fault{.stall_after = 1000});
  // The run cannot end while tile-10 is held, so it goes on another thread and leaves this one
  // free to release it. The app's events are read only after get() has waited for that thread.
  auto report = std::async(std::launch::async, [this] { return sync(); });
  ASSERT_TRUE(server_.wait_for_requests(1 + files.size()));
  ASSERT_TRUE(server_.wait_for_stalls(1));  // a release before the hold would be missed
  server_.release_stalls();

  EXPECT_EQ(report.get(), "hdmap: downloaded 40 atlas file(s)\n");
  for (const auto& [name, content] : files) EXPECT_EQ(read_file(folder() / name), content);
  EXPECT_EQ(marker(), R"({"rev":"r1"})");
  EXPECT_GE(server_.connection_count(), 2U);
  EXPECT_LE(server_.connection_count(), HDMAP_TRANSFERS);
  std::uint64_t last = 0;
  for (const auto& payload : app_.payloads(EVENT_DOWNLOAD_PROGRESS)) {
    // `received` adds up all transfers, so it must grow strictly from event to event even when
    // different files report in turn, and end at 40 * 2000 = 80000.
    EXPECT_GT(payload["received"].get<std::uint64_t>(), last);
    last = payload["received"];
    EXPECT_EQ(payload["total"], 40U * 2000U);
  }
  EXPECT_EQ(last, 40U * 2000U);
}

TEST_F(HdmapSync, AFileThatFailsStartsNoMoreButTheTransfersInFlightFinishAndStay) {
  transfers_ = HDMAP_TRANSFERS;
  // "a" takes about 0.75 s through this link; "b" is refused three times long before.
  const std::string slow = bytes_of(std::size_t{192} << 10, 'a');
  publish("r1", {{"a", slow}, {"b", "bravo"}});
  server_.set_fault("/hdmap/r1/b", Fault{.status = 404});
  {
    // 196608 bytes through a link of 262144 bytes a second take the 0.75 s named above. The proxy
    // lives only in this block; the later run goes straight to the server.
    const launcher::testing::LatencyProxy link(launcher::testing::port_of(server_.base_url()),
                                               {std::chrono::milliseconds(1), 256U << 10});
    ::testing::internal::CaptureStderr();
    sync_hdmap(SyncContext{app_, client_, install_.path(), link.base_url() + "/hdmap", transfers_},
               HdmapMode::Sync);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "hdmap: update failed (will retry next launch): b: HTTP 404 Not Found\n");
  }
  // Comparing digests keeps a failure message short, where comparing the contents would print 192
  // KiB twice.
  EXPECT_EQ(md5_hex(read_file(folder() / "a")), md5_hex(slow));
  EXPECT_FALSE(fs::exists(folder() / "a.part"));
  EXPECT_FALSE(fs::exists(folder() / "b.part"));
  EXPECT_FALSE(fs::exists(folder() / "atlas.json"));

  // The next launch fetches only what is missing.
  server_.clear_faults();
  restart_log();
  EXPECT_EQ(sync(), "hdmap: downloaded 1 atlas file(s)\n");
  EXPECT_EQ(server_.targets(),
            (std::vector<std::string>{"/hdmap/latest.json", file_target("r1", "b")}));
  EXPECT_EQ(marker(), R"({"rev":"r1"})");
}

// The revision and the names go into the address escaped, so any the manifest may list arrive.
TEST_F(HdmapSync, RevisionAndNamesAreEscapedInTheAddress) {
  // Each name holds something with a meaning in an address. "x%41" is the subtle one: with its
  // percent sign left as it is, the server would read "xA".
  const std::map<std::string, std::string> files = {
      {"a b", "space"},   {"50%", "percent"},       {"x?y", "query"},
      {"#h", "fragment"}, {"caf\xc3\xa9", "utf-8"}, {"a+b&c=d;[e]", "delimiters"},
      {"x%41", "escape"}};
  publish("r 1#", files);
  EXPECT_EQ(sync(), "hdmap: downloaded 7 atlas file(s)\n");
  for (const auto& [name, content] : files) EXPECT_EQ(read_file(folder() / name), content) << name;
  // Only the address is escaped; the marker and the file names on disk keep the original text.
  EXPECT_EQ(marker(), R"({"rev":"r 1#"})");
  const auto targets = server_.targets();
  ASSERT_EQ(targets.size(), 8U);
  // The targets follow the byte order of the raw names: "#h" is first because "#" is 0x23, and the
  // accented name is fifth, after "50%", "a b" and the one with delimiters.
  EXPECT_EQ(targets[1], "/hdmap/r%201%23/%23h?hash=" + md5_hex("fragment"));
  EXPECT_EQ(targets[5], "/hdmap/r%201%23/caf%C3%A9?hash=" + md5_hex("utf-8"));
}

TEST_F(HdmapSync, AManifestThatIsNotJsonIsReportedInPlainWords) {
  // Put by hand because publish() can only write valid JSON. The text has 7 characters, so the
  // input ends at column 8. The expected message includes the JSON library's own wording and may
  // need a change when that library changes.
  server_.put("hdmap/latest.json", R"({"rev":)");
  EXPECT_EQ(sync(),
            "hdmap: update failed (will retry next launch): failed to parse manifest: parse error "
            "at line 1, column 8: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal\n");
}

}  // namespace
}  // namespace launcher::downloader
