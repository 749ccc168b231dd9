/*
 * Runs a program with its outputs, and its input when given, on pipes. capture_program makes the
 * pipes, spawns the child and closes the child's ends on this side; exchange then moves the data
 * in one poll loop until its ends are closed, and only after that is the child waited for. Waiting
 * first could hang, with the child stuck on a full pipe that no one drains.
 */
#include "platform/capture_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/unique_fd.hpp"
#include "platform/spawn_file_actions.hpp"

namespace launcher::platform {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

[[nodiscard]] Result<Pipe> make_pipe() {
  int fds[2];
  // Without O_CLOEXEC the child would keep the write end of its own input open and never read end
  // of file there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::generic_category().message(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void keep_tail(std::string& text, const char* data, std::size_t n) {
  text.append(data, n);
  // The oldest bytes go: 65000 held plus 4096 new make 69096, so the first 3560 are erased to
  // leave 65536.
  if (text.size() > CAPTURE_LIMIT) text.erase(0, text.size() - CAPTURE_LIMIT);
}

// Feeds `input` and drains both outputs together, so a child that writes much before it reads
// (or the reverse) never blocks on us.
void exchange(UniqueFd& in, std::string_view input, UniqueFd& out, UniqueFd& err,
              ProgramOutput& result) {
  // Closing at once lets the child read end of file instead of waiting for input that never comes.
  if (in && input.empty()) in.reset();
  std::array<char, 4096> buffer{};
  while (in || out || err) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    // Closed ends get no slot, so slots shift between rounds; owners leads from a slot back to its
    // descriptor.
    UniqueFd* owners[3] = {};
    for (UniqueFd* fd : {&in, &out, &err}) {
      if (!*fd) continue;
      fds[count] = {fd->get(), static_cast<short>(fd == &in ? POLLOUT : POLLIN), 0};
      owners[count++] = fd;
    }
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // poll also reports a hang-up or an error nobody asked for. The read or write below then
      // returns 0 or less, and that closes the end.
      if (fds[i].revents == 0) continue;
      UniqueFd& fd = *owners[i];
      if (&fd == &in) {
        const ssize_t n = ::write(fd.get(), input.data(), input.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fd.reset();  // the reader went away: what is left is not wanted
          continue;
        }
        // The pipe may take only part of the input; the rest waits for the next round.
        input.remove_prefix(static_cast<std::size_t>(n));
        if (input.empty()) fd.reset();
        continue;
      }
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fd.reset();
        continue;
      }
      keep_tail(&fd == &out ? result.out : result.err, buffer.data(), static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

Result<ProgramOutput> capture_program(const std::vector<std::string>& argv,
                                      std::optional<std::string_view> input) {
  if (argv.empty()) return fail("no program to run");
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  std::optional<Pipe> in;
  if (input) {
    auto made = make_pipe();
    if (!made) return fail(made.error());
    in = std::move(*made);
    // Our end must not block the poll loop.
    ::fcntl(in->write.get(), F_SETFL, O_NONBLOCK);
  }
  SpawnFileActions actions;
  // dup2 clears close-on-exec on the copies; the originals close themselves in the child.
  if (in) posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  const auto pid = spawn_program(argv, actions);
  if (!pid) return fail(pid.error());
  // As long as a write end stays open here, the outputs never reach end of file and exchange would
  // not return.
  out->write.reset();
  err->write.reset();
  UniqueFd in_write;
  if (in) {
    in->read.reset();
    in_write = std::move(in->write);
  }
  // A reader that goes away early must not end this process.
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocked after the spawn, so the child does not inherit the changed mask. A write to a closed
  // pipe now fails with EPIPE, and exchange drops the rest of the input.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ProgramOutput result;
  exchange(in_write, input.value_or(std::string_view{}), out->read, err->read, result);
  const timespec no_wait{};
  // Takes a pending SIGPIPE away before the old mask returns, since unblocking would otherwise
  // deliver it.
  while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  auto status = wait_for_exit(*pid);
  if (!status) return fail(status.error());
  result.status = *status;
  return result;
}

}  // namespace launcher::platform
