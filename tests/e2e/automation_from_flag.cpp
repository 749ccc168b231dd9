// Test-only start options: AUTOMATION_FLAG among the arguments lets a WebDriver session drive the
// window. Linked before launcher_lib, this definition replaces the shipped one, which reads none.
#include <algorithm>

#include "app/start_options.hpp"
#include "platform/environment.hpp"

namespace launcher {

shell::StartOptions start_options() {
  shell::StartOptions options;
  const auto args = platform::process_arguments();
  if (std::find(args.begin(), args.end(), shell::AUTOMATION_FLAG) != args.end()) {
    options.automation = shell::Automation::On;
  }
  return options;
}

}  // namespace launcher
