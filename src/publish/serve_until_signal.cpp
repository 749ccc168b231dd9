#include "publish/serve_until_signal.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace launcher::publish {

void serve_until_signal(StaticServer& server) {
  // Signals are taken by one thread with sigwait: stopping the server is not something a
  // signal handler may do. Threads started from here on inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::thread waiter([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });
  server.run();
  // The server can also end on its own (a failed accept); wake the waiter then.
  // Blocked in every thread, the signal only ends the waiter's sigwait.
  pthread_kill(waiter.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  waiter.join();
}

}  // namespace launcher::publish
