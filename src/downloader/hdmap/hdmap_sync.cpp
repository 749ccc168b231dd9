#include "downloader/hdmap/hdmap_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "base/durable_write.hpp"
#include "base/events.hpp"
#include "base/json.hpp"
#include "base/percent_escape.hpp"
#include "base/saturating.hpp"
#include "base/write_all.hpp"
#include "downloader/attempts.hpp"
#include "downloader/digest/hash_file.hpp"
#include "downloader/hdmap/hdmap_progress.hpp"
#include "downloader/http/file_download.hpp"
#include "downloader/http/get_text.hpp"
#include "downloader/http/status_text.hpp"
#include "downloader/local/disk_space.hpp"
#include "downloader/parallel_jobs.hpp"
#include "downloader/trust/accepted_publications.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "downloader/trust/signed_document.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

constexpr int HDMAP_ATTEMPTS = 3;

constexpr DownloadTexts HDMAP_FILE_TEXTS{
    .request_failed = "HTTP request failed: {}",
    .bad_status = "HTTP {}",
    .create_failed = "failed to create {}: {}",
    .stream_failed = "stream error: {}",
    .write_failed = "write error: {}",
    .flush_failed = "flush error: {}",
    .size_mismatch = "size mismatch: expected {} bytes, got {}",
    .hash_failed = "{}",
    .hash_mismatch = "hash mismatch: expected {}, got {}",
    .rename_failed = "rename failed: {}",
};

constexpr SignatureTexts HDMAP_SIGNATURE_TEXTS{
    .request_failed = "manifest signature fetch failed: {}",
    .bad_status = "manifest signature fetch failed with status: {}",
    .refused = "manifest signature verification failed: {}",
};

// A publication, and what its signature vouched for when it was signed.
struct TrustedHdmap {
  HdmapManifest manifest;
  std::optional<AcceptedHdmap> signed_as;  // to remember once its files are in place
};

// With trusted keys: the signature over latest.json, the SHA-256 of every file (kept in
// `manifest`, so each download is checked against it), and a publication no older than the one
// accepted before.
// The SHA-256 of every listed file, which a signed manifest must give.
[[nodiscard]] Status take_file_digests(std::string_view text, HdmapManifest& manifest) {
  // It read, so it is JSON with a "files" object that holds every listed file.
  const Json document = Json::parse(text);
  for (auto& [path, entry] : manifest.files) {
    const Json& record = document.at("files").at(path);
    const auto sha256 = record.find("sha256");
    if (sha256 != record.end() && sha256->is_string()) entry.sha256 = sha256->get<std::string>();
    if (!is_sha256_hex(entry.sha256)) {
      return fail(fmt::format("signed manifest has no SHA-256 for {}", path));
    }
  }
  return {};
}

// With the verified trusted comment of `text`: the comment names the manifest's revision.
[[nodiscard]] Result<AcceptedHdmap> check_signed(const SyncContext& sync, std::string_view text,
                                                 const std::string& comment,
                                                 HdmapManifest& manifest) {
  auto published = published_time(comment, hdmap_comment_prefix(manifest.rev, sync.trust.channel),
                                  HDMAP_SIGNATURE_TEXTS);
  if (!published) return fail(std::move(published.error()));
  if (auto digests = take_file_digests(text, manifest); !digests) {
    return fail(std::move(digests.error()));
  }
  auto accepted = load_accepted_publications(sync.install_dir);
  if (!accepted) return fail(std::move(accepted.error()));
  AcceptedHdmap now{manifest.rev, *published};
  if (const auto& before = accepted->hdmap; before && now.published < before->published) {
    return fail(fmt::format(
        "refusing revision {} published {}: revision {} published {} was "
        "accepted before",
        now.rev, published_text(now.published), before->rev, published_text(before->published)));
  }
  if (!accepted->hdmap && now.published < sync.trust.min_published) {
    return fail(fmt::format(
        "refusing revision {} published {}: nothing published before {} is taken", now.rev,
        published_text(now.published), published_text(sync.trust.min_published)));
  }
  return now;
}

