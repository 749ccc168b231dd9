/*
 * Builds a client publication in a staged folder and swaps it in for `out` as the last step that
 * can fail. The tree and the previous publication are read first; the archive is then built,
 * taking over unchanged entries where it can, and its size, digests and index are gathered in one
 * manifest object. That object is written as JSON once it is complete, and signed only after that.
 * The previous publication has to outlive the build, which holds a pointer to it.
 */
#include "publish/publish_client.hpp"

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "downloader/hdmap/hdmap_manifest.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "publish/chunk_tables_file.hpp"
#include "publish/client_tree.hpp"
#include "publish/entry_encoder.hpp"
#include "publish/json_document.hpp"
#include "publish/signature_comment.hpp"
#include "publish/staged_folder.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

// Reads in binary so the text is byte for byte what the file holds. An empty file gives an empty
// string, not an error: only the state of `in` is tested, and copying nothing marks `text` alone
// as failed.
[[nodiscard]] Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  return text.str();
}

// The previous publication in `dir`, or none when its archive was stored by other encoders
// (nothing in it could be reused).
[[nodiscard]] Result<std::optional<PreviousPublication>> load_previous(
    const fs::path& dir, const ClientPublishOptions& options) {
  const fs::path manifest_path = dir / CLIENT_MANIFEST_NAME;
  auto text = read_text(manifest_path);
  if (!text) return fail(text.error());
  auto publication = parse_client_manifest(*text);
  if (!publication) return fail(fmt::format("{}: {}", manifest_path.string(), publication.error()));
  const std::string& name = publication->manifest.archive.name;
  // The name comes out of the manifest and is about to be joined to `dir`, so it is checked first:
  // the archive must lie beside its manifest. The chunk tables' name below gets the same check.
  if (!downloader::is_plain_file_name(name)) {
    return fail(
        fmt::format("{}: the archive name is not a plain file name", manifest_path.string()));
  }
  auto archive = PreviousArchive::open(dir / name);
  if (!archive) return fail(archive.error());
  // The archive's comment says how its entries were encoded. Another method or chunk threshold
  // than this run's is no error, even for a folder given as `--previous`: the caller gets an empty
  // optional and encodes everything anew.
  if (archive->comment() != encoder_identity(options.method, options.chunk_threshold)) {
    return std::optional<PreviousPublication>();
  }
  TablesByPath tables;
  // A publication without chunk tables is valid and leaves `tables` empty; tables that are listed
  // but cannot be read fail the load.
  if (const auto& listed = publication->manifest.chunk_tables) {
    if (!downloader::is_plain_file_name(listed->name)) {
      return fail(fmt::format("{}: the chunk tables' name is not a plain file name",
                              manifest_path.string()));
    }
    auto read = read_chunk_tables(dir, *listed);
    if (!read) return fail(read.error());
    tables = std::move(*read);
  }
  return std::optional<PreviousPublication>(
      PreviousPublication{std::move(publication->manifest.files), std::move(publication->sha256),
                          std::move(*archive), std::move(tables)});
}

// `--previous` must be usable; `out` is taken only when it is a client publication that reads.
[[nodiscard]] Result<std::optional<PreviousPublication>> find_previous(
    const fs::path& out, const ClientPublishOptions& options) {
  if (options.previous) return load_previous(*options.previous, options);
  std::error_code error;
  // The overload with an error code does not throw, so an `out` that does not exist yet simply
  // counts as no previous publication.
  if (!fs::is_regular_file(out / CLIENT_MANIFEST_NAME, error)) {
    return std::optional<PreviousPublication>();
  }
  auto found = load_previous(out, options);
  // The error is dropped on purpose: a damaged publication in `out` is about to be replaced, so it
  // costs the reuse and not the run.
  if (!found) return std::optional<PreviousPublication>();
  return found;
}

}  // namespace

// Version 7 gives "client-7.zip".
std::string client_archive_name(std::uint32_t version) {
  return fmt::format("client-{}.zip", version);
}

Result<PublishedClient> publish_client(const fs::path& src, const fs::path& out,
                                       const ClientPublishOptions& options) {
  // The previous publication is read while the tree is walked and the digest cache read: each
  // only reads, and each is a good part of a republish. Errors still come in the same order.
  auto reading_previous =
      std::async(std::launch::async, [&] { return find_previous(out, options); });
  DigestCache cache(DigestCache::beside(out), src, options.use_cache);
  auto tree = collect_client_tree(src);
  // Waits for the reader before the first return, and before `out` can be replaced while it is
  // still being read.
  const auto previous = reading_previous.get();
  if (!tree) return fail(tree.error());
  auto staged = StagedFolder::create(src, out, CLIENT_MANIFEST_NAME);
  if (!staged) return fail(staged.error());
  if (!previous) return fail(previous.error());

  PublishedClient published;
  ClientPublication& publication = published.publication;
  downloader::Manifest& manifest = publication.manifest;
  manifest.version = options.version;
  manifest.archive.name = client_archive_name(options.version);
  const fs::path archive = staged->path() / manifest.archive.name;
  ArchiveBuildOptions build;
  build.method = options.method;
  // hardware_concurrency() may return 0 when the number of cores is unknown; the maximum keeps at
  // least one thread.
  build.jobs = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  // A reference into `previous`, not a copy, so the pointer handed to the build stays valid until
  // this function returns.
  const auto& found = *previous;
  build.previous = found ? &*found : nullptr;
  build.chunk_threshold = options.chunk_threshold;
  build.progress = options.progress;
  build.cache = &cache;
  auto built = build_archive(*tree, archive, build);
  if (!built) return fail(built.error());
  manifest.files = std::move(built->files);
  publication.sha256 = std::move(built->sha256);
  published.reused = built->reused;

  manifest.archive.size = built->digests.entry.size;
  manifest.archive.hash = std::move(built->digests.entry.hash);
  publication.archive_sha256 = std::move(built->digests.sha256);
  // The index is made from the archive as it now lies on disk, starting at the directory offset
  // the build reported. The link digests are known to the build, so they are filled in afterwards.
  auto index = index_archive_tail(archive, built->directory_offset);
  if (!index) return fail(index.error());
  index->link_sha256 = std::move(built->link_sha256);
  publication.manifest.archive_index = std::move(*index);
  // With no chunked entry there is no tables file and the manifest names none, the case
  // load_previous accepts as empty tables.
  if (!built->tables.empty()) {
    auto tables =
        write_chunk_tables(staged->path(), chunk_tables_name(options.version), built->tables);
    if (!tables) return fail(tables.error());
    publication.manifest.chunk_tables = std::move(*tables);
  }

  if (auto ok = write_json_document(staged->path() / CLIENT_MANIFEST_NAME,
                                    client_manifest_document(publication));
      !ok) {
    return fail(ok.error());
  }
  // Signing works on the manifest file, so it has to follow the write; changing the document after
  // this point would leave the signature wrong. The comment prefix carries the version and the
  // channel.
  if (options.signing.signer != nullptr) {
    if (auto ok = sign_document(
            options.signing, staged->path() / CLIENT_MANIFEST_NAME,
            downloader::client_comment_prefix(options.version, options.signing.channel));
        !ok) {
      return fail(ok.error());
    }
  }
  if (auto ok = staged->commit(); !ok) return fail(ok.error());
  // Only a help for the next run, which digests what it cannot trust: a cache that could not
  // be written costs time, not the publication.
  (void)cache.save();
  return published;
}

}  // namespace launcher::publish
