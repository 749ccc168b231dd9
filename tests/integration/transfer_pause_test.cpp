// The player's pause of a synchronisation's transfers, against a real server: the transfer ends
// and keeps its bytes, nothing is asked while paused, and the resume asks for the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/events.hpp"
#include "downloader/client/download_archive.hpp"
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

}  // namespace
}  // namespace launcher
