/*
 * Uploads a verified publication so that what is already stored is skipped and readers never see a
 * document before its content. upload_publication verifies and plans, lists the bucket, and
 * compares candidates by HEAD requests on a thread pool. It then either describes the work (dry
 * run) or writes it phase by phase through write_phase, and deletes replaced objects last. The
 * jobs in the pool hold references to the plan and the Context, so every future is waited for
 * before those go away.
 */
#include "publish/s3_upload.hpp"

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <map>

#include "base/blocking_pool.hpp"
#include "base/text.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"
#include "publish/multipart_upload.hpp"
#include "publish/s3_operations.hpp"
#include "publish/upload_journal.hpp"
#include "publish/upload_progress.hpp"
#include "publish/verify_publication.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Written by object_headers and read back by same_object. Under another name, objects stored
// earlier would be judged by their ETag, and those sent in parts would be written again.
constexpr const char* SHA256_METADATA = "x-amz-meta-sha256";

// same_object compares these same headers, so a header added here needs a test there, or a change
// to it would not cause a new upload.
std::vector<std::string> object_headers(const PlannedObject& object) {
  return {"Content-Type: " + object.content_type, "Cache-Control: " + object.cache_control,
          std::string(SHA256_METADATA) + ": " + object.sha256};
}

// Same bytes and same headers. The SHA-256 this tool stores decides; without it (an object
// another tool stored), an ETag that is a plain MD5 does: a multipart ETag is the MD5 of the
// parts' MD5s, which says nothing comparable about the whole.
bool same_object(const S3Response& head, const PlannedObject& object) {
  // An absent header reads as "", so a missing length makes the object count as different.
  const auto header = [&head](const char* name) {
    const std::string* value = head.header(name);
    return value != nullptr ? *value : std::string();
  };
  if (header("content-length") != std::to_string(object.size)) return false;
  if (header("content-type") != object.content_type) return false;
  if (header("cache-control") != object.cache_control) return false;
  const std::string sha256 = header(SHA256_METADATA);
  // When the hash is there it settles the matter alone; a matching ETag cannot overrule it.
  if (!sha256.empty()) return sha256 == object.sha256;
  const std::string etag = unquoted_etag(header("etag"));
  return etag.find('-') == std::string::npos && etag == object.md5;
}

[[nodiscard]] Result<Bytes> read_whole(const PlannedObject& object) {
  std::ifstream in(object.path, std::ios::binary);
  Bytes bytes(static_cast<std::size_t>(object.size));
  in.read(reinterpret_cast<char*>(bytes.data()),  // NOLINT(*-reinterpret-cast)
          static_cast<std::streamsize>(bytes.size()));
  // A file that shrank or cannot be opened fails the read, and one that grew leaves a byte to peek
  // at. A change that keeps the size passes here, but the service then refuses the body, as
  // put_object sends the MD5 from the plan.
  if (!in || in.peek() != std::char_traits<char>::eof()) {
    return fail(fmt::format("{} changed since it was verified", object.path.string()));
  }
  return bytes;
}

const char* phase_name(UploadPhase phase) {
  switch (phase) {
    case UploadPhase::Content:
      return "content";
    case UploadPhase::Document:
      return "document";
    case UploadPhase::Signature:
      return "signature";
  }
  return "";
}

// Holds references only. The Context itself is captured by reference in pool jobs, so it must
// outlive them; write_phase sees to that.
struct Context {
  const S3Client& client;
  const UploadOptions& options;
  BlockingPool& pool;
  UploadJournal& journal;
  UploadProgress& progress;
};

