#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "publish/publish_progress.hpp"
#include "publish/s3_client.hpp"
#include "publish/upload_plan.hpp"

namespace launcher::publish {

inline constexpr std::uint64_t DEFAULT_PART_SIZE = std::uint64_t{16} << 20;
inline constexpr unsigned DEFAULT_UPLOAD_JOBS = 4;

struct UploadOptions {
  unsigned jobs = DEFAULT_UPLOAD_JOBS;  // requests at once
  // Objects larger than this go in parts of this size.
  std::uint64_t part_size = DEFAULT_PART_SIZE;
  bool dry_run = false;
  // Deletes the older archives or revision files once the new documents are in place.
  bool prune = false;
  // The signatures must hold against this minisign public key (base64 text), as `verify`.
  std::optional<std::string> public_key{};
  std::string channel{};  // the channel the signatures must name (with `public_key`)
  ProgressSink progress{};
  // Where the lines of a dry run go.
  std::function<void(const std::string&)> say{};
};

struct UploadReport {
  std::size_t written = 0;
  std::size_t unchanged = 0;
  std::uint64_t bytes_written = 0;
  std::vector<std::string> deleted;
};

// Uploads the publication in `out` to the client's bucket and prefix. It is verified first and
// refused with every problem found. Objects that the service holds with the same bytes (size and
// SHA-256, or the MD5 of a single-part ETag for objects stored by others) and the same headers
// are left alone; the rest is written phase by phase (archive or revision files, documents,
// signatures), each phase only once the one before is complete, so no launcher is sent to a
// file that is not there yet. Nothing is deleted unless `prune` asks for it, and then only after
// the documents. A run cut off half-way can be run again: what is there is skipped, a multipart
// upload goes on where it stopped.
[[nodiscard]] Result<UploadReport> upload_publication(const std::filesystem::path& out,
                                                      const S3Client& client,
                                                      const UploadOptions& options);

}  // namespace launcher::publish
