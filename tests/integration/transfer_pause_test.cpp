// The player's pause of a synchronisation's transfers, against a real server: the transfer ends
// and keeps its bytes, nothing is asked while paused, and the resume asks for the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/events.hpp"
#include "downloader/client/download_archive.hpp"
#include "downloader/http/range_fetch.hpp"
#include "downloader/http/transfer_control.hpp"
#include "support/content_server.hpp"
#include "support/recording_app.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Bytes whose digest catches a piece out of place.
std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242U;
  for (char& c : bytes) {
    x ^= x << 13U;
    x ^= x >> 17U;
    x ^= x << 5U;
    c = static_cast<char>(x & 0xFFU);
  }
  return bytes;
}

class TransferPause : public ::testing::Test {
 protected:
  TransferPause() { server_.put("a.bin", bytes_); }

  // Downloads the archive on its own thread, as a synchronisation's task would.
  std::thread start() {
    return std::thread([this] {
      result_ = downloader::download_archive(sync_, server_.base_url(),
                                             {"a.bin", bytes_.size(), testing::md5_hex(bytes_)},
                                             temp_.path());
    });
  }

  const std::string bytes_ = varied_bytes(400'000);
  testing::ContentServer server_;
  testing::TempDir temp_;
  testing::RecordingApp app_;
  downloader::TransferControl control_;
  const downloader::HttpClient client_ = downloader::HttpClient::create().value();
  const downloader::SyncContext sync_{
      app_, client_, temp_.path(), std::nullopt, downloader::HDMAP_TRANSFERS, {}, &control_};
  Result<fs::path> result_ = fail("not run");
};

TEST_F(TransferPause, APausedTransferKeepsItsBytesAndTheResumeAsksForTheRest) {
  server_.set_fault("/a.bin", {.piece_size = 16384, .stall_after = 100'000, .times = 1});
  std::thread run = start();
  ASSERT_TRUE(server_.wait_for_stalls(1));
  ASSERT_TRUE(app_.wait_for(EVENT_DOWNLOAD_PROGRESS));  // 64 KiB of the stalled 100 kB are in
  control_.pause();
  server_.release_stalls();
  ASSERT_TRUE(app_.wait_for(EVENT_DOWNLOAD_PAUSED));
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_PAUSED)[0], Json({{"phase", "client"}}));

  // Stopped within a piece of the pause; nothing more is asked while paused.
  const auto kept = fs::file_size(temp_.path() / "a.bin");
  EXPECT_GE(kept, 65'536U);
  EXPECT_LT(kept, bytes_.size());
  EXPECT_EQ(server_.requests().size(), 1U);
  const std::size_t progress_before = app_.payloads(EVENT_DOWNLOAD_PROGRESS).size();

  control_.resume();
  run.join();
  ASSERT_TRUE(result_.has_value()) << result_.error();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
  // After the resume the bar goes on from the kept bytes: they come with every report.
  const auto progress = app_.payloads(EVENT_DOWNLOAD_PROGRESS);
  ASSERT_GT(progress.size(), progress_before);
  for (std::size_t i = progress_before; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["kept"], kept);
    EXPECT_EQ(progress[i]["total"], bytes_.size() - kept);
  }
}

TEST_F(TransferPause, APauseBetweenTransfersHoldsTheNextBeforeItsRequest) {
  // As when the pause comes during the extraction: the next transfer waits for the resume.
  control_.pause();
  std::thread run = start();
  ASSERT_TRUE(app_.wait_for(EVENT_DOWNLOAD_PAUSED));
  EXPECT_EQ(server_.requests().size(), 0U);
  control_.resume();
  run.join();
  ASSERT_TRUE(result_.has_value()) << result_.error();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_PAUSED).size(), 1U);
}

// The range fetches of an update by entries or pieces, paused: what arrived stays, and the next
// call asks for the spans less those bytes.
class RangeFetchPause : public TransferPause {
 protected:
  // The file the spans go into, of the whole file's length, as a partial update's.
  RangeFetchPause() {
    const std::ofstream created(sparse_);
    fs::resize_file(sparse_, bytes_.size());
  }

  // Fetches the spans still in `left_` on its own thread.
  std::thread start_fetch() {
    return std::thread([this] { fetched_ = downloader::fetch_ranges(client_, fetch_, left_); });
  }