// Holds the whole file in memory, which write_phase limits to objects of at most part_size: with
// the defaults, 4 jobs of 16 MiB come to about 64 MiB.
[[nodiscard]] Status put_whole(const Context& context, const PlannedObject& object) {
  auto bytes = read_whole(object);
  if (!bytes) return fail(bytes.error());
  auto etag = put_object(context.client, object.key, *bytes, object.md5, object_headers(object));
  if (!etag) return fail(etag.error());
  // Only a plain MD5 can be compared: an absent ETag, or one with "-" as multipart uploads have,
  // is accepted as it is.
  if (!etag->empty() && etag->find('-') == std::string::npos && *etag != object.md5) {
    return fail(fmt::format("{}: stored with MD5 {}, sent {}",
                            context.client.location().shown(object.key), *etag, object.md5));
  }
  context.progress.add(object.size, 1);
  return {};
}

// Writes one phase's objects: small ones whole, several at once; large ones one after the
// other, each in parts sent at once. Returns only when every request has ended.
[[nodiscard]] Status write_phase(const Context& context,
                                 const std::vector<const PlannedObject*>& objects) {
  std::vector<std::future<Status>> whole;
  std::vector<const PlannedObject*> in_parts;
  for (const PlannedObject* object : objects) {
    // An object of exactly part_size still goes whole.
    if (object->size > context.options.part_size) {
      in_parts.push_back(object);
      continue;
    }
    whole.push_back(
        context.pool.submit([&context, object] { return put_whole(context, *object); }));
  }
  std::string first_error;
  // Runs on the calling thread while the pool is already busy with the small objects, and hands
  // the pool its parts. After an error no further large object is started.
  for (const PlannedObject* object : in_parts) {
    if (!first_error.empty()) break;
    if (auto ok = upload_in_parts(context.client, *object, object_headers(*object),
                                  context.options.part_size, context.pool, context.journal,
                                  context.progress);
        !ok) {
      first_error = ok.error();
    }
  }
  // Every future is waited for, even after an error, because the jobs still use `context` and the
  // planned objects. The first error found is kept.
  for (auto& job : whole) {
    auto ok = job.get();
    if (!ok && first_error.empty()) first_error = ok.error();
  }
  if (!first_error.empty()) return fail(first_error);
  return {};
}

// The revision the HD map document on the service names now, if there is one.
[[nodiscard]] Result<std::string> stored_revision(
    const S3Client& client, const UploadPlan& plan,
    const std::map<std::string, ListedObject>& listed) {
  // The listing saves a request for a document that is not there. This has to run before the
  // upload, which replaces the document and with it the old revision.
  if (plan.kind != PublicationKind::Hdmap || !listed.contains(plan.document)) return std::string();
  auto text = get_object(client, plan.document);
  if (!text) return fail(text.error());
  auto manifest = downloader::parse_hdmap_manifest(*text);
  if (!manifest) return std::string();  // nothing of it can be told apart
  return manifest->rev;
}

std::string describe(const S3Client& client, const PlannedObject& object,
                     const UploadOptions& options) {
  std::string parts;
  if (object.size > options.part_size) {
    const std::uint64_t part = part_size_for(object.size, options.part_size);
    // Division rounded up: 40 MiB in parts of 16 MiB gives 3, the last one of 8 MiB.
    parts = fmt::format(" in {} parts", (object.size + part - 1) / part);
  }
  return fmt::format("{} ({} bytes{}; {}; {})", client.location().shown(object.key), object.size,
                     parts, object.content_type, object.cache_control);
}

}  // namespace