[[nodiscard]] Result<TrustedHdmap> fetch_hdmap_manifest(const SyncContext& sync,
                                                        const std::string& address) {
  const std::string url = address + "/latest.json";
  auto response = get_text(sync.client, url, {{"Cache-Control", "no-store"}},
                           {MAX_HDMAP_MANIFEST_BYTES, "the manifest is larger than 16 MiB"});
  if (!response) {
    if (response.error().kind == HttpErrorKind::Request) {
      return fail("manifest fetch failed: " + response.error().message);
    }
    return fail("failed to parse manifest: " + response.error().message);
  }
  if (!is_success(response->status)) {
    return fail("manifest fetch failed with status: " + status_text(response->status));
  }
  // A signed deployment parses nothing of an unsigned document.
  std::optional<std::string> comment;
  if (!sync.trust.keys.empty()) {
    auto verified = verify_document_signature(sync.client, url, response->body, sync.trust.keys,
                                              HDMAP_SIGNATURE_TEXTS);
    if (!verified) return fail(std::move(verified.error()));
    comment = std::move(*verified);
  }
  auto manifest = parse_hdmap_manifest(response->body);
  if (!manifest) return fail("failed to parse manifest: " + manifest.error());
  if (!comment) return TrustedHdmap{std::move(*manifest), std::nullopt};
  auto signed_as = check_signed(sync, response->body, *comment, *manifest);
  if (!signed_as) return fail(std::move(signed_as.error()));
  return TrustedHdmap{std::move(*manifest), std::move(*signed_as)};
}

// The marker names the revision whose files are all in place; with it, and every listed file
// at its listed size, the data set is current without reading a single file.
bool is_current(const fs::path& folder, const HdmapManifest& manifest) {
  std::ifstream in(folder / HDMAP_MARKER, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json marker = Json::parse(text, nullptr, false);
  if (marker.is_discarded() || !marker.is_object()) return false;
  const auto rev = marker.find("rev");
  if (rev == marker.end() || !rev->is_string() || rev->get<std::string>() != manifest.rev) {
    return false;
  }
  for (const auto& [path, entry] : manifest.files) {
    std::error_code ec;
    const auto size = fs::file_size(folder / path, ec);
    if (ec || size != entry.size) return false;
  }
  return true;
}

// Files whose digest differs from the manifest's (or that cannot be read), in byte order of
// their paths: FileMap is ordered that way, which fixes the download order.
std::vector<std::pair<std::string, ManifestEntry>> files_to_download(
    const fs::path& folder, const HdmapManifest& manifest) {
  std::vector<std::pair<std::string, ManifestEntry>> list;
  for (const auto& [path, entry] : manifest.files) {
    const auto digest = hash_file(folder / path);
    if (!digest || *digest != entry.hash) list.emplace_back(path, entry);
  }
  return list;
}

// Temporary files of interrupted runs (no listed file ends in ".part").
void remove_leftovers(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == HDMAP_PART_SUFFIX) leftovers.push_back(it->path());
  }
  for (const auto& path : leftovers) fs::remove(path, ec);
}

std::string marker_text(const std::string& rev) { return to_wire(Json{{"rev", rev}}); }

// The marker vouches for the files, so they reach the disk first, those of earlier runs
// included: all in one flush of their file system, far cheaper than one per file. The marker
// itself goes through a ".part" file, so a crash leaves no half of one (and its leftover is
// swept like any other).
[[nodiscard]] Status write_marker(const fs::path& folder, const std::string& rev) {
  const fs::path marker = folder / HDMAP_MARKER;
  std::error_code error = sync_file_system(folder);
  if (!error) error = replace_file_durably(marker, marker_text(rev), part_path(marker));
  if (error) return fail("failed to write marker: " + error.message());
  return {};
}

}  // namespace

fs::path hdmap_folder(const fs::path& install_dir) { return install_dir / "data" / "hdmap"; }

