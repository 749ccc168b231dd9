#include "platform/process_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "base/unique_fd.hpp"

namespace launcher::platform {
namespace {

// The kernel keeps at most 15 bytes of a process name.
constexpr std::size_t KERNEL_NAME_LIMIT = 15;

// What of the file could be read: a process that exits while it is read fails the read (ESRCH),
// which a standard stream reports by throwing, out of any sync that looks for the game.
std::string read_small_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd) return text;
  std::array<char, 4096> block{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(block.data(), static_cast<std::size_t>(n));
  }
}

// A name the kernel cut short is completed from the program path in the command line, when that
// path's file name starts with the short name.
std::string process_name(const std::filesystem::path& proc_dir) {
  std::string name = read_small_file(proc_dir / "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.size() < KERNEL_NAME_LIMIT) return name;
  const std::string cmdline = read_small_file(proc_dir / "cmdline");
  const std::string program = cmdline.substr(0, cmdline.find('\0'));
  const std::string base = program.substr(program.rfind('/') + 1);
  return base.starts_with(name) ? base : name;
}

// Whether the process still runs. One that has exited but was not yet reaped by its parent
// ("Z", a zombie) or is being torn down ("X") only keeps its entry, and its name, in the list.
bool is_live(const std::filesystem::path& proc_dir) {
  const std::string stat = read_small_file(proc_dir / "stat");
  // "pid (name) state …": the name may hold anything, ")" included, so look after the last ")".
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool is_pid(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

std::vector<std::string> process_names(const std::filesystem::path& proc) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_pid(it->path().filename().string()) || !is_live(it->path())) continue;
    std::string name = process_name(it->path());
    // A process that ended while we looked has no name left; skip it.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace launcher::platform
