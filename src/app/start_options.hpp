#pragma once

#include "shell/application.hpp"

namespace launcher {

// How the shell starts: the shipped program reads no switch here. Defined alone in its own file
// so a test program can link its own definition instead, one that lets WebDriver drive the
// window (shell::AUTOMATION_FLAG).
shell::StartOptions start_options();

}  // namespace launcher
