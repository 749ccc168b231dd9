#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.hpp"

namespace launcher::downloader::zip {

// Writes pieces of content to files on a thread of its own, so that decoding the next piece
// overlaps the system copying the last one into the page cache. The pieces live in a few
// buffers lent out by acquire() and returned once written. The thread and the buffers come
// with the first acquire(), so an archive without file content costs neither.
class BackgroundWriter {
 public:
  BackgroundWriter(std::size_t buffer_size, std::size_t buffer_count);
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

  // A free buffer to fill; waits while all of them are queued for writing.
  std::span<std::uint8_t> acquire();
  // Queues the front `size` bytes of an acquired buffer for writing to `fd`.
  void submit(int fd, std::span<std::uint8_t> buffer, std::size_t size);
  // Gives back an acquired buffer without writing it.
  void release(std::span<std::uint8_t> buffer);
  // Whether a write has failed since the last finish().
  bool failed();
  // Waits until everything queued has been written; returns the first write error since the
  // last call (later pieces are dropped once one has failed).
  std::error_code finish();

 private:
  struct Job {
    int fd;
    std::uint8_t* data;
    std::size_t size;
  };

  void start();
  void run();
  void give_back(std::uint8_t* data);

  std::size_t buffer_size_;
  std::size_t buffer_count_;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
  Mutex mutex_;
  CondVar changed_;
  std::vector<std::uint8_t*> free_ GUARDED_BY(mutex_);
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  bool writing_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::error_code error_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace launcher::downloader::zip
