/*
 * Downloads a manifest and decides whether it may be used. Without keys the text is only parsed
 * and filtered. With keys the steps build on each other: the signature is checked over the raw
 * text, the parsed version then gives the prefix expected in the signature's comment, and the
 * publication time read from that comment is compared with what the installation accepted before.
 * The first step that fails ends the call with its error. The newly accepted version is not stored
 * here but handed back in signed_as.
 */
#include "downloader/client/fetch_manifest.hpp"

#include <fmt/format.h>

#include "downloader/http/get_text.hpp"
#include "downloader/http/status_text.hpp"
#include "downloader/manifest/parse_manifest.hpp"
#include "downloader/trust/accepted_publications.hpp"
#include "downloader/trust/publication_comment.hpp"

namespace launcher::downloader {
namespace {

constexpr SignatureTexts MANIFEST_SIGNATURE_TEXTS{
    .request_failed = "Failed to fetch manifest signature: {}",
    .bad_status = "Manifest signature fetch failed with status: {}",
    .refused = "Manifest signature verification failed: {}",
};

// The document's text as served.
[[nodiscard]] Result<std::string> fetch_manifest_text(const HttpClient& client,
                                                      const std::string& url) {
  auto response = get_text(client, url, {{"Cache-Control", "no-store"}},
                           {MAX_MANIFEST_BYTES, "the manifest is larger than 64 MiB"});
  if (!response) {
    // A body that breaks off is a document that cannot be read, not a request that failed.
    if (response.error().kind != HttpErrorKind::Request) {
      return fail(fmt::format("Failed to parse manifest: {}", response.error().message));
    }
    return fail(fmt::format("Failed to fetch manifest: {}", response.error().message));
  }
  if (!is_success(response->status)) {
    return fail(
        fmt::format("Manifest fetch failed with status: {}", status_text(response->status)));
  }
  // The body is a member reached through the result, which a return does not move by itself;
  // without std::move up to 64 MiB of text would be copied.
  return std::move(response->body);
}

[[nodiscard]] Result<Manifest> read_manifest(std::string_view text) {
  auto manifest = parse_manifest(text);
  if (!manifest) return fail(fmt::format("Failed to parse manifest: {}", manifest.error()));
  // Done before require_strong_digests sees the files, so an HD map entry without a SHA-256 does
  // not get a signed manifest refused.
  remove_hdmap_entries(manifest->files);
  return manifest;
}

// Every file the manifest makes the launcher write is checked against its SHA-256. The
// central directory's is optional: without it, only fetching single entries is given up.
[[nodiscard]] Status require_file_digests(const FileMap& files) {
  for (const auto& [path, entry] : files) {
    if (!is_sha256_hex(entry.sha256)) {
      return fail(fmt::format("Signed manifest has no SHA-256 for {}", path));
    }
  }
  return {};
}

// Takes the manifest by mutable reference because a weak archive_index is dropped, not refused:
// fetch_changed_entries then returns nullopt at its first check. A file or the archive without a
// SHA-256 fails the whole manifest.
[[nodiscard]] Status require_strong_digests(Manifest& manifest) {
  if (auto files = require_file_digests(manifest.files); !files) return files;
  if (!is_sha256_hex(manifest.archive.sha256)) {
    return fail("Signed manifest has no SHA-256 for the archive");
  }
  if (manifest.archive_index && !is_sha256_hex(manifest.archive_index->sha256)) {
    manifest.archive_index.reset();
  }
  return {};
}

// Suppose the accepted version was published at 200. A lower version is refused whatever its time,
// and the same version is refused at 199 but taken at 200, so an unchanged manifest can be fetched
// again. A higher version is taken even at 100, since the time only decides between equal
// versions. The min_published floor counts only while nothing was accepted, and a time equal to it
// passes.
[[nodiscard]] Status refuse_rollback(const std::optional<AcceptedClient>& before,
                                     const AcceptedClient& now, std::int64_t min_published) {
  if (!before) {
    if (now.published >= min_published) return {};
    return fail(fmt::format(
        "Refusing manifest version {} published {}: nothing published before {} is taken",
        now.version, published_text(now.published), published_text(min_published)));
  }
  if (now.version < before->version) {
    return fail(fmt::format("Refusing manifest version {}: version {} was accepted before",
                            now.version, before->version));
  }
  if (now.version == before->version && now.published < before->published) {
    return fail(fmt::format(
        "Refusing manifest version {} published {}: the same version published {} was accepted "
        "before",
        now.version, published_text(now.published), published_text(before->published)));
  }
  return {};
}

}  // namespace

Result<Manifest> fetch_manifest(const HttpClient& client, const std::string& base) {
  auto text = fetch_manifest_text(client, base + "/manifest.json");
  if (!text) return fail(std::move(text.error()));
  return read_manifest(*text);
}

Result<TrustedManifest> fetch_manifest(const HttpClient& client, const std::string& base,
                                       const Trust& trust,
                                       const std::filesystem::path& install_dir) {
  // On this path install_dir is not read, and signed_as stays empty, so the caller has no accepted
  // version to remember.
  if (trust.keys.empty()) {
    auto manifest = fetch_manifest(client, base);
    if (!manifest) return fail(std::move(manifest.error()));
    return TrustedManifest{std::move(*manifest), std::nullopt};
  }
  const std::string url = base + "/manifest.json";
  auto text = fetch_manifest_text(client, url);
  if (!text) return fail(std::move(text.error()));
  // Nothing of an unsigned document is parsed; the comment names the version once it is.
  auto comment =
      verify_document_signature(client, url, *text, trust.keys, MANIFEST_SIGNATURE_TEXTS);
  if (!comment) return fail(std::move(comment.error()));
  auto manifest = read_manifest(*text);
  if (!manifest) return fail(std::move(manifest.error()));
  auto published = published_time(*comment, client_comment_prefix(manifest->version, trust.channel),
                                  MANIFEST_SIGNATURE_TEXTS);
  if (!published) return fail(std::move(published.error()));
  // It read, so it is JSON of the manifest's shape.
  add_strong_digests(ManifestDocument::parse(*text), *manifest);
  // Has to come after add_strong_digests, which supplies the SHA-256 values tested here.
  if (auto strong = require_strong_digests(*manifest); !strong) return fail(strong.error());

  auto accepted = load_accepted_publications(install_dir);
  // A failed load stops the run instead of counting as "nothing accepted before", which would
  // replace the version comparison with the min_published floor alone.
  if (!accepted) return fail(std::move(accepted.error()));
  const AcceptedClient now{manifest->version, *published};
  if (auto newer = refuse_rollback(accepted->client, now, trust.min_published); !newer) {
    return fail(newer.error());
  }
  return TrustedManifest{std::move(*manifest), now, !accepted->client.has_value()};
}

}  // namespace launcher::downloader
