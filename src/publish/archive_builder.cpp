/*
 * Builds a zip archive from a sorted tree, preparing files in parallel while one thread writes
 * them in order. Pool jobs read, digest and compress ahead of the writer, or find that the
 * previous archive already holds the same stored bytes. The writer takes the results from a queue
 * in tree order and, by their kind, writes the held bytes, copies old ones, streams the file or
 * cuts it into pieces. A second digest follows the output as it settles. Jobs borrow the tree, the
 * options and the per-thread preparers, so these must outlive the queue.
 */
#include "publish/archive_builder.hpp"

#include <fmt/format.h>
#include <libdeflate.h>

#include <deque>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "base/blocking_pool.hpp"
#include "base/mutex.hpp"
#include "downloader/digest/sha256.hpp"
#include "downloader/digest/trailing_digest.hpp"
#include "publish/chunked_entry.hpp"
#include "publish/digesting_reader.hpp"
#include "publish/entry_encoder.hpp"
#include "publish/zip_writer.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t STREAM_CHUNK = std::size_t{256} * 1024;
// Entries prepared ahead of the writer: enough to keep every thread busy behind a large file,
// bounded in bytes so memory stays well below the tree's size.
constexpr std::size_t AHEAD_PER_JOB = 16;
// 512 MiB, counted in listed file sizes with each file capped at WHOLE_ENTRY_LIMIT.
constexpr std::uint64_t AHEAD_BYTES = std::uint64_t{512} << 20;

// The comparison is strict: a file of exactly the threshold size is not cut.
bool in_pieces(const TreeEntry& file, const ArchiveBuildOptions& build) {
  return build.method == ZipMethod::Deflate && build.chunk_threshold > 0 &&
         file.size > build.chunk_threshold;
}

// Used both when looking for a reusable entry and when writing one. The two must agree, because
// reuse compares the header these options produce with the one in the old archive.
ZipEntryOptions file_options(const TreeEntry& file, ZipMethod method) {
  ZipEntryOptions options;
  options.name = file.name;
  options.method = method;
  options.level = streaming_level(method);
  options.external_attributes = unix_attributes(file.mode);
  options.utf8_name = needs_utf8_flag(file.name);
  // Decided from the listed size, since the header's form has to be known before the content is
  // read.
  options.zip64 = file.size >= ZIP64_FROM_SIZE;
  return options;
}

// A file made ready for the writer.
struct PreparedFile {
  enum class Kind {
    Compressed,  // `data` holds the stored bytes
    Copied,      // the stored bytes are the previous archive's, at `copy_from`
    Streamed,    // too large to hold: the writer reads and compresses it itself
    Pieces,      // large: the writer cuts it and has the pool compress each piece
  };
  Kind kind = Kind::Streamed;
  FileDigests digests;
  std::uint32_t crc = 0;
  Bytes data;
  std::uint64_t copy_from = 0;
  std::uint64_t copy_length = 0;
};

