#pragma once

#include <map>
#include <string>

#include "platform/environment.hpp"

namespace launcher::testing {

// An environment of exactly these variables, for the platform functions that read one.
inline platform::EnvLookup environment_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace launcher::testing
