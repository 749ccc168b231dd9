/*
 * Reads the HD map publication from JSON text and judges the file names it lists. Parsing checks
 * only the document's shape and stops at the first problem. Names are a separate pass, so
 * check_plain_file_names must accept the parsed result before a listed path is joined to a folder.
 */
#include "downloader/hdmap/hdmap_manifest.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_error.hpp"
#include "base/text.hpp"

namespace launcher::downloader {
namespace {

[[nodiscard]] Result<ManifestEntry> read_entry(const std::string& path, const Json& value) {
  const std::string where = fmt::format("files entry {}", quote_escaped(path));
  if (!value.is_object()) return fail(where + " must be a JSON object");
  const auto size = value.find("size");
  if (size == value.end()) return fail(where + ": missing key \"size\"");
  // 5 is held as unsigned and passes at once. -1 reaches the inner test and is refused for its
  // sign, 1.5 for not being an integer.
  if (!size->is_number_unsigned()) {
    if (!size->is_number_integer() || size->get<std::int64_t>() < 0) {
      return fail(where + ": \"size\" must be a non-negative integer");
    }
  }
  const auto hash = value.find("hash");
  if (hash == value.end()) return fail(where + ": missing key \"hash\"");
  if (!hash->is_string()) return fail(where + ": \"hash\" must be a string");
  return ManifestEntry{size->get<std::uint64_t>(), hash->get<std::string>()};
}

}  // namespace

Result<HdmapManifest> parse_hdmap_manifest(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(json_error_text(e));
  }
  if (!document.is_object()) return fail("manifest must be a JSON object");
  const auto rev = document.find("rev");
  if (rev == document.end()) return fail("missing key \"rev\"");
  if (!rev->is_string()) return fail("\"rev\" must be a string");
  const auto files = document.find("files");
  if (files == document.end()) return fail("missing key \"files\"");
  if (!files->is_object()) return fail("\"files\" must be a JSON object");

  HdmapManifest manifest{rev->get<std::string>(), {}};
  for (const auto& [path, value] : files->items()) {
    auto entry = read_entry(path, value);
    if (!entry) return fail(entry.error());
    manifest.files.insert_or_assign(path, std::move(*entry));
  }
  return manifest;
}

bool is_plain_file_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the searched set; a view built from the literal alone
  // would end before it and look for the slash only.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool is_reserved_hdmap_name(std::string_view name) {
  // Only the ending counts: "a.png.part" is reserved, "a.part.png" is not.
  return name == HDMAP_MARKER || name.ends_with(HDMAP_PART_SUFFIX);
}

Status check_plain_file_names(const HdmapManifest& manifest) {
  for (const auto& [path, entry] : manifest.files) {
    if (!is_plain_file_name(path)) {
      return fail(fmt::format("manifest lists a path that is not a plain file name: {}",
                              quote_escaped(path)));
    }
    if (is_reserved_hdmap_name(path)) {
      return fail(fmt::format("manifest lists {}, a name the launcher keeps for itself",
                              quote_escaped(path)));
    }
  }
  return {};
}

}  // namespace launcher::downloader
