#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "publish/digesting_reader.hpp"

namespace launcher::publish {

// What the file system says about a file, enough to tell that it has not been written since.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  // The stamp of the file itself (links are not followed); none when it cannot be read.
  static std::optional<FileStamp> of(const std::filesystem::path& path);
  bool operator==(const FileStamp&) const = default;
};

// A file's digests and the CRC-32 the archive records for it.
struct KnownDigests {
  FileDigests digests;
  std::uint32_t crc = 0;
};

// The digests of a client folder's files from the last publication, kept beside its output, so
// a republish reads only the files that changed. An entry is trusted only when the file's size,
// modification time, change time, inode and device are those recorded, and the entry was
// recorded at least two seconds after the modification time: a file written again within the
// same tick of a coarse clock keeps its time stamps, and those two seconds rule that out.
// A cache that does not read, or was made for another folder, is taken as empty and rewritten.
class DigestCache {
 public:
  // Reads the cache `file` made for the folder `src`. `enabled` false: nothing is trusted
  // (every file is digested), the cache is still rewritten.
  DigestCache(std::filesystem::path file, const std::filesystem::path& src, bool enabled);
  // ".NAME.digests.json" beside the output folder `out`.
  static std::filesystem::path beside(const std::filesystem::path& out);

  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  // The digests of `name` when its entry can be trusted for a file with `stamp`; the entry is
  // kept for the next cache.
  std::optional<KnownDigests> find(const std::string& name, const FileStamp& stamp);
  // What a run read from a file whose stamp before the read was `stamp`, at `recorded_ns`
  // (the real-time clock, before the read began).
  void record(const std::string& name, const FileStamp& stamp, std::int64_t recorded_ns,
              const KnownDigests& known);

  // Writes the entries found or recorded in this run (those of files gone are dropped).
  [[nodiscard]] Status save() const;

  static std::int64_t now_ns();

 private:
  struct Entry {
    FileStamp stamp;
    std::int64_t recorded_ns = 0;
    KnownDigests known;
  };
  // The entries of the cache file, none when it does not read or was made for another folder.
  void read();

  std::filesystem::path file_;
  std::string src_;
  std::map<std::string, Entry> loaded_;  // read-only once loaded
  mutable Mutex mutex_;
  std::map<std::string, Entry> kept_ GUARDED_BY(mutex_);
};

}  // namespace launcher::publish
