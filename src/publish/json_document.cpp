#include "publish/json_document.hpp"

#include <fmt/format.h>

#include <fstream>

namespace launcher::publish {

Status write_json_document(const std::filesystem::path& path, const Json& document) {
  const std::string text = document.dump(2) + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", path.string()));
  return {};
}

void add_sha256_to_records(Json& files, const std::map<std::string, std::string>& sha256) {
  // A lookup in a document's object is a linear search: walk the records, look in the map.
  for (auto record = files.begin(); record != files.end(); ++record) {
    if (const auto digest = sha256.find(record.key()); digest != sha256.end()) {
      (*record)["sha256"] = digest->second;
    }
  }
}

}  // namespace launcher::publish
