/*
 * Keeps a small JSON record beside a partly received archive, so that a later attempt can tell
 * whether the bytes on disk belong to the archive it wants. Loading answers a missing or unusable
 * record with an empty resume point, and saving removes a record it could not finish; neither
 * reports an error to the caller.
 */
#include "downloader/client/archive_resume.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json.hpp"
#include "downloader/http/output_file.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

fs::path record_path(const fs::path& path) {
  fs::path record = path;
  record += ".resume";
  return record;
}

}  // namespace

ResumePoint load_archive_resume(const fs::path& path, const ArchiveEntry& archive) {
  std::ifstream in(record_path(path), std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, broken text parses to a discarded value, which is not an object and so
  // fails the next check.
  const Json record = Json::parse(text, nullptr, false);
  if (!record.is_object()) return {};
  const auto hash = record.find("hash");
  const auto validator = record.find("validator");
  if (hash == record.end() || validator == record.end() || !hash->is_string() ||
      !validator->is_string() || hash->get<std::string>() != archive.hash) {
    return {};
  }
  std::error_code ec;
  const auto on_disk = fs::file_size(path, ec);
  // For an archive of 1000 bytes, 400 on disk resume at 400, while 0 or 1000 and more start over.
  if (ec || on_disk == 0 || on_disk >= archive.size) return {};
  return {on_disk, validator->get<std::string>()};
}

void save_archive_resume(const fs::path& path, const ArchiveEntry& archive,
                         const std::string& validator) {
  // Without a validator a later run could not check that the server still has the same file, so an
  // older record must go too.
  if (validator.empty()) {
    forget_archive_resume(path);
    return;
  }
  const std::string text = to_wire(Json{{"hash", archive.hash}, {"validator", validator}});
  auto file = OutputFile::create(record_path(path));
  if (!file) return;
  // A record that could not be written whole only means the next run starts from zero.
  if (!file->write_all(std::as_bytes(std::span(text))) || !file->close()) {
    forget_archive_resume(path);
  }
}

void forget_archive_resume(const fs::path& path) {
  std::error_code ignored;
  fs::remove(record_path(path), ignored);
}

bool has_archive_resume(const fs::path& path) {
  std::error_code ec;
  return fs::exists(record_path(path), ec);
}

}  // namespace launcher::downloader
