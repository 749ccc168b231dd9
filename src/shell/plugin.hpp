#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/command_handler.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/task_runner.hpp"
#include "shell/manifest.hpp"

namespace launcher::shell {

// One call of a service operation from the page ("store.set" reaches the plug-in "store" with
// the operation "set"). `respond` must be called exactly once, from any thread.
struct ServiceCall {
  std::string window;  // label of the calling page's window
  std::string operation;
  Json args;
  Responder respond;
};

// What the shell offers the services it hosts. Main thread only.
class ShellControl {
 public:
  ShellControl() = default;
  ShellControl(const ShellControl&) = delete;
  ShellControl& operator=(const ShellControl&) = delete;
  virtual ~ShellControl() = default;

  virtual const AppManifest& manifest() const = 0;
  virtual TaskRunner& tasks() = 0;
  // Where services emit events to the page; the same delivery the commands use. Any thread.
  virtual AppHandle& events() = 0;
  // The window with this label, or null.
  virtual GtkWindow* window(std::string_view label) = 0;
  // Gives every service its last word (the settings store saves), in registration order.
  virtual void run_exit_hooks() = 0;
  // Runs the exit hooks and ends the process with `code`.
  [[noreturn]] virtual void exit(int code) = 0;
};

// A service the page calls directly, registered with the application builder.
class Plugin {
 public:
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  virtual ~Plugin() = default;

  // The prefix of its operations, e.g. "store".
  virtual std::string_view name() const = 0;
  // Called once when the application is built, in registration order.
  [[nodiscard]] virtual Status init(ShellControl& /*shell*/) { return {}; }
  // Main thread. False when the service has no such operation; the shell then answers.
  virtual bool handle(ServiceCall& call) = 0;
  // Main thread, once, just before the process ends.
  virtual void on_exit() {}
};

}  // namespace launcher::shell