  std::vector<std::string> ranges_asked() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) out.push_back(*request.header("Range"));
    return out;
  }

  // Every byte of the spans is the file's.
  void expect_spans_written() const {
    const std::string written = testing::read_file(sparse_);
    for (const auto& span : SPANS) {
      EXPECT_TRUE(written.substr(span.offset, span.length) ==
                  bytes_.substr(span.offset, span.length))
          << span.offset;
    }
  }

  static std::string range_of(const std::vector<downloader::ByteSpan>& spans) {
    std::string out;
    for (const auto& span : spans) {
      out += out.empty() ? "bytes=" : ",";
      out += std::to_string(span.offset) + "-" + std::to_string(span.end() - 1);
    }
    return out;
  }

  const std::vector<downloader::ByteSpan> SPANS = {
      {0, 50'000}, {100'000, 100'000}, {250'000, 100'000}};
  const fs::path sparse_ = temp_.path() / "sparse";
  // Waits until the fetch has written `bytes` in all.
  bool wait_for_arrived(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    return arrived_changed_.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return arrived_ >= bytes; });
  }

  std::uint64_t arrived() {
    const std::lock_guard lock(mutex_);
    return arrived_;
  }

  std::mutex mutex_;
  std::condition_variable arrived_changed_;
  std::uint64_t arrived_ = 0;
  downloader::RangeFetch fetch_{server_.base_url() + "/a.bin",
                                {},
                                bytes_.size(),
                                sparse_,
                                [this](std::uint64_t bytes) {
                                  {
                                    const std::lock_guard lock(mutex_);
                                    arrived_ += bytes;
                                  }
                                  arrived_changed_.notify_all();
                                },
                                &control_};
  downloader::RangesLeft left_{SPANS};
  Result<std::string> fetched_ = fail("not run");
};

TEST_F(RangeFetchPause, APausedFetchLeavesWhatIsMissingAndTheNextCallAsksForThatAlone) {
  // Held within the second span; once released, one more piece and the end.
  server_.set_fault(
      "/a.bin", {.piece_size = 16384, .cut_after = 136'384, .stall_after = 120'000, .times = 1});
  std::thread run = start_fetch();
  ASSERT_TRUE(server_.wait_for_stalls(1));
  ASSERT_TRUE(wait_for_arrived(100'000));
  control_.pause();
  server_.release_stalls();
  run.join();
  ASSERT_FALSE(fetched_.has_value());
  EXPECT_TRUE(downloader::is_pause(fetched_.error())) << fetched_.error();
  const std::uint64_t kept = arrived();
  const std::string first = range_of(SPANS);
  const std::string rest = testing::ranges_after(first, bytes_.size(), kept);
  EXPECT_EQ(range_of(left_.spans), rest);
  EXPECT_EQ(left_.validator, testing::ContentServer::etag_of(bytes_));

  // Still paused: the next call sends nothing.
  run = start_fetch();
  run.join();
  EXPECT_TRUE(!fetched_ && downloader::is_pause(fetched_.error()));
  EXPECT_EQ(server_.requests().size(), 1U);

  control_.resume();
  run = start_fetch();
  run.join();
  ASSERT_TRUE(fetched_.has_value()) << fetched_.error();
  EXPECT_TRUE(left_.spans.empty());
  EXPECT_EQ(arrived(), 250'000U);
  EXPECT_EQ(ranges_asked(), (std::vector<std::string>{first, rest}));
  EXPECT_EQ(server_.requests()[1].header("If-Range"), testing::ContentServer::etag_of(bytes_));
  expect_spans_written();
}

TEST_F(RangeFetchPause, AHostThatServesOneRangeAtATimeIsNotAskedForSeveralAgain) {
  // The request for the three spans is answered with the whole file, left unread; the first
  // span's own request is held.
  testing::Fault fault{.piece_size = 8192, .stall_after = 20'000, .times = 2};
  fault.answer = [](const std::string& range,
                    const std::string& content) -> std::optional<testing::RawAnswer> {
    if (range.find(',') == std::string::npos) return std::nullopt;
    return testing::RawAnswer{200, {{"ETag", testing::ContentServer::etag_of(content)}}, content};
  };
  server_.set_fault("/a.bin", fault);
  std::thread run = start_fetch();
  ASSERT_TRUE(server_.wait_for_stalls(1));
  ASSERT_TRUE(wait_for_arrived(16'384));
  control_.pause();
  server_.release_stalls();
  run.join();
  ASSERT_TRUE(!fetched_ && downloader::is_pause(fetched_.error()));
  EXPECT_TRUE(left_.one_span_per_request);
  const std::uint64_t kept = arrived();
  ASSERT_LE(kept, 20'000U);

  // Served normally from here on: several ranges would be answered, but are not asked for.
  control_.resume();
  run = start_fetch();
  run.join();
  ASSERT_TRUE(fetched_.has_value()) << fetched_.error();
  // After the resume, one span to a request from where the first one stopped.
  EXPECT_EQ(ranges_asked(),
            (std::vector<std::string>{range_of(SPANS), "bytes=0-49999",
                                      "bytes=" + std::to_string(kept) + "-49999",
                                      "bytes=100000-199999", "bytes=250000-349999"}));
  expect_spans_written();
}

}  // namespace
}  // namespace launcher
