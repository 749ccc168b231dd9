/*
 * Wraps each callable in a heap-allocated Job that GLib hands to run_job once and then to
 * delete_job.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace launcher::shell {
namespace {

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

void run_on_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job, new Job(std::move(work)),
                             delete_job);
}

void post_to_main(std::function<void()> work) {
  // An idle source waits for the loop even when added on the main thread, unlike the invoke call
  // above.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(work)), delete_job);
}

}  // namespace launcher::shell
