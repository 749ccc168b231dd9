/*
 * Remembers file digests between runs in a JSON file, so that an unchanged file need not be read
 * again. Construction loads the earlier entries into loaded_; find() answers from them when the
 * file's stamp still matches, and record() takes newly computed digests. Both put what they handle
 * into kept_, under a mutex, and save() writes kept_ alone. A name that was neither found nor
 * recorded during a run therefore drops out of the file.
 */
#include "publish/digest_cache.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/durable_write.hpp"
#include "base/json.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

// Raise this when the layout of a record changes: read() passes over a file with another number.
constexpr int FORMAT = 1;
// Two seconds, the least time that must lie between a file's modification and its recording for
// find() to use the entry.
constexpr std::int64_t RACY_NS = std::int64_t{2'000'000'000};

std::int64_t ns_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool is_hex(const std::string& text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// Describes a link itself, not its target, and gives nothing when the path cannot be examined.
std::optional<FileStamp> FileStamp::of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_size), ns_of(info.st_mtim),
                   ns_of(info.st_ctim), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_dev)};
}

// Wall-clock time since the Unix epoch, the same scale as the file times it is compared with.
std::int64_t DigestCache::now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fs::path DigestCache::beside(const fs::path& out) {
  const fs::path absolute = fs::absolute(out).lexically_normal();
  // A trailing slash leaves the path without a file name, so its parent is the folder meant. Both
  // "/srv/out" and "/srv/out/" give "/srv/.out.digests.json", next to the folder and not in it.
  const fs::path folder = absolute.has_filename() ? absolute : absolute.parent_path();
  return folder.parent_path() / fmt::format(".{}.digests.json", folder.filename().string());
}

DigestCache::DigestCache(fs::path file, const fs::path& src, bool enabled)
    : file_(std::move(file)) {
  std::error_code error;
  const fs::path canonical = fs::canonical(src, error);
  // Set before read(), which compares it with the folder named in the cache. The canonical form
  // lets different spellings of one folder share a cache; the absolute path serves when it cannot
  // be resolved.
  src_ = (error ? fs::absolute(src) : canonical).string();
  // When disabled, nothing is loaded and find() misses, but record() and save() still work and
  // write a fresh cache.
  if (enabled) read();
}

void DigestCache::read() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  // Read into sorted objects: the order-keeping ones search their keys one by one on every
  // insertion, which makes a cache of thousands of files take a good part of a republish.
  const nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
  // The object test has to come first: a failed parse gives a value that is not an object, and
  // value() throws on those.
  if (!document.is_object() || document.value("format", 0) != FORMAT ||
      document.value("src", std::string()) != src_ || !document.contains("files") ||
      !document["files"].is_object()) {
    return;
  }
  std::map<std::string, Entry> entries;
  for (const auto& [name, record] : document["files"].items()) {
    // [size, mtime, ctime, inode, device, recorded, md5, sha256, crc]
    if (!record.is_array() || record.size() != 9) return;
    try {
      // The first element is used twice, as the size in the stamp and as the size that goes with
      // the MD5.
      Entry entry{{record[0].get<std::uint64_t>(), record[1].get<std::int64_t>(),
                   record[2].get<std::int64_t>(), record[3].get<std::uint64_t>(),
                   record[4].get<std::uint64_t>()},
                  record[5].get<std::int64_t>(),
                  {{{record[0].get<std::uint64_t>(), record[6].get<std::string>()},
                    record[7].get<std::string>()},
                   record[8].get<std::uint32_t>()}};
      if (!is_hex(entry.known.digests.entry.hash, 32) || !is_hex(entry.known.digests.sha256, 64)) {
        return;
      }
      entries.emplace(name, std::move(entry));
    } catch (const nlohmann::json::exception&) {
      return;
    }
  }
  // Reached only when every record was good. One bad record returns earlier and leaves loaded_
  // empty, not half filled.
  loaded_ = std::move(entries);
}

std::optional<KnownDigests> DigestCache::find(const std::string& name, const FileStamp& stamp) {
  const auto found = loaded_.find(name);
  if (found == loaded_.end()) return std::nullopt;
  const Entry& entry = found->second;
  // A file written again soon after it was recorded could keep the same times, so an early
  // recording is not relied on. Modified at 10.0 s and recorded at 11.5 s is a miss; recorded at
  // 12.0 s is a hit. A modification time in the future gives a negative difference and misses too.
  if (entry.stamp != stamp || entry.recorded_ns - stamp.mtime_ns < RACY_NS) return std::nullopt;
  const MutexLock lock(mutex_);
  // Copied with its old recording time, so that save() carries the entry over to the next run.
  kept_[name] = entry;
  return entry.known;
}

void DigestCache::record(const std::string& name, const FileStamp& stamp, std::int64_t recorded_ns,
                         const KnownDigests& known) {
  const MutexLock lock(mutex_);
  // Replaces an entry already kept under the name. One recorded too soon after the modification is
  // stored all the same, and find() passes over it in the next run.
  kept_[name] = Entry{stamp, recorded_ns, known};
}

Status DigestCache::save() const {
  Json files = Json::object();
  {
    // Held just while the entries are copied, so the slow file write below does not block find()
    // and record().
    const MutexLock lock(mutex_);
    // Appended as they are: the names are unique, and an insertion by name would search the
    // object for each one.
    auto& records = files.get_ref<Json::object_t&>();
    records.reserve(kept_.size());
    // The order of the nine values is the one read() takes them by, from the size at 0 to the CRC
    // at 8; the two have to change together.
    for (const auto& [name, entry] : kept_) {
      records.emplace_back(
          name, Json::array({entry.stamp.size, entry.stamp.mtime_ns, entry.stamp.ctime_ns,
                             entry.stamp.inode, entry.stamp.device, entry.recorded_ns,
                             entry.known.digests.entry.hash, entry.known.digests.sha256,
                             entry.known.crc}));
    }
  }
  const Json document = {{"format", FORMAT}, {"src", src_}, {"files", std::move(files)}};
  fs::path temp = file_;
  temp += ".tmp";
  if (auto failed = replace_file_durably(file_, document.dump(), temp)) {
    return fail(fmt::format("cannot write {}: {}", file_.string(), failed.message()));
  }
  return {};
}

}  // namespace launcher::publish
