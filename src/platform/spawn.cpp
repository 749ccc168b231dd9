/*
 * Starts a program with posix_spawn and leaves a detached thread to wait for its end, so the
 * caller gets back only success or an error text.
 */
#include "platform/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "platform/spawn_file_actions.hpp"

namespace launcher::platform {

Status spawn_detached(const std::filesystem::path& program,
                      const std::filesystem::path& working_dir) {
  SpawnFileActions actions;
  const std::string dir = working_dir.string();
  if (const int rc = posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str()); rc != 0) {
    return fail(std::generic_category().message(rc));
  }
  std::string path = program.string();
  // posix_spawn takes mutable strings, so argv points into the local path, which must live until
  // the call returns.
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed chdir or exec as its result, so errors are not lost.
  if (const int rc = posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv, environ);
      rc != 0) {
    return fail(std::generic_category().message(rc));
  }
  // The thread copies pid, since this function may return while the child still runs.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace launcher::platform
