#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.hpp"
#include "base/result.hpp"

namespace launcher::publish {

// A multipart upload under way: what it uploads and the parts the service has acknowledged.
struct JournalUpload {
  std::string upload_id;
  std::string sha256;  // of the whole object
  std::uint64_t part_size = 0;
  std::map<int, std::string> parts;  // part number: ETag
};

// The multipart uploads a run started and did not finish, kept in a file beside the
// publication so the next run goes on with them instead of sending every part again. Each
// change is written at once (whole file, durably), so a run killed at any point leaves the
// journal as it was after its last acknowledged part. A journal that does not read is taken as
// empty: the cost is parts sent again, never a wrong object.
class UploadJournal {
 public:
  explicit UploadJournal(std::filesystem::path path);

  // The file of the publication `out`: ".NAME.uploads.json" beside it.
  static std::filesystem::path beside(const std::filesystem::path& out);

  std::optional<JournalUpload> find(const std::string& object) const;
  [[nodiscard]] Status start(const std::string& object, const JournalUpload& upload);
  [[nodiscard]] Status add_part(const std::string& object, int part, const std::string& etag);
  [[nodiscard]] Status forget(const std::string& object);

 private:
  [[nodiscard]] Status save() REQUIRES(mutex_);

  std::filesystem::path path_;
  mutable Mutex mutex_;
  std::map<std::string, JournalUpload> uploads_ GUARDED_BY(mutex_);
};

}  // namespace launcher::publish
