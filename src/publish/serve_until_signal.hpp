#pragma once

#include "publish/static_server.hpp"

namespace launcher::publish {

// Runs a bound server until SIGINT or SIGTERM arrives, then stops it and returns. Blocks the
// two signals in the calling thread first, so call it before other threads start.
void serve_until_signal(StaticServer& server);

}  // namespace launcher::publish