Result<UploadReport> upload_publication(const fs::path& out, const S3Client& client,
                                        const UploadOptions& options) {
  // Zero jobs count as one, here and for the pool below.
  const auto problems = verify_publication(
      out, VerifyOptions{std::max(1U, options.jobs), options.public_key, options.channel});
  if (!problems.empty()) {
    std::string text = fmt::format("{} is not sound; nothing was uploaded:", out.string());
    for (const std::string& problem : problems) text += "\n  " + problem;
    return fail(text);
  }
  auto plan = plan_upload(out);
  if (!plan) return fail(plan.error());
  // The first request: credentials the service refuses stop the run before anything is written.
  auto listed = list_objects(client);
  if (!listed) return fail(listed.error());
  auto old_rev = stored_revision(client, *plan, *listed);
  if (!old_rev) return fail(old_rev.error());

  BlockingPool pool(std::max(1U, options.jobs));
  UploadReport report;
  // checks[i] belongs to plan->objects[i], and the loop that collects the answers relies on it.
  std::vector<std::future<Result<bool>>> checks;
  for (const PlannedObject& object : plan->objects) {
    const auto found = listed->find(object.key);
    // An object that is absent or of another size needs no HEAD request. It gets a future that is
    // already answered, so that the indices stay in step.
    if (found == listed->end() || found->second.size != object.size) {
      std::promise<Result<bool>> absent;
      absent.set_value(false);
      checks.push_back(absent.get_future());
      continue;
    }
    checks.push_back(pool.submit([&client, &object]() -> Result<bool> {
      auto head = head_object(client, object.key);
      if (!head) return fail(head.error());
      // None means that the object went away after the listing; it then counts as one to write.
      return *head && same_object(**head, object);
    }));
  }
  std::vector<const PlannedObject*> to_write;
  std::uint64_t bytes_to_write = 0;
  std::string first_error;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    auto same = checks[i].get();
    if (!same) {
      // The loop goes on after an error, since the remaining jobs still refer to `plan` and
      // `client`.
      if (first_error.empty()) first_error = same.error();
      continue;
    }
    if (*same) {
      ++report.unchanged;
    } else {
      to_write.push_back(&plan->objects[i]);
      bytes_to_write += plan->objects[i].size;
    }
  }
  if (!first_error.empty()) return fail(first_error);
  std::vector<std::string> stale;
  if (options.prune) {
    // The listing dates from before the writes, and so does `old_rev`; together with the plan they
    // tell which keys this publication replaces.
    for (const auto& [key, object] : *listed) {
      if (replaced_content(*plan, key, *old_rev)) stale.push_back(key);
    }
  }

  // Up to here the service has only been read from. The report of a dry run leaves `written` at 0
  // and lists in `deleted` the keys that would go.
  if (options.dry_run) {
    const auto say = [&options](const std::string& line) {
      if (options.say) options.say(line);
    };
    say(fmt::format("Would write {} of {} objects ({} unchanged), in this order:", to_write.size(),
                    plan->objects.size(), report.unchanged));
    for (const PlannedObject* object : to_write) {
      say(fmt::format("  {} {}", phase_name(object->phase), describe(client, *object, options)));
    }
    for (const std::string& key : stale) say("  delete " + client.location().shown(key));
    report.deleted = std::move(stale);
    return report;
  }

  UploadJournal journal(UploadJournal::beside(out));
  UploadProgress progress(options.progress, to_write.size(), bytes_to_write);
  const Context context{client, options, pool, journal, progress};
  for (const UploadPhase phase :
       {UploadPhase::Content, UploadPhase::Document, UploadPhase::Signature}) {
    std::vector<const PlannedObject*> objects;
    for (const PlannedObject* object : to_write) {
      if (object->phase == phase) objects.push_back(object);
    }
    // A failed phase ends the run, so the later phases and the deletions do not happen.
    if (auto ok = write_phase(context, objects); !ok) return fail(ok.error());
    for (const PlannedObject* object : objects) {
      ++report.written;
      report.bytes_written += object->size;
    }
  }
  // S3 takes at most 1000 keys in one delete request: 2500 stale keys go as 1000, 1000 and 500.
  constexpr std::size_t PER_REQUEST = 1000;
  for (std::size_t start = 0; start < stale.size(); start += PER_REQUEST) {
    const std::vector<std::string> batch(
        stale.begin() + static_cast<std::ptrdiff_t>(start),
        stale.begin() + static_cast<std::ptrdiff_t>(std::min(stale.size(), start + PER_REQUEST)));
    if (auto ok = delete_objects(client, batch); !ok) return fail(ok.error());
    report.deleted.insert(report.deleted.end(), batch.begin(), batch.end());
  }
  return report;
}

}  // namespace launcher::publish
