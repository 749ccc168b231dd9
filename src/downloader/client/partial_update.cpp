#include "downloader/client/partial_update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/events.hpp"
#include "base/removed_at_scope_end.hpp"
#include "base/saturating.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "downloader/client/entry_digests.hpp"
#include "downloader/client/extract_archive.hpp"
#include "downloader/client/piece_update.hpp"
#include "downloader/client/verify_install.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"
#include "downloader/http/progress_throttle.hpp"
#include "downloader/http/range_fetch.hpp"
#include "downloader/local/disk_space.hpp"
#include "downloader/zip/central_directory.hpp"
#include "downloader/zip/entry_path.hpp"
#include "downloader/zip/unix_mode.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

std::string system_error_text() { return std::generic_category().message(errno); }

// A file of the archive's length that reads as zeros wherever nothing was written.
Status create_sparse(const fs::path& path, std::uint64_t size) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return fail(fmt::format("cannot create {}: {}", path.string(), system_error_text()));
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_span(const fs::path& path, ByteSpan span) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("cannot read {}: {}", path.string(), system_error_text()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(span.length));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(span.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fmt::format("cannot read {}: {}", path.string(), system_error_text()));
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The path an entry name writes to, relative to the destination with "/" separators, the way
// the extraction resolves it; none for names the extraction skips.
std::optional<std::string> written_path(std::string_view name) {
  const auto components = zip::safe_components(name);
  if (!components) return std::nullopt;
  std::vector<std::string_view> resolved;
  for (const auto component : *components) {
    if (component == "..") {
      if (!resolved.empty()) resolved.pop_back();
    } else {
      resolved.push_back(component);
    }
  }
  std::string path;
  for (const auto component : resolved) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

// The files an update must write: missing, or with another digest.
std::set<std::string> files_to_write(const FileMap& manifest_files, const FileMap& local_files) {
  std::set<std::string> out;
  for (const auto& [path, entry] : manifest_files) {
    const auto local = local_files.find(path);
    if (local == local_files.end() || local->second.hash != entry.hash) out.insert(path);
  }
  return out;
}

// What the checked directory says is to be fetched next.
struct Plan {
  EntrySelection entries;
  std::vector<const PieceCandidate*> by_pieces;  // the files rebuilt from pieces
  std::vector<ByteSpan> spans;                   // ascending, coalesced
  std::uint64_t bytes = 0;
};

// Neighbouring spans closer than COALESCE_GAP become one, in ascending order.
std::vector<ByteSpan> coalesced(std::vector<ByteSpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
  std::vector<ByteSpan> out;
  for (const ByteSpan& span : spans) {
    if (!out.empty() && span.offset <= out.back().end() + COALESCE_GAP) {
      out.back().length = std::max(out.back().end(), span.end()) - out.back().offset;
    } else {
      out.push_back(span);
    }
  }
  return out;
}

// Whether a table describes the entry the checked directory has at `record`: a Deflate entry of
// the table's sizes whose stored bytes begin after its local header and end before the next
// entry (`end`). Otherwise the file comes through its entry.
std::optional<std::string> table_mismatch(const chunking::ChunkTable& table,
                                          const zip::DirectoryRecord& record, std::uint64_t end) {
  constexpr std::uint16_t DEFLATE = 8;
  constexpr std::uint64_t LOCAL_HEADER_SIZE = 30;
  if (record.method != DEFLATE) return "its entry is not Deflate";
  if (record.size != table.file_size() || record.compressed_size != table.compressed_size()) {
    return "its chunk table does not describe its entry";
  }
  const std::uint64_t data_end = saturating_add(table.data_offset, table.compressed_size());
  if (table.data_offset < record.local_offset + LOCAL_HEADER_SIZE + record.raw_name.size() ||
      data_end > end) {
    return "its chunk table places the pieces outside its entry";
  }
  return std::nullopt;
}

// Chooses the entries to apply: every folder and link, and the entries that write a file of
// `wanted`. An entry's bytes run from its local header to the next entry's (or to the central
// directory). Folders are extracted from the central directory alone, so none of their bytes
// is fetched: in a tree of many folders they would be most of the ranges, and of the requests.
// The archive reader reads the directory from `directory`, the bytes that were checked, as the
// extraction will.
// Files of `candidates` whose table matches their entry are rebuilt from pieces instead: their
// missing pieces are fetched, not their entries.
Result<Plan> plan_entries(const fs::path& sparse, const zip::CheckedTail& directory,
                          const std::vector<zip::DirectoryRecord>& records,
                          std::set<std::string> wanted,
                          const std::vector<PieceCandidate>& candidates) {
  auto archive = zip::ZipArchive::open(sparse, directory);
  if (!archive) return fail("the central directory does not read: " + archive.error().detail);
  if (archive->entry_count() != records.size()) {
    return fail("the central directory reads as another number of entries");
  }

  std::vector<std::uint64_t> starts;
  starts.reserve(records.size() + 1);
  for (const auto& record : records) starts.push_back(record.local_offset);
  starts.push_back(directory.offset);
  std::sort(starts.begin(), starts.end());
  const auto entry_end = [&](std::uint64_t offset) {
    return *std::upper_bound(starts.begin(), starts.end(), offset);
  };

  Plan plan;
  std::vector<ByteSpan> spans;
  for (std::uint64_t index = 0; index < records.size(); ++index) {
    auto entry = archive->entry(index);
    if (!entry) return fail(fmt::format("entry {} does not read: {}", index, entry.error()));
    // libzip hands names out as C strings: a NUL byte ends them.
    const std::string& raw = records[index].raw_name;
    if (entry->raw_name != std::string_view(raw).substr(0, raw.find('\0'))) {
      return fail(fmt::format("entry {} reads under another name", index));
    }
    const auto path = written_path(entry->name);
    if (!path) continue;
    const auto mode = zip::unix_mode(entry->made_by, entry->external_attributes);
    const bool folder = zip::is_directory_name(entry->name);
    const bool link = !folder && mode && zip::is_symlink_mode(*mode);
    const bool needed = wanted.erase(*path) > 0;
    if (!folder && !link && !needed) continue;
    if (link) plan.entries.contents.push_back({index, *path, EntryKind::Link});
    const std::uint64_t start = records[index].local_offset;
    if (needed && !folder && !link) {
      plan.entries.files.push_back(*path);
      const auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                          [&](const PieceCandidate& c) { return c.path == *path; });
      if (candidate != candidates.end()) {
        const auto mismatch = table_mismatch(candidate->table, records[index], entry_end(start));
        if (!mismatch) {
          plan.by_pieces.push_back(&*candidate);
          const auto missing = missing_piece_spans(*candidate);
          spans.insert(spans.end(), missing.begin(), missing.end());
          continue;
        }
        write_stderr_line(fmt::format("client: fetching {} whole instead of its changed pieces: {}",
                                      *path, *mismatch));
      }
      plan.entries.contents.push_back({index, *path, EntryKind::File});
    }
    plan.entries.indices.push_back(index);
    if (folder) continue;
    spans.push_back({start, entry_end(start) - start});
  }
  if (!wanted.empty()) {
    return fail(fmt::format("the archive has no entry for {}", *wanted.begin()));
  }
  std::sort(plan.entries.files.begin(), plan.entries.files.end());
  plan.spans = coalesced(std::move(spans));
  for (const ByteSpan& span : plan.spans) plan.bytes += span.length;
  return plan;
}

