#include "publish/publish_client.hpp"

#include <fmt/format.h>

#include "downloader/digest/hash_file.hpp"
#include "publish/client_tree.hpp"
#include "publish/digesting_reader.hpp"
#include "publish/json_document.hpp"
#include "publish/staged_folder.hpp"
#include "publish/zip_writer.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

// Adds one file to the archive and returns its manifest entry, made from the bytes archived.
[[nodiscard]] Result<downloader::ManifestEntry> archive_file(ZipWriter& zip, const TreeEntry& file,
                                                             ZipMethod method) {
  auto reader = DigestingReader::open(file.path);
  if (!reader) return fail(reader.error());
  ZipEntryOptions options;
  options.name = file.name;
  options.method = method;
  options.external_attributes = unix_attributes(file.mode);
  options.utf8_name = needs_utf8_flag(file.name);
  options.zip64 = file.size >= ZIP64_FROM_SIZE;
  if (auto ok =
          zip.add(options, [&](std::span<std::uint8_t> buffer) { return reader->read(buffer); });
      !ok) {
    return fail(ok.error());
  }
  return reader->finish();
}

[[nodiscard]] Status write_archive(const std::vector<TreeEntry>& tree, const fs::path& archive,
                                   ZipMethod method, downloader::FileMap& files) {
  auto zip = ZipWriter::create(archive);
  if (!zip) return fail(zip.error());
  for (const TreeEntry& entry : tree) {
    Status added;
    switch (entry.kind) {
      case TreeEntryKind::Directory:
        added = zip->add_directory(entry.name, entry.mode);
        break;
      case TreeEntryKind::Symlink:
        added = zip->add_symlink(entry.name, entry.link_target);
        break;
      case TreeEntryKind::File: {
        auto listed = archive_file(*zip, entry, method);
        if (!listed) return fail(listed.error());
        files.emplace(entry.name, std::move(*listed));
        break;
      }
    }
    if (!added) return added;
  }
  return zip->finish();
}

}  // namespace

std::string client_archive_name(std::uint32_t version) {
  return fmt::format("client-{}.zip", version);
}

Result<downloader::Manifest> publish_client(const fs::path& src, const fs::path& out,
                                            const ClientPublishOptions& options) {
  auto tree = collect_client_tree(src);
  if (!tree) return fail(tree.error());
  auto staged = StagedFolder::create(src, out, CLIENT_MANIFEST_NAME);
  if (!staged) return fail(staged.error());

  downloader::Manifest manifest;
  manifest.version = options.version;
  manifest.archive.name = client_archive_name(options.version);
  const fs::path archive = staged->path() / manifest.archive.name;
  if (auto ok = write_archive(*tree, archive, options.method, manifest.files); !ok)
    return fail(ok.error());

  std::error_code error;
  manifest.archive.size = fs::file_size(archive, error);
  if (error) return fail(fmt::format("cannot look at {}: {}", archive.string(), error.message()));
  auto hash = downloader::hash_file(archive);
  if (!hash) return fail(fmt::format("cannot read {}: {}", archive.string(), hash.error()));
  manifest.archive.hash = std::move(*hash);

  if (auto ok = write_json_document(staged->path() / CLIENT_MANIFEST_NAME, Json(manifest)); !ok) {
    return fail(ok.error());
  }
  if (auto ok = staged->commit(); !ok) return fail(ok.error());
  return manifest;
}

}  // namespace launcher::publish
