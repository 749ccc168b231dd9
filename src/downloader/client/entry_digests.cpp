/*
 * Checks the fetched entries of a partial archive against the manifest's SHA-256 digests by
 * decoding each one in memory, without writing to the installation. The archive is opened with the
 * directory that was checked earlier, then each file or link is looked up in the manifest,
 * decoded, digested and compared. The first problem ends the check with an error naming the path.
 */
#include "downloader/client/entry_digests.hpp"

#include <fmt/format.h>

#include <vector>

#include "downloader/digest/sha256.hpp"
#include "downloader/zip/checked_content.hpp"
#include "downloader/zip/entry_decoder.hpp"
#include "downloader/zip/zip_archive.hpp"

namespace launcher::downloader {
namespace {

constexpr std::size_t READ_BLOCK = std::size_t{256} * 1024;

// Digests the decoded content, not the stored bytes, in blocks, so memory use does not grow with
// the entry. `block` belongs to the caller and is overwritten by each read.
[[nodiscard]] Result<std::string> content_sha256(zip::ZipArchive& archive, std::uint64_t index,
                                                 std::vector<std::uint8_t>& block) {
  auto opened = archive.open_entry(index);
  if (!opened) return fail(std::move(opened.error()));
  const zip::ZipEntry& entry = opened->entry;
  const auto decoded =
      zip::make_entry_decoder(static_cast<zip::Method>(entry.method), *opened->raw, entry.size);
  // The expected size and CRC go in with the decoder, so a damaged entry can fail as a read error
  // before its digest is compared.
  zip::CheckedContent content(*decoded, entry.size, entry.crc);
  auto digest = Sha256::start();
  if (!digest) return fail(std::move(digest.error()));
  for (;;) {
    auto got = content.read(block);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    digest->update(std::as_bytes(std::span(block).first(*got)));
  }
  return digest->finish();
}

// The SHA-256 the manifest gives the entry's content; empty when it gives none.
const std::string& listed_sha256(const ContentEntry& entry, const Manifest& manifest) {
  // Static because the function returns a reference, which must outlive the call even when there
  // is no digest to give.
  static const std::string none;
  // A file entry's path must be a key of the manifest's files; a link may be absent, which gives
  // the empty string.
  if (entry.kind == EntryKind::File) return manifest.files.at(entry.path).sha256;
  if (!manifest.archive_index) return none;
  const auto& links = manifest.archive_index->link_sha256;
  const auto found = links.find(entry.path);
  return found == links.end() ? none : found->second;
}

const char* kind_name(EntryKind kind) { return kind == EntryKind::File ? "entry" : "link"; }

}  // namespace

Status check_entry_digests(const PartialArchive& partial, const Manifest& manifest) {
  // Only a signed manifest carries the archive's SHA-256, and then every file's too.
  const bool signed_manifest = !manifest.archive.sha256.empty();
  // Without signed digests there is nothing to compare with, so the archive is not even opened and
  // the check succeeds.
  if (!signed_manifest) return {};
  auto opened = zip::ZipArchive::open(partial.path, partial.directory);
  if (!opened) return fail("the archive does not read: " + opened.error().detail);
  // One block serves all the entries, which saves an allocation for each.
  std::vector<std::uint8_t> block(READ_BLOCK);
  for (const ContentEntry& entry : partial.entries.contents) {
    const std::string& listed = listed_sha256(entry, manifest);
    const char* kind = kind_name(entry.kind);
    // In a signed manifest a missing digest is an error and not a reason to skip the entry, or
    // unlisted content would pass unchecked.
    if (listed.empty()) return fail(fmt::format("the manifest has no SHA-256 for {}", entry.path));
    auto digest = content_sha256(*opened, entry.index, block);
    if (!digest) {
      return fail(fmt::format("the {} for {} does not read: {}", kind, entry.path, digest.error()));
    }
    if (*digest != listed) {
      return fail(fmt::format("the {} for {} has SHA-256 {}, the manifest says {}", kind,
                              entry.path, *digest, listed));
    }
  }
  return {};
}

}  // namespace launcher::downloader