// "download-progress" over every byte the partial update fetches, the central directory's
// included; the total is known once the directory has been read. After a pause the reports go
// on as those of a continued archive transfer: what came before is "kept", and the count and
// the rate start again.
class FetchProgress {
 public:
  FetchProgress(AppHandle& app, std::uint64_t received, std::uint64_t total)
      : app_(app), received_(received), total_(total) {}

  void add(std::uint64_t bytes) {
    received_ += bytes;
    if (throttle_.due(received_, total_ - kept_)) {
      emit_event(app_, EVENT_DOWNLOAD_PROGRESS,
                 DownloadProgress{received_, total_ - kept_,
                                  average_speed(received_, clock_.elapsed_seconds()),
                                  std::string(PHASE_CLIENT), kept_});
    }
  }

  void continue_after_pause() {
    kept_ += received_;
    received_ = 0;
    throttle_ = {};
    clock_ = {};
  }

 private:
  AppHandle& app_;
  std::uint64_t received_;
  std::uint64_t total_;
  std::uint64_t kept_ = 0;
  ProgressThrottle throttle_;
  TransferClock clock_;
};

// Fetches `spans` until done or failed for another reason than a pause: a pause waits for the
// resume (announced as the archive transfer's is), after which only what is still missing is
// asked for. `on_continue` runs before each request after a pause.
Result<std::string> fetch_until_not_paused(const SyncContext& sync, const RangeFetch& fetch,
                                           std::span<const ByteSpan> spans,
                                           const std::function<void()>& on_continue = {}) {
  RangesLeft left{{spans.begin(), spans.end()}};
  bool first = true;
  return until_not_paused(sync, PHASE_CLIENT, [&] {
    if (!first && on_continue) on_continue();
    first = false;
    return fetch_ranges(sync.client, fetch, left);
  });
}

}  // namespace

