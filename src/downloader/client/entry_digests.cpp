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

[[nodiscard]] Result<std::string> content_sha256(zip::ZipArchive& archive, std::uint64_t index,
                                                 std::vector<std::uint8_t>& block) {
  auto opened = archive.open_entry(index);
  if (!opened) return fail(std::move(opened.error()));
  const zip::ZipEntry& entry = opened->entry;
  const auto decoded =
      zip::make_entry_decoder(static_cast<zip::Method>(entry.method), *opened->raw, entry.size);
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

}  // namespace

Status check_entry_digests(const std::filesystem::path& archive, std::span<const EntryFile> entries,
                           const FileMap& files) {
  auto opened = zip::ZipArchive::open(archive);
  if (!opened) return fail("the archive does not read: " + opened.error().detail);
  std::vector<std::uint8_t> block(READ_BLOCK);
  for (const EntryFile& file : entries) {
    const ManifestEntry& listed = files.at(file.path);
    if (listed.sha256.empty()) continue;
    auto digest = content_sha256(*opened, file.index, block);
    if (!digest)
      return fail(fmt::format("the entry for {} does not read: {}", file.path, digest.error()));
    if (*digest != listed.sha256) {
      return fail(fmt::format("the entry for {} has SHA-256 {}, the manifest says {}", file.path,
                              *digest, listed.sha256));
    }
  }
  return {};
}

}  // namespace launcher::downloader
