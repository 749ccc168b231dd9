/*
 * Passes filled buffers from a producer to one writing thread. A buffer leaves free_ through
 * acquire, enters jobs_ through submit, and returns to free_ once run is done with it. One mutex
 * guards both lists, and one condition variable serves all waits, so changes wake every waiter.
 * The first acquire starts the thread without a lock and must not race with another.
 */
#include "downloader/zip/background_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>

#include "base/write_all.hpp"

namespace launcher::downloader::zip {

BackgroundWriter::BackgroundWriter(std::size_t buffer_size, std::size_t buffer_count)
    : buffer_size_(buffer_size), buffer_count_(buffer_count) {}

void BackgroundWriter::start() {
  {
    const MutexLock lock(mutex_);
    for (std::size_t i = 0; i < buffer_count_; ++i) {
      buffers_.emplace_back(new std::uint8_t[buffer_size_]);
      free_.push_back(buffers_.back().get());
    }
  }
  thread_ = std::thread([this] { run(); });
}

// Jobs still queued are written before the thread ends, so their descriptors must stay open until
// then.
BackgroundWriter::~BackgroundWriter() {
  if (!thread_.joinable()) return;
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::span<std::uint8_t> BackgroundWriter::acquire() {
  if (!thread_.joinable()) start();
  // A caller that holds all the buffers itself, neither submitted nor released, would wait here
  // without end.
  const MutexLock lock(mutex_);
  while (free_.empty()) changed_.wait(mutex_);
  std::uint8_t* data = free_.back();
  free_.pop_back();
  return {data, buffer_size_};
}

void BackgroundWriter::submit(int fd, std::span<std::uint8_t> buffer, std::size_t size) {
  {
    const MutexLock lock(mutex_);
    jobs_.push_back({fd, buffer.data(), size});
  }
  changed_.notify_all();
}

void BackgroundWriter::release(std::span<std::uint8_t> buffer) { give_back(buffer.data()); }

void BackgroundWriter::give_back(std::uint8_t* data) {
  {
    const MutexLock lock(mutex_);
    free_.push_back(data);
  }
  changed_.notify_all();
}

bool BackgroundWriter::failed() {
  const MutexLock lock(mutex_);
  return static_cast<bool>(error_);
}

std::error_code BackgroundWriter::finish() {
  const MutexLock lock(mutex_);
  while (!jobs_.empty() || writing_) changed_.wait(mutex_);
  return std::exchange(error_, {});
}

void BackgroundWriter::run() {
  for (;;) {
    Job job{};
    bool failed = false;
    {
      const MutexLock lock(mutex_);
      while (!stopping_ && jobs_.empty()) changed_.wait(mutex_);
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
      writing_ = true;
      failed = static_cast<bool>(error_);
    }
    // Runs without the lock, so the producer can go on meanwhile. After an error the write is
    // skipped, but the buffer still returns to free_.
    const std::error_code error =
        failed ? std::error_code()
               : write_all(job.fd, std::as_bytes(std::span(job.data, job.size)));
    const MutexLock lock(mutex_);
    if (error) error_ = error;
    writing_ = false;
    free_.push_back(job.data);
    changed_.notify_all();
  }
}

}  // namespace launcher::downloader::zip
