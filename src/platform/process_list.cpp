#include "platform/process_list.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace launcher::platform {
namespace {

// The kernel keeps at most 15 bytes of a process name.
constexpr std::size_t KERNEL_NAME_LIMIT = 15;

std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

std::vector<std::string> process_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_pid(it->path().filename().string()) || !is_live(it->path())) continue;
    std::string name = process_name(it->path());
    // A process that ended while we looked has no name left; skip it.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace launcher::platform
