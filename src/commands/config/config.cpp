#include "commands/config/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "base/fatal.hpp"
#include "base/mutex.hpp"

namespace launcher::commands::config {
namespace {

// CONFIG: set once before any reader exists, then read without locks. nlohmann::json keeps
// object keys in a std::map, so objects handed out list their keys in ascending byte order.
std::atomic<const nlohmann::json*> CONFIG{nullptr};
Mutex CONFIG_WRITE;  // one writer; readers take the published pointer

const nlohmann::json& config() {
  const nlohmann::json* document = CONFIG.load(std::memory_order_acquire);
  if (document == nullptr) fatal("Config not initialized");
  return *document;
}

bool is_platform_map(const nlohmann::json& value) {
  static constexpr std::array<std::string_view, 3> PLATFORM_KEYS = {"windows", "linux", "macos"};
  return std::ranges::any_of(PLATFORM_KEYS,
                             [&](std::string_view key) { return value.contains(key); });
}

}  // namespace

void init_config_from(std::string_view document) {
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(document);
  } catch (const nlohmann::json::exception& e) {
    fatal(fmt::format("Invalid launcher-config.json: {}", e.what()));
  }
  const MutexLock lock(CONFIG_WRITE);
  if (CONFIG.load(std::memory_order_acquire) != nullptr) fatal("Config already initialized");
  // Lives for the rest of the process.
  CONFIG.store(new nlohmann::json(std::move(parsed)), std::memory_order_release);
}

void init_config() { init_config_from(embedded_config_document()); }

std::optional<nlohmann::json> resolve_platform_value(const nlohmann::json& document,
                                                     std::string_view key) {
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find(key);
  if (found == document.end()) return std::nullopt;
  const nlohmann::json& value = *found;
  if (!value.is_object() || !is_platform_map(value)) return value;
  const auto entry = value.find(PLATFORM_KEY);
  if (entry == value.end()) return std::nullopt;
  return *entry;
}

std::optional<nlohmann::json> get_platform_value(std::string_view key) {
  return resolve_platform_value(config(), key);
}

Result<Json> get_config(const std::string& key) {
  auto value = get_platform_value(key);
  if (!value)
    return fail(fmt::format("Config key '{}' not set for platform '{}'", key, PLATFORM_KEY));
  return Json(*value);
}

}  // namespace launcher::commands::config
