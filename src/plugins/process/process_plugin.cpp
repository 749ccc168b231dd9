#include "plugins/process/process_plugin.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "shell/application.hpp"
#include "shell/gobject_ptr.hpp"
#include "updater/installation_state.hpp"

namespace launcher::plugins::process {
namespace {

// The program file as started. After a package upgrade replaced it, /proc/self/exe reads
// "<path> (deleted)"; the path then names the new program, which is the one to restart into.
std::string installed_executable() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(static_cast<std::size_t>(n));
  constexpr std::string_view DELETED = " (deleted)";
  if (buffer.ends_with(DELETED)) buffer.resize(buffer.size() - DELETED.size());
  return buffer;
}

class ProcessPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "process"; }

  [[nodiscard]] Status init(shell::ShellControl& shell) override {
    shell_ = &shell;
    executable_ = installed_executable();
    // The new instance starts as the player started this one, without a test-only switch.
    for (auto& arg : platform::process_arguments()) {
      if (arg != shell::AUTOMATION_FLAG) arguments_.push_back(std::move(arg));
    }
    return {};
  }

  bool handle(shell::ServiceCall& call) override {
    if (call.operation == "exit") {
      const auto code = call.args.value("code", Json(0));
      shell_->exit(code.is_number_integer() ? code.get<int>() : 0);
    }
    if (call.operation == "restart") {
      // The old program would start and the installation be abandoned half done.
      if (launcher::updater::installation_running()) {
        call.respond(fail(RESTART_REFUSED));
        return true;
      }
      // Settings are saved before the new instance can read them.
      shell_->run_exit_hooks();
      if (auto started = spawn_again(); !started) {
        call.respond(fail(started.error()));
        return true;
      }
      shell_->exit(0);
    }
    return false;
  }

 private:
  [[nodiscard]] Status spawn_again() const {
    if (executable_.empty()) return fail("restart failed: cannot tell which program is running");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable_.c_str()));
    for (const auto& arg : arguments_) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    GError* raw = nullptr;
    if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                      &raw) == FALSE) {
      const shell::GErrorPtr error(raw);
      return fail(fmt::format("restart failed: {}", error ? error->message : "unknown error"));
    }
    return {};
  }

  shell::ShellControl* shell_ = nullptr;
  std::string executable_;
  std::vector<std::string> arguments_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace launcher::plugins::process
