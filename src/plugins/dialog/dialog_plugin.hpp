#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace launcher::plugins::dialog {

// "dialog.*": message boxes (ask, confirm, message) and file choosers (open, save) over the
// calling window. Registered for completeness; the page has no caller for it.
std::unique_ptr<shell::Plugin> make_dialog_plugin();

}  // namespace launcher::plugins::dialog
