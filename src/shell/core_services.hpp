#pragma once

#include <functional>
#include <memory>

#include "shell/app_window.hpp"
#include "shell/plugin.hpp"

namespace launcher::shell {

using WindowLookup = std::function<AppWindow*(std::string_view label)>;

// "window.*": what a page may do to its own window (drag, close) and ask about it.
std::unique_ptr<Plugin> make_window_service(WindowLookup windows);

// "app.*": the application's own information from the manifest.
std::unique_ptr<Plugin> make_app_service();

}  // namespace launcher::shell
