#pragma once

#include <map>
#include <optional>
#include <string>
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
};

// Runs a program to completion, feeding it stdin_text and capturing both output streams.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Splits captured output into lines (without their line feeds).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace launcher::testing
