#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

#include "install_update/exit_status.hpp"

namespace launcher::install_update {

// Why the helper stops, and the status it ends with.
struct Refusal {
  Exit status;
  std::string message;
};

template <class T>
using Checked = tl::expected<T, Refusal>;

inline tl::unexpected<Refusal> refuse(Exit status, std::string message) {
  return tl::unexpected<Refusal>(Refusal{status, std::move(message)});
}

}  // namespace launcher::install_update
