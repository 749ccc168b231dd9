/*
 * Turns a finished publication folder into an ordered list of objects to upload, and decides which
 * stored keys an upload has made obsolete. The manifest found in the folder settles the kind; its
 * entries become content objects, followed by the manifest itself and then its signature, if there
 * is one. Sizes and digests come from the manifest where it has a SHA-256 and from reading the
 * file otherwise. The finished plan also carries the current names that the later clean-up check
 * compares against.
 */
#include "publish/upload_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "downloader/hdmap/hdmap_manifest.hpp"
#include "publish/client_manifest.hpp"
#include "publish/digesting_reader.hpp"
#include "publish/publish_client.hpp"
#include "publish/publish_hdmap.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t READ_CHUNK = std::size_t{256} * 1024;
constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";

[[nodiscard]] Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pulls the file through the reader in chunks, so a large archive is not held in memory. The
// reader gathers the digests as bytes pass, hence finish() comes after the read that returns 0.
[[nodiscard]] Result<FileDigests> digest_file(const fs::path& path) {
  auto reader = DigestingReader::open(path);
  if (!reader) return fail(reader.error());
  std::vector<std::uint8_t> buffer(READ_CHUNK);
  for (;;) {
    auto got = reader->read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
  }
  return reader->finish();
}

// A file whose digests are not in a document (the documents themselves, or content from a
// publisher that wrote no SHA-256).
[[nodiscard]] Status add_digested(UploadPlan& plan, const fs::path& dir, const std::string& key,
                                  std::string content_type, std::string_view cache_control,
                                  UploadPhase phase) {
  // The key is both the path below `dir` and the name of the uploaded object.
  auto digests = digest_file(dir / key);
  if (!digests) return fail(digests.error());
  plan.objects.push_back({key, dir / key, digests->entry.size, std::move(digests->entry.hash),
                          std::move(digests->sha256), std::move(content_type),
                          std::string(cache_control), phase});
  return {};
}

// With a SHA-256 at hand the manifest's values are taken as they are and the file is not opened
// here, so a missing or altered file does not show up at this point.
[[nodiscard]] Status add_content(UploadPlan& plan, const fs::path& dir, const std::string& key,
                                 std::string content_type, std::uint64_t size, std::string md5,
                                 std::string sha256) {
  // The given size and MD5 are dropped as well: all three values then come from one reading of the
  // file.
  if (sha256.empty()) {
    return add_digested(plan, dir, key, std::move(content_type), CONTENT_CACHE_CONTROL,
                        UploadPhase::Content);
  }
  plan.objects.push_back({key, dir / key, size, std::move(md5), std::move(sha256),
                          std::move(content_type), std::string(CONTENT_CACHE_CONTROL),
                          UploadPhase::Content});
  return {};
}

// Adds the document first and its signature second. A missing document fails the plan.
[[nodiscard]] Status add_documents(UploadPlan& plan, const fs::path& dir) {
  if (auto ok = add_digested(plan, dir, plan.document, "application/json", DOCUMENT_CACHE_CONTROL,
                             UploadPhase::Document);
      !ok) {
    return ok;
  }
  const std::string signature = plan.document + std::string(SIGNATURE_SUFFIX);
  std::error_code error;
  // An unsigned publication is valid and simply gets no signature object.
  if (!fs::is_regular_file(dir / signature, error)) return {};
  return add_digested(plan, dir, signature, "text/plain; charset=utf-8", DOCUMENT_CACHE_CONTROL,
                      UploadPhase::Signature);
}

}  // namespace

