#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"
#include "plugins/store/debouncer.hpp"

namespace launcher::plugins::store {

inline constexpr std::chrono::milliseconds SAVE_DELAY{100};

// One key-value store kept in memory and mirrored to its JSON file. Every change schedules a
// save `save_delay` later (a burst of changes ends in one write); saves run on the store's own
// thread, so a change never waits for the disk.
class SettingsStore {
 public:
  // Loads `file` (a missing or malformed file gives an empty store); does not write it.
  SettingsStore(std::filesystem::path file, std::optional<std::chrono::milliseconds> save_delay);

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool erase(const std::string& key);
  void clear();
  Json keys() const;
  Json values() const;
  Json entries() const;
  std::size_t length() const;
  // Replaces the contents with the file's, dropping unsaved changes.
  void reload();
  // Writes the file now (a pending delayed save is dropped).
  [[nodiscard]] Status save();

 private:
  void changed();

  const std::filesystem::path file_;
  mutable Mutex data_mutex_;
  Json data_ GUARDED_BY(data_mutex_) = Json::object();
  Mutex write_mutex_;                    // one writer at a time, each writing the latest contents
  std::unique_ptr<Debouncer> autosave_;  // none when saving only on request
};

// The stores open in this process, one per file: opening a path again hands out the same
// store, so every part of the page shares one in-memory copy.
class StoreRegistry {
 public:
  StoreRegistry(std::filesystem::path data_dir, std::chrono::milliseconds save_delay = SAVE_DELAY)
      : data_dir_(std::move(data_dir)), save_delay_(save_delay) {}

  // `path` is relative to the application data folder and may not leave it. `autosave` false
  // leaves saving to save() and exit.
  [[nodiscard]] Result<std::shared_ptr<SettingsStore>> open(std::string_view path,
                                                            bool autosave = true);
  // An open store, or an error naming the path.
  [[nodiscard]] Result<std::shared_ptr<SettingsStore>> find(std::string_view path) const;
  // Saves every store opened since start, changed or not (an empty one as "{}").
  void save_all();

 private:
  [[nodiscard]] Result<std::filesystem::path> resolve(std::string_view path) const;

  const std::filesystem::path data_dir_;
  const std::chrono::milliseconds save_delay_;
  mutable Mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_ GUARDED_BY(mutex_);
};

}  // namespace launcher::plugins::store
