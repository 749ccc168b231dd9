#pragma once

namespace launcher {

// The launcher's entry point: prepares the process, assembles the window application and runs
// its event loop. Does not return; the process ends from inside the loop.
[[noreturn]] void run();

}  // namespace launcher
