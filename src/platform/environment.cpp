/*
 * Hands out the process's environment and arguments as copies, so callers need neither main's argv
 * nor pointers into the environment.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace launcher::platform {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    // "app\0--x11\0" gives "app" and "--x11". Two NULs in a row keep an empty argument, and a last
    // piece without a NUL still counts.
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

}  // namespace launcher::platform
