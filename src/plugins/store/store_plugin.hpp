#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace launcher::plugins::store {

// "store.*": key-value stores in the application data folder (<data dir>/<identifier>/).
std::unique_ptr<shell::Plugin> make_store_plugin();

}  // namespace launcher::plugins::store
