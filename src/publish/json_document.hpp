#pragma once

#include <filesystem>

#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::publish {

// Writes `document` indented by two spaces with a final line feed: readable for an operator,
// and the same bytes for the same document.
[[nodiscard]] Status write_json_document(const std::filesystem::path& path, const Json& document);

}  // namespace launcher::publish