Status download_hdmap_file(const HdmapRevision& revision, const std::string& path,
                           const ManifestEntry& entry, const HdmapFileProgress& on_received,
                           std::stop_token stop) {
  const FileDownload download{
      .url = fmt::format("{}/{}/{}?hash={}", revision.address, percent_escaped(revision.rev),
                         percent_escaped(path), percent_escaped(entry.hash)),
      .path = revision.folder / path,
      .commit = Commit::PartThenRename,
      .size = entry.size,
      .md5 = entry.hash,
      .sha256 = entry.sha256.empty() ? std::nullopt : std::optional(entry.sha256),
      .total = ProgressTotal::ExpectedSize,
      .on_progress = [&](const TransferProgress& p) { on_received(p.kept + p.received); },
      .stop = stop,
      .control = revision.sync.control,
      .limit_shares = revision.transfers,
  };
  // A failure that left no room for the file ends its attempts, and so does a stopped run.
  const auto worth_going_on = [&]() -> Status {
    if (stop.stop_requested()) return fail(fmt::format("{}: {}", path, TRANSFER_CANCELLED));
    auto space = check_free_space({replace_need(revision.folder, {{path, entry}})});
    if (!space) return fail(fmt::format("{}: {}", path, space.error()));
    return {};
  };
  return with_attempts(
      HDMAP_ATTEMPTS,
      [&](int /*attempt*/) -> Status {
        // A pause keeps the file's bytes: the transfer after the resume asks for the rest.
        ResumePoint resume;
        auto done = until_not_paused(revision.sync, PHASE_HDMAP, [&] {
          return download_file(revision.sync.client, download, HDMAP_FILE_TEXTS, resume);
        });
        if (!done && resume.offset > 0) {
          std::error_code ignored;  // the next attempt starts over: nothing to keep
          fs::remove(part_path(download.path), ignored);
        }
        if (!done) return fail(fmt::format("{}: {}", path, done.error()));
        return {};
      },
      worth_going_on);
}

Result<std::uint32_t> update_hdmap(const SyncContext& sync, const std::string& hdmap_address) {
  auto fetched = fetch_hdmap_manifest(sync, hdmap_address);
  if (!fetched) return fail(fetched.error());
  const HdmapManifest* manifest = &fetched->manifest;
  if (auto plain = check_plain_file_names(*manifest); !plain) return fail(plain.error());
  const auto remember = [&]() -> Status {
    if (!fetched->signed_as) return {};
    return remember_accepted(sync.install_dir, *fetched->signed_as);
  };

  const fs::path folder = hdmap_folder(sync.install_dir);
  if (is_current(folder, *manifest)) {
    if (auto remembered = remember(); !remembered) return fail(remembered.error());
    return 0U;
  }

  std::error_code ec;
  fs::remove(folder / HDMAP_MARKER, ec);  // from here on the folder is not a complete revision
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("failed to create {}: {}", folder.string(), ec.message()));

  const auto list = files_to_download(folder, *manifest);
  FileMap writes(list.begin(), list.end());
  writes[std::string(HDMAP_MARKER)] = {marker_text(manifest->rev).size(), {}};
  if (auto space = check_free_space({replace_need(folder, writes)}); !space) {
    return fail(space.error());
  }

  std::uint64_t total_bytes = 0;
  for (const auto& file : list) total_bytes = saturating_add(total_bytes, file.second.size);
  const std::size_t transfers =
      std::max<std::size_t>(1, std::min(sync.hdmap_transfers, list.size()));
  HdmapProgress progress(sync.app, total_bytes, transfers);

  // Several files at once, each taken in path order; a failed file starts no more, while those
  // in flight finish and stay (without the marker the next run fetches only what is missing).
  // Each removes its ".part" as it ends.
  const HdmapRevision revision{sync, hdmap_address, manifest->rev, folder, transfers};
  auto all = run_in_parallel(
      list.size(), transfers,
      [&](std::size_t index, std::size_t slot, std::stop_token stop) -> Status {
        const auto& [path, entry] = list[index];
        const auto on_received = [&](std::uint64_t received) { progress.received(slot, received); };
        if (auto done = download_hdmap_file(revision, path, entry, on_received, std::move(stop));
            !done) {
          return done;
        }
        progress.finished(slot, entry.size);
        return {};
      });
  if (!all) return fail(all.error());

  remove_leftovers(folder);
  if (auto marked = write_marker(folder, manifest->rev); !marked) return fail(marked.error());
  if (auto remembered = remember(); !remembered) return fail(remembered.error());
  return static_cast<std::uint32_t>(list.size());
}

void sync_hdmap(const SyncContext& sync, HdmapMode mode) {
  if (!sync.hdmap_address || mode == HdmapMode::Skip) return;
  const auto downloaded = update_hdmap(sync, *sync.hdmap_address);
  if (!downloaded) {
    write_stderr_line("hdmap: update failed (will retry next launch): " + downloaded.error());
  } else if (*downloaded > 0) {
    write_stderr_line(fmt::format("hdmap: downloaded {} atlas file(s)", *downloaded));
  }
}

}  // namespace launcher::downloader
