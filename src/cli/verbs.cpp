/*
 * Runs one command per verb through a handler of its own, waits for it, and turns the outcome into
 * a sentence and an exit status. For a sync or repair, events go from the handle's observer to a
 * watcher, which draws the bar and remembers what decides the closing message. That message is
 * chosen only after the tasks are idle and the bar is closed.
 */
#include "cli/verbs.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "base/mutex.hpp"
#include "cli/invoke.hpp"
#include "cli/progress_view.hpp"
#include "cli/stdio_app_handle.hpp"
#include "commands/command_table.hpp"
#include "commands/config/config.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::cli {
namespace {

// Follows the events of one synchronisation: progress on the bar, and what the run reported.
class SyncWatcher {
 public:
  // The bar goes to standard error, which leaves standard output to the closing sentence.
  SyncWatcher() : view_(stderr) {}

  void on_event(std::string_view event, const std::string& payload) {
    // The view has no lock of its own, so this one covers the drawing as well as the remembered
    // results.
    const MutexLock lock(mutex_);
    // With exceptions turned off, a payload that does not parse becomes a discarded value, which
    // fails the is_object() checks below.
    const Json value = Json::parse(payload, nullptr, false);
    if (event == EVENT_DOWNLOAD_PROGRESS && value.is_object()) {
      // A transfer that continues kept bytes (after a pause or a cut) counts only the rest; the
      // bar shows the whole file.
      const auto kept = value.value("kept", std::uint64_t{0});
      const auto total = value.value("total", std::uint64_t{0});
      // With 300 bytes kept and 100 of 700 received, the bar shows 400 of 1000. A total of 0 stays
      // 0 even when bytes were kept, so that the view draws nothing.
      view_.update({kept + value.value("received", std::uint64_t{0}), total > 0 ? kept + total : 0,
                    value.value("speed", 0.0), value.value("phase", std::string())});
    } else if (event == EVENT_DOWNLOAD_COMPLETE && value.is_object()) {
      files_downloaded_ = value.value("files_downloaded", 0U);
    } else if (event == EVENT_UPDATE_STAGED) {
      // The event alone is enough here; its payload is not looked at.
      staged_ = true;
    }
  }

  void finish() {
    const MutexLock lock(mutex_);
    view_.finish();
  }
  std::optional<unsigned> files_downloaded() const {
    const MutexLock lock(mutex_);
    return files_downloaded_;
  }
  bool staged() const {
    const MutexLock lock(mutex_);
    return staged_;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable Mutex mutex_;
  ProgressView view_ GUARDED_BY(mutex_);
  std::optional<unsigned> files_downloaded_ GUARDED_BY(mutex_);
  bool staged_ GUARDED_BY(mutex_) = false;
};

// When the directory cannot be determined, the error text takes its place in the message.
std::string install_dir_text() {
  const auto dir = platform::client_install_dir();
  return dir ? dir->string() : dir.error();
}

int run_synchronising(TaskRunner& tasks, const std::string& command) {
  SyncWatcher watcher;
  // The null writer keeps JSON event lines off the terminal. The observer refers to the watcher,
  // which is declared first and so outlives the handle.
  StdioAppHandle events(nullptr, [&watcher](std::string_view event, const std::string& payload) {
    watcher.on_event(event, payload);
  });
  CommandHandler handler(events, tasks, commands::launcher_commands());
  const CommandReply reply = call_and_wait(handler, command, Json::object());
  // Events may still arrive after the reply, and the watcher's results count only once they are
  // all in.
  tasks.wait_idle();
  // Ends the open bar line, on failure too, so that the message starts on a line of its own.
  watcher.finish();
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    return 1;
  }
  // Checked before the file count, because a staged update has been downloaded but not yet
  // installed.
  if (watcher.staged()) {
    std::printf(
        "The game is running: the update is downloaded and will be installed once it is "
        "closed.\n");
  } else if (const unsigned files = watcher.files_downloaded().value_or(0); files > 0) {
    std::printf("Installed %u files into %s\n", files, install_dir_text().c_str());
  } else {
    // Also reached when no completion event came, since the missing count is taken as 0.
    std::printf("The client in %s is up to date.\n", install_dir_text().c_str());
  }
  return 0;
}

}  // namespace

int run_sync(TaskRunner& tasks) { return run_synchronising(tasks, "start_download"); }

int run_repair(TaskRunner& tasks) { return run_synchronising(tasks, "repair_client"); }

int run_play(TaskRunner& tasks, std::string label) {
  if (label.empty()) {
    // Without a choice, the first client of the table (labels in byte order).
    const auto clients = commands::config::get_platform_value("CLIENTS");
    // Without a usable table the label stays empty and goes to the command like that.
    if (clients && clients->is_object() && !clients->empty()) label = clients->begin().key();
  }
  // Neither writer nor observer is set, so events of this run are dropped.
  StdioAppHandle events(nullptr);
  CommandHandler handler(events, tasks, commands::launcher_commands());
  const CommandReply reply = call_and_wait(handler, "start_game", Json{{"clientName", label}});
  tasks.wait_idle();
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    return 1;
  }
  std::printf("Started %s from %s\n", label.c_str(), install_dir_text().c_str());
  return 0;
}

}  // namespace launcher::cli
