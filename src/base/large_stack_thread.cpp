/*
 * Passes the caller's function by address to a joined pthread, so nothing is copied and errors
 * come back as text.
 */
#include "base/large_stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace launcher {
namespace {

// The pointed-to function belongs to the caller, which stays blocked in the join until this
// returns.
void* trampoline(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

Status run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // std::thread cannot choose its stack size, hence pthreads.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("pthread_attr_init failed");
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(&thread, &attr, trampoline,
                        const_cast<void*>(static_cast<const void*>(&work)));
  }
  pthread_attr_destroy(&attr);
  // The pthread calls return their error code rather than setting errno, so `rc` is what gets
  // translated.
  if (rc != 0) return fail(std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace launcher