Result<UploadPlan> plan_upload(const fs::path& dir) {
  UploadPlan plan;
  std::error_code error;
  // The client manifest is looked for first, so it decides the kind if a folder holds both.
  if (fs::is_regular_file(dir / CLIENT_MANIFEST_NAME, error)) {
    plan.kind = PublicationKind::Client;
    plan.document = CLIENT_MANIFEST_NAME;
    auto text = read_text(dir / plan.document);
    if (!text) return fail(text.error());
    auto publication = parse_client_manifest(*text);
    if (!publication) return fail(fmt::format("{}: {}", plan.document, publication.error()));
    const auto& archive = publication->manifest.archive;
    // For a client publication the current name is the archive's whole key; for an HD map it is
    // the revision, which is the folder part of its keys. replaced_content() relies on this
    // difference.
    plan.current = archive.name;
    if (auto ok = add_content(plan, dir, archive.name, "application/zip", archive.size,
                              archive.hash, publication->archive_sha256);
        !ok) {
      return fail(ok.error());
    }
    // The tables of the files in pieces go with the archive, before the document names them.
    if (const auto& tables = publication->manifest.chunk_tables) {
      plan.current_tables = tables->name;
      // The empty SHA-256 makes add_content() digest the tables from disk.
      if (auto ok = add_content(plan, dir, tables->name, "application/octet-stream", tables->size,
                                tables->hash, {});
          !ok) {
        return fail(ok.error());
      }
    }
  } else if (fs::is_regular_file(dir / HDMAP_MANIFEST_NAME, error)) {
    plan.kind = PublicationKind::Hdmap;
    plan.document = HDMAP_MANIFEST_NAME;
    auto text = read_text(dir / plan.document);
    if (!text) return fail(text.error());
    auto manifest = downloader::parse_hdmap_manifest(*text);
    if (!manifest) return fail(fmt::format("{}: {}", plan.document, manifest.error()));
    plan.current = manifest->rev;
    // Bound by name: clang-tidy's optional-access check crashes on a structured binding here.
    for (const auto& file : manifest->files) {
      const auto& entry = file.second;
      // Files are keyed below their revision: file "a.bin" of revision "r2" becomes "r2/a.bin".
      if (auto ok = add_content(plan, dir, manifest->rev + "/" + file.first,
                                "application/octet-stream", entry.size, entry.hash, entry.sha256);
          !ok) {
        return fail(ok.error());
      }
    }
  } else {
    return fail(fmt::format("{} holds neither {} nor {}", dir.string(), CLIENT_MANIFEST_NAME,
                            HDMAP_MANIFEST_NAME));
  }
  // Comes last so that the objects a document names stand before it in the list.
  if (auto ok = add_documents(plan, dir); !ok) return fail(ok.error());
  return plan;
}

// Tells whether `key` is content that this plan replaces. It is a strict match on the names a
// publication uses, so unrelated objects in the same store give false. `old_rev` counts for HD
// maps only.
bool replaced_content(const UploadPlan& plan, std::string_view key, std::string_view old_rev) {
  if (plan.kind == PublicationKind::Hdmap) {
    // Accepts files directly below the old revision. With old_rev "r1" and current "r2",
    // "r1/a.bin" matches; "r10/a.bin" fails on the slash test, "r1/x/a.bin" on the second slash,
    // and "r1/" on the length. An empty or unchanged revision matches nothing.
    return !old_rev.empty() && old_rev != plan.current && key.size() > old_rev.size() + 1 &&
           key.starts_with(old_rev) && key[old_rev.size()] == '/' &&
           key.find('/', old_rev.size() + 1) == std::string_view::npos;
  }
  // A key ending in neither suffix gets ".chunks" here and is turned down by the ends_with test
  // below.
  const std::string_view suffix = key.ends_with(".zip") ? ".zip" : ".chunks";
  if (key == plan.current || key == plan.current_tables || !key.starts_with("client-") ||
      !key.ends_with(suffix)) {
    return false;
  }
  // Takes what lies between "client-" (7 characters) and the suffix: "client-42.zip" has 13, and
  // 13 - 7 - 4 leaves the 2 of "42". Prefix and suffix cannot overlap, so the subtraction stays at
  // or above zero; "client-.zip" gives an empty number and is refused.
  const std::string_view number = key.substr(7, key.size() - 7 - suffix.size());
  return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
    // isdigit is undefined for negative values, which a plain char can hold.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace launcher::publish
