#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::string stdin_text;
  // Variables to set (a value) or remove (none) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string working_dir;
  // Standard input stays open after `stdin_text` for write_stdin(), until finish().
  bool keep_stdin_open = false;
};

// A program running beside the test, its standard streams connected to pipes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Reads the child's output until its standard error holds `text`; false when the child closed
  // its streams first.
  bool wait_for_stderr(std::string_view text);
  // The same for standard output.
  bool wait_for_stdout(std::string_view text);
  const ChildResult& output_so_far() const { return result_; }

  // Writes `text` to the child's standard input (kept open with `keep_stdin_open`).
  void write_stdin(std::string_view text);

  // Sends `signal` to the child, for programs that run until they are told to stop.
  void send_signal(int signal) const;

  // Reads both streams to their end and waits for the child to exit.
  ChildResult finish();

 private:
  // Waits for a ready pipe, then feeds the child its input or gathers its output.
  void pump();
  bool wait_for(const std::string& stream, std::string_view text);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string stdin_text_;
  std::size_t written_ = 0;
  bool keep_stdin_open_ = false;
  ChildResult result_;
};

// Runs a program to completion, feeding it stdin_text and capturing both output streams.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Splits captured output into lines (without their line feeds).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace launcher::testing
