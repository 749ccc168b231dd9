// "start_game" and "get_graphics_engine" with real files and real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/download/client_running.hpp"
#include "support/sync_fixture.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The tests put a script or plain bytes at the path where the launcher expects the client, then
// run the command through `call`.
class StartGame : public testing::SyncCommandTest {
 protected:
  fs::path executable() const { return world_.install_dir() / world_.client_name(); }

  // A client that reports its working directory and argument count through a FIFO in the
  // install directory, so the test reads exactly when the client has run.
  void install_reporting_client(fs::perms mode) {
    // The braces give both commands one redirection, so the FIFO is opened once and the reader
    // meets end of file only after both lines. `$#` prints 0 when the client gets no arguments.
    write_file(executable(), "#!/bin/sh\n{ pwd; echo \"$#\"; } > report.fifo\n");
    fs::permissions(executable(), mode);
    // The FIFO has to exist before the launch. Otherwise the shell's redirection would create a
    // plain file and the reader would have nothing to wait on.
    ASSERT_EQ(mkfifo((world_.install_dir() / "report.fifo").c_str(), 0600), 0);
  }

  std::string read_report() const {
    // Opening for reading blocks until the script opens its end for writing, which makes this the
    // point where the test waits for the client.
    const int fd = ::open((world_.install_dir() / "report.fifo").c_str(), O_RDONLY);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // The report may arrive in several pieces; `read` returns 0 once the script has closed its
    // end.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }

  static fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }
};

TEST_F(StartGame, StartsTheClientInTheInstallDirectoryWithoutArguments) {
  // 0644 has no execute bit at all, so the launch has to add them: the mode checked below is 0755.
  install_reporting_client(fs::perms(0644));
  ASSERT_EQ(call("start_game", {{"clientName", "OpenGL"}}), Json(nullptr));
  EXPECT_EQ(read_report(), world_.install_dir().string() + "\n0\n");
  EXPECT_EQ(mode_of(executable()), fs::perms(0755));

  // Once the client has ended it must not linger as a zombie that still looks like a game.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The report can be complete slightly before the process is gone, hence the polling. The
  // deadline only bounds the wait; the check after the loop decides.
  while (commands::download::is_client_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(commands::download::is_client_running());
}

TEST_F(StartGame, AClientWithAnyExecuteBitKeepsItsMode) {
  // Only the owner may execute here, so a command that set 0755 regardless would fail the last
  // check.
  install_reporting_client(fs::perms(0744));
  ASSERT_EQ(call("start_game", {{"clientName", "OpenGL"}}), Json(nullptr));
  EXPECT_EQ(read_report(), world_.install_dir().string() + "\n0\n");
  EXPECT_EQ(mode_of(executable()), fs::perms(0744));
}

TEST_F(StartGame, RefusalsNameTheirCause) {
  // The configured name is "OpenGL": the lookup is case-sensitive.
  EXPECT_EQ(call("start_game", {{"clientName", "opengl"}}).error(),
            "Client 'opengl' not found in config");
  // This has to run before the file is written below, while the name is configured but nothing is
  // at its path.
  EXPECT_EQ(call("start_game", {{"clientName", "OpenGL"}}).error(),
            "Client executable not found: " + executable().string());
  EXPECT_NE(call("start_game", Json::object()).error().find("'clientName'"), std::string::npos);

  // With the execute bits set and no `#!` line or binary header, the refusal comes from the exec
  // itself.
  write_file(executable(), "neither a program nor a script");
  fs::permissions(executable(), fs::perms(0755));
  EXPECT_EQ(call("start_game", {{"clientName", "OpenGL"}}).error(),
            "Failed to launch game: Exec format error");
}

TEST_F(StartGame, GraphicsEngineComesFromTheClientSettings) {
  EXPECT_EQ(call("get_graphics_engine"), Json(0));
  // The key is indented and its value has trailing spaces, and 2 is still read.
  write_file(world_.home() / ".otclient/config.otml", "window: 1\n  graphicsEngine: 2  \n");
  EXPECT_EQ(call("get_graphics_engine"), Json(2));
  write_file(world_.home() / ".otclient/config.otml", "graphicsEngine: 2\xff\n");
  EXPECT_EQ(call("get_graphics_engine"), Json(0));  // not UTF-8: not read
}

}  // namespace
}  // namespace launcher
