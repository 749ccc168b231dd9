/*
 * Holds a process at the moment it opens a chosen file, using fanotify permission events, which
 * make the opener wait for an answer. The constructor marks the folder and starts a thread in
 * watch(); that thread answers openings through allow(), but keeps the first one of the target
 * unanswered in held_ and wakes wait_until_held(). The destructor stops the thread through the
 * eventfd and joins it before it touches held_, which is why it needs no lock there.
 */
#include "support/open_gate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace launcher::testing {
namespace {

// readlink adds no terminator, so the length it returns marks the end of the path.
std::string path_of(int fd) {
  std::array<char, PATH_MAX> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// The folder is made canonical because path_of() yields resolved paths: one reached through a
// symbolic link would otherwise never match.
OpenGate::OpenGate(const std::filesystem::path& folder, const std::string& name)
    : target_((std::filesystem::canonical(folder) / name).string()) {
  fanotify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (fanotify_ < 0) {
    unavailable_ = std::string("watching openings was refused (") + std::strerror(errno) +
                   "); this needs root";
    return;
  }
  if (::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                      folder.c_str()) != 0) {
    unavailable_ = "cannot watch " + folder.string() + ": " + std::strerror(errno);
    ::close(fanotify_);
    // A value of -1 tells the destructor that there is no thread to join and no eventfd to close.
    fanotify_ = -1;
    return;
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  watcher_ = std::thread([this] { watch(); });
}

OpenGate::~OpenGate() {
  if (fanotify_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(stop_, &one, sizeof one);
  watcher_.join();
  if (held_ >= 0) allow(held_);
  ::close(stop_);
  ::close(fanotify_);  // answers whatever is still pending with "allow"
}

bool OpenGate::wait_until_held(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return was_held_; });
}

void OpenGate::allow(int event_fd) const {
  const fanotify_response response{event_fd, FAN_ALLOW};
  [[maybe_unused]] const auto ignored = ::write(fanotify_, &response, sizeof response);
  ::close(event_fd);
}

void OpenGate::watch() {
  std::array<char, 8192> buffer{};
  for (;;) {
    std::array<pollfd, 2> fds{{{fanotify_, POLLIN, 0}, {stop_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t length = ::read(fanotify_, buffer.data(), buffer.size());
    if (length <= 0) {
      if (length < 0 && errno == EINTR) continue;
      return;
    }
    // Each event is copied out, so no pointer into the buffer needs the metadata's alignment.
    const auto end = static_cast<std::size_t>(length);
    for (std::size_t at = 0; at + sizeof(fanotify_event_metadata) <= end;) {
      fanotify_event_metadata event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      // Without this check a record length of 0 would keep `at` in place and loop forever.
      if (event.event_len < sizeof event || event.event_len > end - at) break;
      at += event.event_len;
      if (event.fd < 0) continue;
      const std::lock_guard lock(mutex_);
      if (!was_held_ && (event.mask & FAN_OPEN_PERM) != 0 && path_of(event.fd) == target_) {
        held_ = event.fd;
        was_held_ = true;
        changed_.notify_all();
        // Skipping allow() is what keeps the opener blocked.
        continue;
      }
      allow(event.fd);
    }
  }
}

}  // namespace launcher::testing
