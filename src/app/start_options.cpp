/*
 * Gives the shell default-constructed options, with no field set here.
 */
#include "app/start_options.hpp"

namespace launcher {

shell::StartOptions start_options() { return {}; }

}  // namespace launcher
