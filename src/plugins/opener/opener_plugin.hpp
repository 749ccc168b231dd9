#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace launcher::plugins::opener {

// "opener.*": hands addresses and files to the desktop's default handlers through GIO. Which
// addresses the page may open is the permission table's scope, checked before a call arrives.
std::unique_ptr<shell::Plugin> make_opener_plugin();

}  // namespace launcher::plugins::opener