// Reads a whole file through the digests, growing the buffer if the file grew since it was
// listed.
[[nodiscard]] Result<FileDigests> read_whole(const TreeEntry& file, Bytes& content) {
  auto reader = DigestingReader::open(file.path);
  if (!reader) return fail(reader.error());
  // The extra byte lets an unchanged file reach its end without growing the buffer: 10 bytes are
  // read into 11, and the next read returns 0. It also gives an empty file a buffer that is not
  // empty, which the doubling below relies on.
  content.resize(file.size + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    auto got = reader->read(std::span(content).subspan(filled));
    if (!got) return fail(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  content.resize(filled);
  return reader->finish();
}

// Digests and the CRC-32 of a file too large to hold, read in pieces.
[[nodiscard]] Result<FileDigests> digest_streaming(const TreeEntry& file, std::uint32_t& crc) {
  auto reader = DigestingReader::open(file.path);
  if (!reader) return fail(reader.error());
  Bytes buffer(STREAM_CHUNK);
  crc = 0;
  for (;;) {
    auto got = reader->read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // Feeding the last result back in gives the CRC of the whole file, whatever sizes the reads
    // return.
    crc = libdeflate_crc32(crc, buffer.data(), *got);
  }
  return reader->finish();
}

// Where the previous archive holds this very content, stored as this run would store it.
std::optional<std::uint64_t> reusable_data(const PreviousPublication& previous,
                                           const ZipEntryOptions& options,
                                           const FileDigests& digests, std::uint32_t crc,
                                           std::uint64_t& compressed_size) {
  // The cheap comparisons in memory come first; the old archive is read only when all of them
  // agree.
  const auto listed = previous.files.find(options.name);
  if (listed == previous.files.end() || listed->second != digests.entry) return std::nullopt;
  const auto strong = previous.sha256.find(options.name);
  // A previous SHA-256 may be absent. Then the manifest's digests, the CRC and the header decide.
  if (strong != previous.sha256.end() && strong->second != digests.sha256) return std::nullopt;
  const downloader::zip::DirectoryRecord* archived = previous.archive.find(options.name);
  if (archived == nullptr || archived->method != static_cast<std::uint16_t>(options.method) ||
      archived->crc != crc || archived->size != digests.entry.size) {
    return std::nullopt;
  }
  // The local header must be the one this run writes; then the data behind it is too.
  const Bytes header = zip_local_header(options, crc, archived->compressed_size, archived->size);
  Bytes found(header.size());
  // A failed read counts as no match, so the file is compressed again and the build goes on.
  if (!previous.archive.read(archived->local_offset, found) || found != header) return std::nullopt;
  // Set only on success, so callers may use it just when an offset is returned.
  compressed_size = archived->compressed_size;
  // The stored bytes start right behind the local header: a header of 50 bytes at offset 1000 puts
  // them at 1050.
  return archived->local_offset + header.size();
}

// Does the work of one pool job: decides how a file will reach the archive and does as much of it
// as fits in memory. The encoder and the content buffer are kept between files to save rebuilding
// them, so one instance must not serve two threads at once.
class Preparer {
 public:
  explicit Preparer(const ArchiveBuildOptions& build) : build_(build) {}

  [[nodiscard]] Result<PreparedFile> prepare(const TreeEntry& file) {
    const PreviousPublication* previous = build_.previous;
    const ZipEntryOptions options = file_options(file, build_.method);
    PreparedFile prepared;
    const bool pieces = in_pieces(file, build_);
    // A file in pieces is taken from the previous archive only with its table.
    const bool candidate = previous != nullptr && previous->files.contains(file.name) &&
                           (!pieces || previous->tables.contains(file.name));
    // Set before any reuse test; a match found later replaces it with Copied.
    if (pieces) prepared.kind = PreparedFile::Kind::Pieces;
    DigestCache* cache = build_.cache;
    std::optional<FileStamp> stamp;
    std::int64_t read_at = 0;
    if (cache != nullptr) {
      // Stamp and time are taken before the file is opened, so digests are recorded under the
      // state seen before the read and not a later one.
      stamp = FileStamp::of(file.path);
      read_at = DigestCache::now_ns();
    }
    if (candidate && stamp) {
      // A hit avoids reading the file only if the old entry can be copied too. Otherwise control
      // falls through and the file is read after all, since its content is needed.
      if (auto known = cache->find(file.name, *stamp)) {
        prepared.digests = std::move(known->digests);
        prepared.crc = known->crc;
        if (auto at = reusable_data(*previous, options, prepared.digests, prepared.crc,
                                    prepared.copy_length)) {
          prepared.kind = PreparedFile::Kind::Copied;
          prepared.copy_from = *at;
          return prepared;
        }
      }
    }
    // What was read from a file that did not change meanwhile is what the next run may trust.
    const auto remember = [&] {
      // A file that grew or shrank since the stamp is not recorded, as its digests would describe
      // other content.
      if (stamp && prepared.digests.entry.size == stamp->size) {
        cache->record(file.name, *stamp, read_at, {prepared.digests, prepared.crc});
      }
    };
    if (pieces || file.size > WHOLE_ENTRY_LIMIT) {
      // Digests and CRC stay unset here; the writer fills in the digests when it reads the file.
      if (!candidate) return prepared;  // nothing to decide before the writer takes it
      // Costs one full read. If nothing matches, the writer reads the file a second time to
      // compress it.
      auto digests = digest_streaming(file, prepared.crc);
      if (!digests) return fail(digests.error());
      prepared.digests = std::move(*digests);
      remember();
      if (auto at = reusable_data(*previous, options, prepared.digests, prepared.crc,
                                  prepared.copy_length)) {
        prepared.kind = PreparedFile::Kind::Copied;
        prepared.copy_from = *at;
      }
      return prepared;
    }
    auto digests = read_whole(file, content_);
    if (!digests) return fail(digests.error());
    prepared.digests = std::move(*digests);
    prepared.crc = libdeflate_crc32(0, content_.data(), content_.size());
    remember();
    if (candidate) {
      // The file has been read by now, but a match still saves compressing it.
      if (auto at = reusable_data(*previous, options, prepared.digests, prepared.crc,
                                  prepared.copy_length)) {
        prepared.kind = PreparedFile::Kind::Copied;
        prepared.copy_from = *at;
        return prepared;
      }
    }
    auto encoder = this->encoder();
    if (!encoder) return fail(encoder.error());
    if (auto ok = (*encoder)->compress(content_, prepared.data); !ok) {
      return fail(fmt::format("{}: {}", file.path.string(), ok.error()));
    }
    prepared.kind = PreparedFile::Kind::Compressed;
    return prepared;
  }

 private:
  [[nodiscard]] Result<EntryEncoder*> encoder() {
    // Made at the first file that needs compressing, so a thread whose files are all copied or
    // left to the writer creates no encoder.
    if (!encoder_) {
      auto made = EntryEncoder::create(build_.method);
      if (!made) return fail(made.error());
      encoder_.emplace(std::move(*made));
    }
    return &*encoder_;
  }

  const ArchiveBuildOptions& build_;
  std::optional<EntryEncoder> encoder_;
  Bytes content_;
};

// One Preparer per pool thread, made on the thread's first job.
class PreparerPerThread {
 public:
  explicit PreparerPerThread(const ArchiveBuildOptions& build) : build_(build) {}

  Preparer& get() {
    // The lock covers the map only. The returned reference stays valid without it, because each
    // Preparer has its own allocation and none is removed while this object lives, and other
    // threads look up their own ids.
    const MutexLock lock(mutex_);
    auto& kept = kept_[std::this_thread::get_id()];
    if (!kept) kept = std::make_unique<Preparer>(build_);
    return *kept;
  }

 private:
  const ArchiveBuildOptions& build_;
  Mutex mutex_;
  std::map<std::thread::id, std::unique_ptr<Preparer>> kept_ GUARDED_BY(mutex_);
};

// Copies an old entry's compressed bytes without unpacking them, passing on the CRC and original
// size already known.
[[nodiscard]] Status copy_stored(ZipWriter& zip, const ZipEntryOptions& options,
                                 const PreparedFile& prepared, const PreviousArchive& previous) {
  std::uint64_t done = 0;
  return zip.add_compressed(
      options, prepared.crc, prepared.digests.entry.size, prepared.copy_length,
      [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        // The last request is cut to what is left: 700000 bytes through 256 KiB buffers go as
        // 262144, 262144 and 175712, and a further request gets 0.
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size(), prepared.copy_length - done));
        if (auto ok = previous.read(prepared.copy_from + done, out.first(n)); !ok)
          return fail(ok.error());
        done += n;
        return n;
      });
}

