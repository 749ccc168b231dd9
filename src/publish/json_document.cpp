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
  for (const auto& [name, digest] : sha256) {
    if (const auto record = files.find(name); record != files.end()) (*record)["sha256"] = digest;
  }
}

}  // namespace launcher::publish
