#include "downloader/local/lane_digests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/unique_fd.hpp"

namespace launcher::downloader {
namespace {

// Per lane. Large enough that a kernel call covers many blocks, small enough that a scan's
// lanes stay within a few MiB.
constexpr std::size_t LANE_BUFFER = std::size_t{64} * 1024;
constexpr std::size_t BLOCK = 64;
// Room behind the data for MD5's final padding blocks.
constexpr std::size_t BUFFER_CAPACITY = LANE_BUFFER + 2 * BLOCK;
constexpr std::size_t NO_FILE = static_cast<std::size_t>(-1);

struct Lane {
  UniqueFd fd;
  std::size_t file = NO_FILE;
  std::unique_ptr<std::byte[]> buffer = std::make_unique<std::byte[]>(BUFFER_CAPACITY);
  std::size_t begin = 0;  // unprocessed bytes are [begin, end)
  std::size_t end = 0;
  std::uint64_t length = 0;  // bytes read from the file so far
  bool padded = false;       // the file is read whole and its final blocks are in the buffer

  bool active() const { return file != NO_FILE; }
  std::size_t pending_blocks() const { return (end - begin) / BLOCK; }
};

class LaneRun {
 public:
  LaneRun(const LaneKernel& kernel, std::span<const std::filesystem::path> files,
          std::atomic<std::size_t>& next, std::span<std::optional<ManifestEntry>> results)
      : kernel_(kernel),
        files_(files),
        next_(next),
        results_(results),
        lanes_(kernel.lanes),
        state_(4 * kernel.lanes),
        idle_data_(std::make_unique<std::byte[]>(BUFFER_CAPACITY)),
        data_(kernel.lanes) {}

  void run() {
    for (;;) {
      if (next_.load() >= ABANDON_LANES) return;
      std::size_t blocks = NO_FILE;
      std::size_t busy = 0;
      for (std::size_t l = 0; l < lanes_.size(); ++l) {
        if (!make_ready(l)) continue;
        blocks = std::min(blocks, lanes_[l].pending_blocks());
        ++busy;
      }
      if (busy == 0) return;  // every lane idle: no file left
      // The largest files end a scan with few busy lanes, none to be refilled: a wide call would
      // cost them all as much as a full one.
      if (next_.load() >= files_.size() && busy * 4 <= lanes_.size()) {
        digest_busy_lanes_alone();
        continue;
      }
      for (std::size_t l = 0; l < lanes_.size(); ++l) {
        data_[l] = lanes_[l].active() ? lanes_[l].buffer.get() + lanes_[l].begin : idle_data_.get();
      }
      kernel_.compress(state_.data(), data_.data(), blocks);
      for (std::size_t l = 0; l < lanes_.size(); ++l) {
        Lane& lane = lanes_[l];
        if (!lane.active()) continue;
        lane.begin += blocks * BLOCK;
        if (lane.padded && lane.begin == lane.end) finish(l);
      }
    }
  }

 private:
  // Gives lane `l` a file if it has none and at least one block to digest. False when no file
  // is left for it.
  bool make_ready(std::size_t l) {
    Lane& lane = lanes_[l];
    for (;;) {
      if (!lane.active() && !start_next_file(l)) return false;
      if (top_up(lane)) return true;
      lane.fd.reset();  // unreadable: the file gets no result
      lane.file = NO_FILE;
    }
  }

  // Digests what every busy lane holds with the single-lane kernel, each from its own state.
  void digest_busy_lanes_alone() {
    const LaneKernel& single = single_lane_kernel();
    for (std::size_t l = 0; l < lanes_.size(); ++l) {
      Lane& lane = lanes_[l];
      if (!lane.active()) continue;
      std::uint32_t words[4];
      for (std::size_t w = 0; w < 4; ++w) words[w] = state_[w * lanes_.size() + l];
      const std::byte* data = lane.buffer.get() + lane.begin;
      const std::size_t blocks = lane.pending_blocks();
      single.compress(words, &data, blocks);
      for (std::size_t w = 0; w < 4; ++w) state_[w * lanes_.size() + l] = words[w];
      lane.begin += blocks * BLOCK;
      if (lane.padded && lane.begin == lane.end) finish(l);
    }
  }

  bool start_next_file(std::size_t l) {
    Lane& lane = lanes_[l];
    for (std::size_t i = next_.fetch_add(1); i < files_.size(); i = next_.fetch_add(1)) {
      UniqueFd fd(::open(files_[i].c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) continue;
      (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      lane.fd = std::move(fd);
      lane.file = i;
      lane.begin = lane.end = 0;
      lane.length = 0;
      lane.padded = false;
      for (std::size_t w = 0; w < 4; ++w) state_[w * lanes_.size() + l] = MD5_INITIAL_STATE[w];
      return true;
    }
    return false;
  }

  // Reads until the lane holds a whole block or the file's final blocks. False on a read error.
  static bool top_up(Lane& lane) {
    while (lane.pending_blocks() == 0 && !lane.padded) {
      const std::size_t pending = lane.end - lane.begin;
      std::memmove(lane.buffer.get(), lane.buffer.get() + lane.begin, pending);
      lane.begin = 0;
      lane.end = pending;
      const ssize_t n = ::read(lane.fd.get(), lane.buffer.get() + lane.end, LANE_BUFFER - lane.end);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        pad(lane);
      } else {
        lane.end += static_cast<std::size_t>(n);
        lane.length += static_cast<std::uint64_t>(n);
      }
    }
    return true;
  }

  // MD5's ending: 0x80, zeros up to 56 mod 64, then the length in bits, little-endian.
  static void pad(Lane& lane) {
    std::byte* buffer = lane.buffer.get();
    buffer[lane.end++] = std::byte{0x80};
    while (lane.end % BLOCK != BLOCK - 8) buffer[lane.end++] = std::byte{0};
    const std::uint64_t bits = lane.length * 8;
    for (int i = 0; i < 8; ++i)
      buffer[lane.end++] = static_cast<std::byte>((bits >> (8 * i)) & 0xFF);
    lane.padded = true;
  }

  void finish(std::size_t l) {
    Lane& lane = lanes_[l];
    std::uint32_t words[4];
    for (std::size_t w = 0; w < 4; ++w) words[w] = state_[w * lanes_.size() + l];
    struct stat st {};
    const std::uint64_t size =
        ::fstat(lane.fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    results_[lane.file] = ManifestEntry{size, md5_state_hex(words)};
    lane.fd.reset();
    lane.file = NO_FILE;
  }

  const LaneKernel& kernel_;
  std::span<const std::filesystem::path> files_;
  std::atomic<std::size_t>& next_;
  std::span<std::optional<ManifestEntry>> results_;
  std::vector<Lane> lanes_;
  std::vector<std::uint32_t> state_;
  std::unique_ptr<std::byte[]> idle_data_;  // what idle lanes digest; their result is dropped
  std::vector<const std::byte*> data_;
};

}  // namespace

void digest_files_in_lanes(const LaneKernel& kernel, std::span<const std::filesystem::path> files,
                           std::atomic<std::size_t>& next,
                           std::span<std::optional<ManifestEntry>> results) {
  LaneRun(kernel, files, next, results).run();
}

}  // namespace launcher::downloader
