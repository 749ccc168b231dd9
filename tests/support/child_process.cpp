/*
 * Runs a program in a forked process with pipes on its three standard streams, and gathers what it
 * prints. The constructor starts the child, and pump() then moves the bytes: one poll() over the
 * open pipes per call, sending pending input and appending output to result_. The waiting, writing
 * and finishing methods are loops around pump(), so output is also collected while input is being
 * written. A descriptor of -1 marks a closed pipe, and those loops end on it. finish() reaps the
 * child and resets pid_, which tells the destructor that nothing is left to wait for.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace launcher::testing {
namespace {

std::vector<std::string> merged_environment(const ChildOptions& options) {
  std::map<std::string, std::string> env;
  // Entries are split at the first '=', so a value may itself contain one; an entry without any is
  // dropped.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) {
    std::string entry = name;
    entry += '=';
    entry += value;
    out.push_back(std::move(entry));
  }
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : stdin_text_(options.stdin_text), keep_stdin_open_(options.keep_stdin_open) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const auto env_strings = merged_environment(options);
  std::vector<char*> env_ptrs;
  env_ptrs.reserve(env_strings.size() + 1);
  for (const auto& s : env_strings) env_ptrs.push_back(const_cast<char*>(s.c_str()));
  env_ptrs.push_back(nullptr);
  std::vector<char*> arg_ptrs;
  arg_ptrs.reserve(argv.size() + 1);
  for (const auto& s : argv) arg_ptrs.push_back(const_cast<char*>(s.c_str()));
  arg_ptrs.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // dup2() copies do not inherit O_CLOEXEC, so descriptors 0 to 2 survive execve() while the
  // original pipe ends close. execve() does no PATH search, so argv[0] has to be a path. A failed
  // chdir shows up as exit status 126, a failed exec as 127.
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // With nothing to send, the child sees end of input at once.
  if (stdin_text_.empty() && !keep_stdin_open_) close_fd(in_fd_);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) finish();
}

void ChildProcess::pump() {
  pollfd fds[3];
  int n = 0;
  // Polled only while text is pending: an idle pipe is writable nearly all the time and would make
  // poll() return without anything to do.
  if (in_fd_ >= 0 && written_ < stdin_text_.size()) fds[n++] = {in_fd_, POLLOUT, 0};
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return;
  if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
    // A lasting failure would leave the callers' loops spinning: stop reading instead.
    if (errno != EINTR) {
      close_fd(in_fd_);
      close_fd(out_fd_);
      close_fd(err_fd_);
    }
    return;
  }
  char buffer[65536];
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_fd_) {
      const ssize_t w =
          ::write(in_fd_, stdin_text_.data() + written_, stdin_text_.size() - written_);
      if (w > 0) written_ += static_cast<std::size_t>(w);
      if (w < 0 || (written_ == stdin_text_.size() && !keep_stdin_open_)) close_fd(in_fd_);
      continue;
    }
    const bool is_out = fds[i].fd == out_fd_;
    const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
    // A hang-up also sets revents; read() then returns what is still buffered and finally 0, which
    // closes our end.
    if (r > 0) {
      (is_out ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      close_fd(is_out ? out_fd_ : err_fd_);
    }
  }
}

bool ChildProcess::wait_for(const std::string& stream, std::string_view text) {
  // `stream` refers to a member of result_ that pump() appends to. The search covers everything
  // gathered so far, so text split over two reads is found, and text that arrived before the call
  // matches at once.
  while (stream.find(text) == std::string::npos) {
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    pump();
  }
  return true;
}

void ChildProcess::write_stdin(std::string_view text) {
  stdin_text_.append(text);
  while (in_fd_ >= 0 && written_ < stdin_text_.size()) pump();
}

bool ChildProcess::wait_for_stderr(std::string_view text) { return wait_for(result_.err, text); }

bool ChildProcess::wait_for_stdout(std::string_view text) { return wait_for(result_.out, text); }

void ChildProcess::send_signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

ChildResult ChildProcess::finish() {
  if (keep_stdin_open_) {
    while (in_fd_ >= 0 && written_ < stdin_text_.size()) pump();
    close_fd(in_fd_);
  }
  while (out_fd_ >= 0 || err_fd_ >= 0) pump();
  // Still open if the child closed both outputs before taking all its input.
  close_fd(in_fd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result_;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  return ChildProcess(argv, options).finish();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but the final line feed adds none.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace launcher::testing
