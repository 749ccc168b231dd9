#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace launcher::testing {

// Holds the first opening of one file, by any process, until released: a point at which a test
// knows that a program is about to write that file, and can stop it there. Every other opening
// of a file in the same folder goes on at once. Watching openings takes privileges (root);
// without them unavailable() says why.
class OpenGate {
 public:
  OpenGate(const std::filesystem::path& folder, const std::string& name);
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;
  ~OpenGate();  // lets everything go on

  const std::string& unavailable() const { return unavailable_; }

  // Waits until a process is held opening the file; false after `timeout`.
  bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  void watch();
  void allow(int event_fd) const;

  std::string target_;
  std::string unavailable_;
  int fanotify_ = -1;
  int stop_ = -1;  // an eventfd that ends the watch
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = -1;  // the held opening's event descriptor
  bool was_held_ = false;
  std::thread watcher_;
};

}  // namespace launcher::testing
