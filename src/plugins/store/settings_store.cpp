/*
 * Holds JSON settings in memory, saves them to files and hands out one shared store per file. In
 * SettingsStore, data_mutex_ guards the contents; set, clear and a successful erase release it and
 * then call changed(), which re-arms the autosave if there is one. Saving copies the contents
 * under that lock and writes the copy after releasing it, so a slow disk does not hold up readers.
 * StoreRegistry maps resolved paths to stores under a mutex of its own.
 */
#include "plugins/store/settings_store.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "base/relative_path.hpp"
#include "plugins/store/store_file.hpp"

namespace launcher::plugins::store {

SettingsStore::SettingsStore(std::filesystem::path file,
                             std::optional<std::chrono::milliseconds> save_delay)
    : file_(std::move(file)), data_(read_store_file(file_)) {
  if (save_delay) {
    // The callback captures this. autosave_ is the last member, so it is destroyed first and its
    // thread joined while the data and mutexes that save() uses still exist.
    autosave_ = std::make_unique<Debouncer>(*save_delay, [this] {
      if (auto saved = save(); !saved) std::fprintf(stderr, "store: %s\n", saved.error().c_str());
    });
  }
}

std::optional<Json> SettingsStore::get(const std::string& key) const {
  const MutexLock lock(data_mutex_);
  const auto found = data_.find(key);
  if (found == data_.end()) return std::nullopt;
  return *found;
}

bool SettingsStore::has(const std::string& key) const {
  const MutexLock lock(data_mutex_);
  return data_.contains(key);
}

void SettingsStore::set(const std::string& key, Json value) {
  {
    const MutexLock lock(data_mutex_);
    data_[key] = std::move(value);
  }
  changed();
}

bool SettingsStore::erase(const std::string& key) {
  bool erased = false;
  {
    const MutexLock lock(data_mutex_);
    erased = data_.erase(key) > 0;
  }
  if (erased) changed();
  return erased;
}

void SettingsStore::clear() {
  {
    const MutexLock lock(data_mutex_);
    data_ = Json::object();
  }
  changed();
}

Json SettingsStore::keys() const {
  const MutexLock lock(data_mutex_);
  Json out = Json::array();
  for (const auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

Json SettingsStore::values() const {
  const MutexLock lock(data_mutex_);
  Json out = Json::array();
  for (const auto& [key, value] : data_.items()) out.push_back(value);
  return out;
}

Json SettingsStore::entries() const {
  const MutexLock lock(data_mutex_);
  Json out = Json::array();
  // Contents of {"a": 1} come out as [["a", 1]].
  for (const auto& [key, value] : data_.items()) out.push_back(Json::array({key, value}));
  return out;
}

std::size_t SettingsStore::length() const {
  const MutexLock lock(data_mutex_);
  return data_.size();
}

void SettingsStore::reload() {
  Json fresh = read_store_file(file_);
  if (autosave_) autosave_->cancel();
  const MutexLock lock(data_mutex_);
  data_ = std::move(fresh);
}

Status SettingsStore::save() {
  // Cancelling comes before the copy is taken: a change made later arms a fresh save instead of
  // having its own cancelled here.
  if (autosave_) autosave_->cancel();
  // Taken before the snapshot, so a save that had to wait copies the contents after the earlier
  // write ended and cannot replace newer data with older.
  const MutexLock write(write_mutex_);
  Json snapshot;
  {
    const MutexLock lock(data_mutex_);
    snapshot = data_;
  }
  return write_store_file(file_, snapshot);
}

void SettingsStore::changed() {
  if (autosave_) autosave_->touch();
}

Result<std::filesystem::path> StoreRegistry::resolve(std::string_view path) const {
  const std::filesystem::path relative(path);
  if (!stays_inside(relative))
    return fail(fmt::format("store path '{}' must stay inside the data folder", path));
  // The result is the registry's map key, so spellings such as x/./a.json and x/a.json must
  // normalise to one path, or a file would get two stores.
  return (data_dir_ / relative).lexically_normal();
}

Result<std::shared_ptr<SettingsStore>> StoreRegistry::open(std::string_view path, bool autosave) {
  auto file = resolve(path);
  if (!file) return fail(file.error());
  const MutexLock lock(mutex_);
  // operator[] adds an empty pointer for a new path; it is filled below under the same lock, so
  // two openers share one store. For a store already open, autosave has no effect.
  auto& store = stores_[*file];
  if (!store) {
    store = std::make_shared<SettingsStore>(*file,
                                            autosave ? std::optional(save_delay_) : std::nullopt);
  }
  return store;
}

Result<std::shared_ptr<SettingsStore>> StoreRegistry::find(std::string_view path) const {
  auto file = resolve(path);
  if (!file) return fail(file.error());
  const MutexLock lock(mutex_);
  const auto found = stores_.find(*file);
  if (found == stores_.end()) return fail(fmt::format("store '{}' is not loaded", path));
  return found->second;
}

void StoreRegistry::save_all() {
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores;
  {
    const MutexLock lock(mutex_);
    // Copying the pointers keeps the registry usable during the writes; a failed save is logged
    // and the others still go ahead.
    stores = stores_;
  }
  for (const auto& [file, store] : stores) {
    if (auto saved = store->save(); !saved)
      std::fprintf(stderr, "store: %s\n", saved.error().c_str());
  }
}

}  // namespace launcher::plugins::store
