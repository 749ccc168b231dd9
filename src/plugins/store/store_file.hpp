#pragma once

#include <filesystem>

#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::plugins::store {

// The store's contents from its file: an empty object when the file is missing, unreadable or
// holds anything but a JSON object.
Json read_store_file(const std::filesystem::path& file);

// Writes `data` as JSON indented by two spaces. Creates the folder (and its parents) when
// missing; writes a temporary file beside the target and renames it over, so a crash leaves
// either the old file or the new one, never half of one.
[[nodiscard]] Status write_store_file(const std::filesystem::path& file, const Json& data);

}  // namespace launcher::plugins::store