Result<std::optional<PartialArchive>> fetch_changed_entries(const SyncContext& sync,
                                                            const std::string& base,
                                                            const Manifest& manifest,
                                                            const FileMap& local_files,
                                                            const fs::path& temp_dir) {
  if (!manifest.archive_index) return std::nullopt;
  const ArchiveEntry& archive = manifest.archive;
  const ArchiveIndex& index = *manifest.archive_index;
  std::set<std::string> wanted = files_to_write(manifest.files, local_files);
  if (wanted.size() == manifest.files.size()) return std::nullopt;
  FileMap changed;
  for (const std::string& path : wanted) changed.emplace(path, manifest.files.at(path));
  if (index.size == 0 || index.size > MAX_INDEX_BYTES) {
    return fail(fmt::format("the archive index is {} bytes long", index.size));
  }
  if (saturating_add(index.offset, index.size) != archive.size) {
    return fail("the archive index does not end where the archive does");
  }
  const fs::path sparse = temp_dir / (archive.name + ".entries");
  RemovedAtScopeEnd file(sparse);
  if (auto created = create_sparse(sparse, archive.size); !created) return fail(created.error());
  // The tables of the large files that can be rebuilt from pieces, and the pieces their copies
  // hold, are found while the directory travels.
  auto finding = std::async(std::launch::async, [&sync, &base, &manifest, &temp_dir, wanted] {
    return find_piece_candidates(sync, base, manifest, wanted, temp_dir);
  });

  RangeFetch fetch{
      fmt::format("{}/{}?hash={}", base, archive.name, archive.hash), {}, archive.size, sparse};
  fetch.control = sync.control;
  const ByteSpan directory{index.offset, index.size};
  auto validator = fetch_until_not_paused(sync, fetch, std::span(&directory, 1));
  if (!validator) return fail("central directory: " + validator.error());
  // Read back at once, before anything else is written to the file; from here on the checked
  // bytes in memory are the directory, whatever the file holds there.
  auto tail = read_span(sparse, directory);
  if (!tail) return fail(tail.error());
  zip::CheckedTail checked{index.offset, std::move(*tail)};
  auto digest = Md5::of(std::as_bytes(std::span(checked.bytes)));
  if (!digest) return fail(digest.error());
  if (*digest != index.hash) return fail("the central directory's digest differs");
  if (!index.sha256.empty()) {
    auto strong = Sha256::of(std::as_bytes(std::span(checked.bytes)));
    if (!strong) return fail(strong.error());
    if (*strong != index.sha256) return fail("the central directory's SHA-256 differs");
  }
  auto records = zip::read_central_directory(checked.bytes, index.offset, archive.size);
  if (!records) return fail("the central directory does not read: " + records.error());

  const std::vector<PieceCandidate> candidates = finding.get();
  auto plan = plan_entries(sparse, checked, *records, std::move(wanted), candidates);
  if (!plan) return fail(plan.error());
  if (static_cast<double>(plan->bytes) > MAX_PARTIAL_SHARE * static_cast<double>(archive.size)) {
    return std::nullopt;
  }
  // Room for the entries beside the directory (the sparse file takes only what is written), for
  // the files rebuilt from pieces beside the old ones, and for the files the entries rewrite;
  // the whole archive would need more.
  SpaceNeed temp{temp_dir, plan->bytes, 1};
  for (const PieceCandidate* candidate : plan->by_pieces) {
    temp.bytes = saturating_add(temp.bytes, manifest.files.at(candidate->path).size);
    changed.erase(candidate->path);
    ++temp.files;
  }
  if (auto room = check_free_space({temp, rewrite_need(sync.install_dir, changed)}); !room) {
    return fail(std::move(room.error()));
  }

  FetchProgress progress(sync.app, index.size, index.size + plan->bytes);
  fetch.validator = std::move(*validator);
  fetch.on_bytes = [&](std::uint64_t bytes) { progress.add(bytes); };
  if (auto fetched = fetch_until_not_paused(sync, fetch, plan->spans,
                                            [&] { progress.continue_after_pause(); });
      !fetched) {
    return fail("entries: " + fetched.error());
  }
  std::vector<PieceFile> pieces;
  for (const PieceCandidate* candidate : plan->by_pieces) {
    auto built = build_piece_file(*candidate, sync.install_dir, sparse,
                                  manifest.files.at(candidate->path), temp_dir);
    if (!built) return fail(std::move(built.error()));
    pieces.push_back(std::move(*built));
  }
  return PartialArchive{file.keep(), std::move(checked), std::move(plan->entries),
                        index.size + plan->bytes, std::move(pieces)};
}

Status install_entries(const PartialArchive& partial, const fs::path& install_dir,
                       const Manifest& manifest, Waited waited) {
  if (auto checked = check_entry_digests(partial, manifest); !checked) return checked;
  if (auto extracted =
          extract_archive(partial.path, partial.directory, install_dir, partial.entries.indices);
      !extracted) {
    return fail("Extraction failed: " + extracted.error());
  }
  std::error_code ignored;
  fs::remove(partial.path, ignored);
  if (auto placed = install_piece_files(partial.pieces, install_dir, manifest.files, waited);
      !placed) {
    return placed;
  }
  return verify_written_files(install_dir, manifest.files, partial.entries.files);
}

}  // namespace launcher::downloader
