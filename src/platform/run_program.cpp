#include "platform/run_program.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/unique_fd.hpp"
#include "platform/spawn_file_actions.hpp"

namespace launcher::platform {
namespace {

// Writes everything it can; a reader that went away early is not an error of ours. SIGPIPE is
// blocked on this thread meanwhile and a pending one consumed, so it cannot end the process.
void write_input(int fd, std::string_view bytes) {
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool broken = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

Result<int> run_program(const std::vector<std::string>& argv,
                        std::optional<std::string_view> input) {
  if (argv.empty()) return fail("no program to run");
  SpawnFileActions actions;
  UniqueFd read_end;
  UniqueFd write_end;
  if (input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::generic_category().message(errno));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // dup2 onto 0 clears close-on-exec there; both pipe ends close themselves in the child.
    posix_spawn_file_actions_adddup2(actions.get(), read_end.get(), STDIN_FILENO);
  }
  const auto pid = spawn_program(argv, actions);
  if (!pid) return fail(pid.error());
  read_end.reset();
  if (input) {
    write_input(write_end.get(), *input);
    write_end.reset();
  }
  return wait_for_exit(*pid);
}

}  // namespace launcher::platform
