/*
 * Uploads a large object in numbered parts and picks up an earlier unfinished upload where it can.
 * upload_in_parts asks find_resumable for a journaled upload of the same content, or creates one
 * and journals it, then lets the pool read, hash and send each part. The tasks share the file
 * descriptor, the journal and the progress counter. Once every part has its ETag, the upload is
 * completed and its journal entry dropped; after an earlier error the entry stays, so a later run
 * can resume.
 */
#include "publish/multipart_upload.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <map>

#include "base/unique_fd.hpp"
#include "downloader/digest/md5.hpp"
#include "publish/s3_operations.hpp"

namespace launcher::publish {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the whole of out or fails, repeating short reads. pread leaves the descriptor's own
// position alone, so parallel tasks can share one descriptor. Reaching the end early is an error,
// as when the file has shrunk since it was planned.
[[nodiscard]] Status read_at(int fd, std::uint64_t offset, Bytes& out, const std::string& shown) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got =
        ::pread(fd, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(fmt::format("cannot read {}", shown));
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

[[nodiscard]] Result<std::string> md5_hex(const Bytes& bytes) {
  auto md5 = downloader::Md5::start();
  if (!md5) return fail(md5.error());
  md5->update(std::as_bytes(std::span(bytes)));
  return md5->finish();
}

struct Resumed {
  std::string upload_id;
  std::map<int, ListedPart> held;  // what the service holds already, by part number
};

// The upload to go on with, if the journal has one for these very bytes that still exists.
[[nodiscard]] Result<std::optional<Resumed>> find_resumable(const S3Client& client,
                                                            const PlannedObject& object,
                                                            std::uint64_t part_size,
                                                            UploadJournal& journal,
                                                            const std::string& shown) {
  const auto recorded = journal.find(shown);
  if (!recorded) return std::optional<Resumed>();
  // The part size must match too, since it decides where a part number starts: part 3 begins at 10
  // MiB with 5 MiB parts, but at 16 MiB with 8 MiB parts.
  if (recorded->sha256 != object.sha256 || recorded->part_size != part_size) {
    // Other bytes now: that upload will never be completed.
    if (auto ok = journal.forget(shown); !ok) return fail(ok.error());
    return std::optional<Resumed>();
  }
  auto listed = list_parts(client, object.key, recorded->upload_id);
  if (!listed) return fail(listed.error());
  if (listed->answer == PartsAnswer::NoSuchUpload) {
    if (auto ok = journal.forget(shown); !ok) return fail(ok.error());
    return std::optional<Resumed>();
  }
  Resumed resumed{recorded->upload_id, std::move(listed->parts)};
  // The journal keeps no sizes, so 0 stands for unknown and upload_in_parts then goes by the ETag
  // alone.
  if (listed->answer == PartsAnswer::NotListable) {
    // The service acknowledged these with their ETags; sizes are checked against the file.
    for (const auto& [number, etag] : recorded->parts) resumed.held[number] = {etag, 0};
  }
  return std::optional<Resumed>(std::move(resumed));
}

}  // namespace

// Rounds size / MAX_PARTS up, so the count stays within the limit: 100 GiB with 8 MiB wanted gives
// parts of 10737419 bytes, 10000 of them. A wanted size of 0 gives at least MIN_PART_SIZE.
std::uint64_t part_size_for(std::uint64_t size, std::uint64_t wanted) {
  const std::uint64_t smallest = (size + MAX_PARTS - 1) / MAX_PARTS;
  return std::max({wanted, smallest, MIN_PART_SIZE});
}

Status upload_in_parts(const S3Client& client, const PlannedObject& object,
                       const std::vector<std::string>& headers, std::uint64_t part_size,
                       BlockingPool& pool, UploadJournal& journal, UploadProgress& progress) {
  const std::string shown = client.location().shown(object.key);
  part_size = part_size_for(object.size, part_size);
  const int parts = static_cast<int>((object.size + part_size - 1) / part_size);

  auto resumable = find_resumable(client, object, part_size, journal, shown);
  if (!resumable) return fail(resumable.error());
  Resumed upload;
  if (std::optional<Resumed>& found = *resumable; found.has_value()) {
    upload = std::move(*found);
  } else {
    auto id = create_multipart_upload(client, object.key, headers);
    if (!id) return fail(id.error());
    upload.upload_id = std::move(*id);
    // Journaled before the first part is sent, so an interrupted run can find the upload id again.
    if (auto ok = journal.start(shown, {upload.upload_id, object.sha256, part_size, {}}); !ok) {
      return ok;
    }
  }

  const int fd_value = ::open(object.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_value < 0) return fail(fmt::format("cannot read {}", object.path.string()));
  const UniqueFd fd(fd_value);
  std::vector<std::future<Result<std::string>>> sent;
  sent.reserve(static_cast<std::size_t>(parts));
  for (int part = 1; part <= parts; ++part) {
    // The task refers to this function's locals, so none may outlive the call; only part is
    // copied, as the loop changes it. The journal and progress are called from pool threads.
    sent.push_back(pool.submit([&, part]() -> Result<std::string> {
      const std::uint64_t offset = static_cast<std::uint64_t>(part - 1) * part_size;
      Bytes bytes(static_cast<std::size_t>(std::min(part_size, object.size - offset)));
      if (auto ok = read_at(fd.get(), offset, bytes, object.path.string()); !ok) {
        return fail(ok.error());
      }
      auto md5 = md5_hex(bytes);
      if (!md5) return fail(md5.error());
      const auto held = upload.held.find(part);
      // A part is skipped only if the local bytes still hash to the ETag held for it. It counts as
      // progress all the same, so the total comes out right.
      if (held != upload.held.end() && held->second.etag == *md5 &&
          (held->second.size == 0 || held->second.size == bytes.size())) {
        progress.add(bytes.size(), 0);
        return *md5;
      }
      auto etag = upload_part(client, object.key, upload.upload_id, part, bytes, *md5);
      if (!etag) return fail(etag.error());
      if (auto ok = journal.add_part(shown, part, *etag); !ok) return fail(ok.error());
      progress.add(bytes.size(), 0);
      return etag;
    }));
  }
  std::map<int, std::string> etags;
  std::string first_error;
  for (int part = 1; part <= parts; ++part) {
    // Waits for every task even after an error, because they still use the locals above. The error
    // reported is that of the lowest failed part number, not the earliest in time.
    auto etag = sent[static_cast<std::size_t>(part - 1)].get();
    if (!etag && first_error.empty()) first_error = etag.error();
    if (etag) etags[part] = std::move(*etag);
  }
  if (!first_error.empty()) return fail(first_error);
  if (auto ok = complete_multipart_upload(client, object.key, upload.upload_id, etags); !ok) {
    return ok;
  }
  // Forgotten only after completion; the other way round, a failed completion would lose the
  // upload id.
  if (auto ok = journal.forget(shown); !ok) return ok;
  progress.add(0, 1);
  return {};
}

}  // namespace launcher::publish
