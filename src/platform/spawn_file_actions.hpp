#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace launcher::platform {

// Owns a posix_spawn file-actions object.
class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Starts argv[0] (a path) with `argv` and this process's environment; the error is the
// system's description of why it could not start.
[[nodiscard]] inline Result<pid_t> spawn_program(const std::vector<std::string>& argv,
                                                 SpawnFileActions& actions) {
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  raw.reserve(args.size() + 1);
  for (auto& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc =
          posix_spawn(&pid, args[0].c_str(), actions.get(), nullptr, raw.data(), environ);
      rc != 0) {
    return fail(std::generic_category().message(rc));
  }
  return pid;
}

// Waits for `pid` to end: its exit status, or -1 when a signal ended it.
[[nodiscard]] inline Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::generic_category().message(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace launcher::platform
