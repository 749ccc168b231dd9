#pragma once

#include <functional>

namespace launcher::shell {

// Runs `work` on the GTK main thread: at once when called there, otherwise from the main loop.
// GTK and WebKit are touched only from that thread.
void run_on_main(std::function<void()> work);

// Queues `work` for the main loop, never running it before returning (safe under a lock).
void post_to_main(std::function<void()> work);

}  // namespace launcher::shell
