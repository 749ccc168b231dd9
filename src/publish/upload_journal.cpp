/*
 * Mirrors the unfinished uploads in a map and rewrites the whole JSON file after a change. The
 * file is read once, at construction; from then on lookups use the map, and updates alter it and
 * save under the same mutex, so the file's contents follow the order of the changes. An upload is
 * recorded with start(), gains its parts one by one and is dropped with forget().
 */
#include "publish/upload_journal.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/durable_write.hpp"
#include "base/json.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

std::map<std::string, JournalUpload> read_journal(const fs::path& path) {
  std::map<std::string, JournalUpload> uploads;
  std::ifstream in(path, std::ios::binary);
  if (!in) return uploads;
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON gives a value that is not an object and ends in the empty
  // result below.
  const Json document = Json::parse(text.str(), nullptr, false);
  if (!document.is_object()) return uploads;
  for (const auto& [object, record] : document.items()) {
    if (!record.is_object() || !record.contains("upload_id") || !record["upload_id"].is_string() ||
        !record.contains("sha256") || !record["sha256"].is_string() ||
        !record.contains("part_size") || !record["part_size"].is_number_unsigned() ||
        !record.contains("parts") || !record["parts"].is_object()) {
      // A record lacking a field or holding a wrong type is dropped whole, while the others are
      // kept. A negative part size fails the unsigned test too.
      continue;
    }
    JournalUpload upload{record["upload_id"].get<std::string>(),
                         record["sha256"].get<std::string>(),
                         record["part_size"].get<std::uint64_t>(),
                         {}};
    for (const auto& [number, etag] : record["parts"].items()) {
      if (!etag.is_string()) continue;
      try {
        upload.parts[std::stoi(number)] = etag.get<std::string>();
      } catch (const std::exception&) {
        // stoi throws on a key that is no number or does not fit an int; just that part is lost.
        continue;
      }
    }
    uploads.emplace(object, std::move(upload));
  }
  return uploads;
}

}  // namespace

UploadJournal::UploadJournal(fs::path path) : path_(std::move(path)) {
  auto read = read_journal(path_);
  // No other thread can use the object yet; the lock satisfies GUARDED_BY.
  const MutexLock lock(mutex_);
  uploads_ = std::move(read);
}

fs::path UploadJournal::beside(const fs::path& out) {
  const fs::path absolute = fs::absolute(out).lexically_normal();
  // "/srv/site/client/" has no file name, so its parent path gives the folder; the result is
  // /srv/site/.client.uploads.json.
  const fs::path folder = absolute.has_filename() ? absolute : absolute.parent_path();
  return folder.parent_path() / fmt::format(".{}.uploads.json", folder.filename().string());
}

std::optional<JournalUpload> UploadJournal::find(const std::string& object) const {
  const MutexLock lock(mutex_);
  const auto found = uploads_.find(object);
  if (found == uploads_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return found->second;
}

// Replaces an earlier record of the object together with its parts.
Status UploadJournal::start(const std::string& object, const JournalUpload& upload) {
  const MutexLock lock(mutex_);
  uploads_[object] = upload;
  return save();
}

// Expects start() to have run for the object, as an unknown one gets a record with empty fields.
// Repeating a part number overwrites its ETag. If saving fails, the map still keeps the part.
Status UploadJournal::add_part(const std::string& object, int part, const std::string& etag) {
  const MutexLock lock(mutex_);
  uploads_[object].parts[part] = etag;
  return save();
}

Status UploadJournal::forget(const std::string& object) {
  const MutexLock lock(mutex_);
  // An unknown object changes nothing, so the file is not rewritten.
  if (uploads_.erase(object) == 0) return {};
  return save();
}

Status UploadJournal::save() {
  std::error_code error;
  // With no uploads left the file is removed, not written as an empty object.
  if (uploads_.empty()) {
    fs::remove(path_, error);
    return {};
  }
  Json document = Json::object();
  for (const auto& [object, upload] : uploads_) {
    Json parts = Json::object();
    // JSON keys are strings, so part numbers are written as text and turned back by stoi when
    // read.
    for (const auto& [number, etag] : upload.parts) parts[std::to_string(number)] = etag;
    document[object] = {{"upload_id", upload.upload_id},
                        {"sha256", upload.sha256},
                        {"part_size", upload.part_size},
                        {"parts", std::move(parts)}};
  }
  fs::path temp = path_;
  temp += ".tmp";
  // This result is true on failure, the opposite of Status.
  if (auto failed = replace_file_durably(path_, document.dump(1), temp)) {
    return fail(fmt::format("cannot write {}: {}", path_.string(), failed.message()));
  }
  return {};
}

}  // namespace launcher::publish
