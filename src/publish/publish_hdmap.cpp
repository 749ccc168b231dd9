/*
 * Publishes a flat folder of HD map files as one revision: every name is checked, then each file
 * is copied into a staged folder while it is digested, and the digests become the manifest. The
 * sorted list of names drives both the size total and the copying. The manifest is written after
 * the last copy because it needs every digest, the signature follows the manifest, and the commit
 * comes last.
 */
#include "publish/publish_hdmap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "publish/digesting_reader.hpp"
#include "publish/json_document.hpp"
#include "publish/signature_comment.hpp"
#include "publish/staged_folder.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

// 256 KiB, the size of the one buffer each file is copied through, so memory use does not grow
// with the file.
constexpr std::size_t COPY_CHUNK = std::size_t{256} * 1024;

// Launchers escape the revision and names in their addresses, but earlier ones joined them as
// they are: a publication keeps to names that need no escaping, which every launcher can fetch.
bool fits_an_address(std::string_view name) {
  // The cast matters where char is signed: the byte 0xC3, which begins "é" in UTF-8, would be -61
  // there, fall below 0x20 and be refused. As 195 it passes, while a space (0x20) does not.
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '?' || c == '#' || c == '%';
  });
}

// Used for the revision as well as for file names, since the revision becomes a folder name and
// part of the address too. The message quotes the name escaped because a refused name may hold
// control characters.
[[nodiscard]] Status check_name(std::string_view what, const std::string& name) {
  if (!downloader::is_plain_file_name(name) || !is_valid_utf8(name) || !fits_an_address(name)) {
    return fail(fmt::format("{} {} is not a plain file name that fits an address unchanged", what,
                            quote_escaped(name)));
  }
  return {};
}

// Stops at the first entry that does not fit, so nothing is skipped silently. An empty folder is
// accepted and gives an empty list.
[[nodiscard]] Result<std::vector<std::string>> collect_names(const fs::path& src) {
  std::error_code error;
  if (!fs::is_directory(src, error)) return fail(fmt::format("{} is not a folder", src.string()));
  std::vector<std::string> names;
  // If the folder cannot be opened, `error` is set, the loop does not run and the check after it
  // reports the failure; an error while advancing ends up there too.
  fs::directory_iterator it(src, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (auto ok = check_name("HD map file", name); !ok) return fail(ok.error());
    if (downloader::is_reserved_hdmap_name(name)) {
      return fail(fmt::format("HD map file {} has a name the launcher keeps for itself",
                              quote_escaped(name)));
    }
    // symlink_status does not follow links, so a link to a regular file is refused just like a
    // subfolder.
    if (it->symlink_status(error).type() != fs::file_type::regular) {
      return fail(fmt::format("{}: not a plain file (HD map files sit directly in the folder)",
                              it->path().string()));
    }
    names.push_back(name);
  }
  if (error) return fail(fmt::format("cannot list {}: {}", src.string(), error.message()));
  // Directory order is unspecified; sorting makes the order of copies and progress reports the
  // same on each run.
  std::sort(names.begin(), names.end());
  return names;
}

// Copies and digests in a single read, so the digests describe the very bytes that were written,
// even if the source changes later.
[[nodiscard]] Result<FileDigests> copy_and_digest(const fs::path& from, const fs::path& to) {
  auto reader = DigestingReader::open(from);
  if (!reader) return fail(reader.error());
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> buffer(COPY_CHUNK);
  for (;;) {
    auto got = reader->read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(*got));
  }
  // Writes are not checked one by one: a failed stream stays failed, and closing flushes what is
  // still buffered. The test after the close therefore catches a full disk at whichever write it
  // struck.
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", to.string()));
  return reader->finish();
}

}  // namespace

// Adds the SHA-256 values to a JSON copy of the file records, so `publication` itself is not
// changed.
Json hdmap_manifest_document(const HdmapPublication& publication) {
  Json files = publication.manifest.files;
  add_sha256_to_records(files, publication.sha256);
  return {{"rev", publication.manifest.rev}, {"files", std::move(files)}};
}

Result<HdmapPublication> publish_hdmap(const fs::path& src, const fs::path& out,
                                       const std::string& rev, const ProgressSink& progress,
                                       const DocumentSigning& signing) {
  if (auto ok = check_name("revision", rev); !ok) return fail(ok.error());
  auto names = collect_names(src);
  if (!names) return fail(names.error());
  auto staged = StagedFolder::create(src, out, HDMAP_MANIFEST_NAME);
  if (!staged) return fail(staged.error());

  HdmapPublication publication{{rev, {}}, {}};
  downloader::HdmapManifest& manifest = publication.manifest;
  PublishProgress done{0, names->size(), 0, 0};
  // Sizes are summed before copying so that reports can be measured against a total: files of 100
  // and 300 bytes report 100 of 400, then 400 of 400.
  for (const std::string& name : *names) {
    std::error_code size_error;
    done.bytes_total += fs::file_size(src / name, size_error);
  }
  const fs::path rev_dir = staged->path() / rev;
  std::error_code error;
  fs::create_directory(rev_dir, error);
  if (error) return fail(fmt::format("cannot create {}: {}", rev_dir.string(), error.message()));
  for (const std::string& name : *names) {
    auto digests = copy_and_digest(src / name, rev_dir / name);
    if (!digests) return fail(digests.error());
    ++done.files_done;
    // The size has to be read before `entry` is moved into the manifest below.
    done.bytes_done += digests->entry.size;
    if (progress) progress(done);
    publication.sha256.emplace(name, std::move(digests->sha256));
    manifest.files.emplace(name, std::move(digests->entry));
  }
  if (auto ok = write_json_document(staged->path() / HDMAP_MANIFEST_NAME,
                                    hdmap_manifest_document(publication));
      !ok) {
    return fail(ok.error());
  }
  // Signs the finished file on disk, with the revision and the channel in the comment; without a
  // signer the publication is left unsigned.
  if (signing.signer != nullptr) {
    if (auto ok = sign_document(signing, staged->path() / HDMAP_MANIFEST_NAME,
                                downloader::hdmap_comment_prefix(rev, signing.channel));
        !ok) {
      return fail(ok.error());
    }
  }
  if (auto ok = staged->commit(); !ok) return fail(ok.error());
  return publication;
}

}  // namespace launcher::publish