// The streamed path: the writer reads, digests and compresses the file itself.
[[nodiscard]] Result<FileDigests> stream_file(ZipWriter& zip, const TreeEntry& file,
                                              const ZipEntryOptions& options) {
  auto reader = DigestingReader::open(file.path);
  if (!reader) return fail(reader.error());
  if (auto ok =
          zip.add(options, [&](std::span<std::uint8_t> buffer) { return reader->read(buffer); });
      !ok) {
    return fail(ok.error());
  }
  // The digests are complete only once the writer has drained the reader, so finish() comes after
  // add().
  return reader->finish();
}

}  // namespace

Result<BuiltArchive> build_archive(const std::vector<TreeEntry>& tree, const fs::path& path,
                                   const ArchiveBuildOptions& options) {
  auto zip = ZipWriter::create(path);
  if (!zip) return fail(zip.error());
  zip->set_comment(encoder_identity(options.method, options.chunk_threshold));
  // Digested behind the writer, only what it has settled (a header mended later stays past it).
  // Declared after the writer, so its threads stop before the file closes on a failure.
  downloader::TrailingDigest archive_digests(path, true);

  PublishProgress progress;
  for (const TreeEntry& entry : tree) {
    if (entry.kind != TreeEntryKind::File) continue;
    ++progress.files_total;
    progress.bytes_total += entry.size;
  }

  // Zero jobs would leave the pool without a thread, so the count is at least one.
  const unsigned jobs = std::max(1U, options.jobs);
  BlockingPool pool(jobs);
  PreparerPerThread preparers(options);
  std::deque<std::pair<std::size_t, std::future<Result<PreparedFile>>>> ahead;
  std::uint64_t ahead_bytes = 0;
  std::size_t next = 0;
  const auto fill = [&] {
    // With 4 jobs up to 64 files wait in the queue. The byte limit is tested before a file is
    // added, so the last one may pass it. Directories and links are stepped over and take no
    // place.
    while (next < tree.size() && ahead.size() < AHEAD_PER_JOB * jobs &&
           (ahead.empty() || ahead_bytes < AHEAD_BYTES)) {
      const TreeEntry& entry = tree[next];
      if (entry.kind == TreeEntryKind::File) {
        // Larger files are not held in memory, so they count no more than the limit. The writer
        // must subtract the same amount when it takes the entry out.
        ahead_bytes += std::min(entry.size, WHOLE_ENTRY_LIMIT);
        ahead.emplace_back(
            next, pool.submit([&preparers, &entry] { return preparers.get().prepare(entry); }));
      }
      ++next;
    }
  };
  // Jobs refer to the tree and the preparers: every one must end before they go.
  struct Drain {
    decltype(ahead)& jobs;
    // Runs on early returns as well, before the queue, the preparers and the pool are destroyed,
    // since it is declared after them.
    ~Drain() {
      for (auto& job : jobs) job.second.wait();
    }
  } drain{ahead};

  BuiltArchive built;
  for (std::size_t index = 0; index < tree.size(); ++index) {
    // Called before each entry, which guarantees that a file at `index` has been submitted by the
    // time the writer takes the front of the queue.
    fill();
    const TreeEntry& entry = tree[index];
    Status added;
    switch (entry.kind) {
      case TreeEntryKind::Directory:
        added = zip->add_directory(entry.name, entry.mode);
        break;
      case TreeEntryKind::Symlink: {
        added = zip->add_symlink(entry.name, entry.link_target);
        // Digests the text of the target path, not the file it points to.
        auto digest = downloader::Sha256::of(std::as_bytes(std::span(entry.link_target)));
        if (!digest) return fail(digest.error());
        built.link_sha256.emplace(entry.name, std::move(*digest));
        break;
      }
      case TreeEntryKind::File: {
        // The queue holds files in tree order, so its front is this entry. get() waits for it even
        // when later files are ready, which keeps the output order independent of thread timing.
        auto prepared = ahead.front().second.get();
        ahead.pop_front();
        ahead_bytes -= std::min(entry.size, WHOLE_ENTRY_LIMIT);
        if (!prepared) return fail(prepared.error());
        const ZipEntryOptions file = file_options(entry, options.method);
        switch (prepared->kind) {
          case PreparedFile::Kind::Compressed:
            added = zip->add_compressed(file, prepared->crc, prepared->digests.entry.size,
                                        prepared->data);
            break;
          case PreparedFile::Kind::Copied:
            // Copied is chosen only for a candidate, which requires a previous publication, so
            // `previous` is not null here.
            added = copy_stored(*zip, file, *prepared, options.previous->archive);
            ++built.reused;
            if (const auto table = options.previous->tables.find(entry.name);
                added && table != options.previous->tables.end()) {
              // The same pieces, where this archive holds them.
              downloader::chunking::ChunkTable moved = table->second;
              // The pieces keep their layout but the entry may sit elsewhere now, so the data
              // offset is worked out from the entry just written. Just the header's length is
              // needed, hence the zero CRC and sizes.
              moved.data_offset =
                  zip->entries().back().local_offset + zip_local_header(file, 0, 0, 0).size();
              built.tables.emplace(entry.name, std::move(moved));
            }
            break;
          case PreparedFile::Kind::Pieces: {
            auto written = write_in_pieces(*zip, entry, file, pool);
            if (!written) return fail(written.error());
            // Replaces any digests from the preparation with those of the bytes actually written,
            // as the file was read again.
            prepared->digests = std::move(written->digests);
            built.tables.emplace(entry.name, std::move(written->table));
            break;
          }
          case PreparedFile::Kind::Streamed: {
            auto streamed = stream_file(*zip, entry, file);
            if (!streamed) return fail(streamed.error());
            prepared->digests = std::move(*streamed);
            break;
          }
        }
        // Checked before the counters move, so a failed entry is not reported as done. The listed
        // size is added, not the size read, so the sum ends at `bytes_total` even if a file
        // changed.
        if (!added) return fail(added.error());
        progress.bytes_done += entry.size;
        ++progress.files_done;
        if (options.progress) options.progress(progress);
        built.sha256.emplace(entry.name, std::move(prepared->digests.sha256));
        built.files.emplace(entry.name, std::move(prepared->digests.entry));
        break;
      }
    }
    if (!added) return fail(added.error());
    // Lets the digest follow up to the settled offset after each entry, leaving less to read at
    // the end.
    archive_digests.advance(zip->settled_offset());
  }
  if (auto ok = zip->finish(); !ok) return fail(ok.error());
  built.directory_offset = zip->central_directory_offset();
  // Taken after finish(), when the offset covers the central directory too and so is the archive's
  // full size.
  const std::uint64_t size = zip->settled_offset();
  auto digests = archive_digests.finish(size);
  if (!digests) return fail(fmt::format("cannot read {}: {}", path.string(), digests.error()));
  built.digests = FileDigests{{size, std::move(digests->md5)}, std::move(digests->sha256)};
  return built;
}

}  // namespace launcher::publish
