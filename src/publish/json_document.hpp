#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::publish {

// Writes `document` indented by two spaces with a final line feed: readable for an operator,
// and the same bytes for the same document.
[[nodiscard]] Status write_json_document(const std::filesystem::path& path, const Json& document);

// Gives each record of `files` (a "files" object of a manifest) its "sha256" from `sha256`, where
// that has one for its name.
void add_sha256_to_records(Json& files, const std::map<std::string, std::string>& sha256);

}  // namespace launcher::publish
