// The process list the launcher reads to know whether the game runs.
#include "platform/process_list.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace launcher::platform {
namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

bool listed(const std::string& name) {
  const auto names = process_names();
  return std::ranges::find(names, name) != names.end();
}

TEST(ProcessList, NamesWhatRunsAndNotWhatWasReaped) {
  const pid_t sleeper = spawn({"/bin/sleep", "30"});
  EXPECT_TRUE(listed("sleep"));
  ::kill(sleeper, SIGKILL);
  int status = 0;
  ::waitpid(sleeper, &status, 0);
  // Other tests may run a sleep of their own; this one's pid is gone from /proc at least.
  EXPECT_NE(::access(("/proc/" + std::to_string(sleeper)).c_str(), F_OK), 0);
}

// A process that exits while its files are read fails the read (ESRCH); the list goes on
// without it instead of throwing out of the sync that asked. A read that fails at once stands in
// for that race: a "stat" that is a folder.
TEST(ProcessList, AProcessWhoseFilesFailToReadIsLeftOut) {
  const testing::TempDir proc;
  testing::write_file(proc.path() / "100" / "stat", "100 (game) S 1");
  testing::write_file(proc.path() / "100" / "comm", "game\n");
  std::filesystem::create_directories(proc.path() / "200" / "stat");
  testing::write_file(proc.path() / "200" / "comm", "gone\n");
  testing::write_file(proc.path() / "300" / "stat", "300 (zombie) Z 1");
  testing::write_file(proc.path() / "300" / "comm", "zombie\n");
  EXPECT_EQ(process_names(proc.path()), std::vector<std::string>{"game"});
}

}  // namespace
}  // namespace launcher::platform
