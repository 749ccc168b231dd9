/*
 * Checks a client publication folder by reading it as a launcher would and appending a line for
 * each disagreement, so one run can report many problems. verify_client parses the manifest,
 * checks its names and, given a key, its signature, then runs two jobs side by side. One digests
 * the archive as a plain file and checks its index and chunk tables; the other decodes the entries
 * on several threads. Decoded entries come back as EntryCheck records, which one thread merges in
 * archive order and compares with the manifest in both directions. A function returns early where
 * its later checks need what has just failed.
 */
#include "publish/verify_client.hpp"

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "downloader/zip/checked_content.hpp"
#include "downloader/zip/entry_decoder.hpp"
#include "downloader/zip/entry_path.hpp"
#include "downloader/zip/unix_mode.hpp"
#include "downloader/zip/zip_archive.hpp"
#include "publish/client_manifest.hpp"
#include "publish/digesting_reader.hpp"
#include "publish/previous_archive.hpp"
#include "publish/publish_client.hpp"
#include "publish/signature_comment.hpp"
#include "publish/verify_pieces.hpp"
#include "publish/verify_signature.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;
namespace zip = downloader::zip;

constexpr std::size_t READ_CHUNK = std::size_t{256} * 1024;

// What one archive entry turned out to be once decoded.
struct EntryCheck {
  // Stays empty when the entry could not be opened, as the name is only known after that.
  std::string name;
  // Also set for an entry that could not be opened, so that the merge does not pass over its error
  // as if it were a directory.
  bool file = false;
  bool link = false;  // its digests are the target's
  // Starts as true so that an entry that fails to open is reported with its own error, not as an
  // unsafe name.
  bool safe = true;
  // Meaningful only for a file or link whose `error` is empty.
  FileDigests digests;
  std::string error;
};

// The key the launcher's scan gives the file this entry unpacks to, if that is the name itself.
bool is_launcher_key(std::string_view name) {
  if (!is_valid_utf8(name) || name.find('\\') != std::string_view::npos ||
      zip::is_directory_name(name)) {
    return false;
  }
  // Splitting the name and joining the parts again with "/" must give back the same text:
  // "bin/game.exe" passes, while a name from which the split drops or changes anything does not.
  // ".." needs its own test, because it would survive the round trip unchanged.
  const auto components = zip::safe_components(name);
  if (!components || components->empty()) return false;
  std::string joined;
  for (const std::string_view part : *components) {
    if (part == "..") return false;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined == name;
}

// Computes both digests and the size in one pass, so the entry is decoded only once. The size is
// the count of bytes really produced, not the one the entry declares.
[[nodiscard]] Result<FileDigests> digest_content(zip::ByteSource& content) {
  auto md5 = downloader::Md5::start();
  if (!md5) return fail(md5.error());
  auto sha256 = downloader::Sha256::start();
  if (!sha256) return fail(sha256.error());
  std::vector<std::uint8_t> buffer(READ_CHUNK);
  std::uint64_t size = 0;
  for (;;) {
    auto got = content.read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // Only the first `*got` bytes are new; after a short read the rest of the buffer still holds
    // bytes of an earlier one.
    const auto bytes = std::as_bytes(std::span(buffer).first(*got));
    md5->update(bytes);
    sha256->update(bytes);
    size += *got;
  }
  auto md5_hex = md5->finish();
  if (!md5_hex) return fail(md5_hex.error());
  auto sha256_hex = sha256->finish();
  if (!sha256_hex) return fail(sha256_hex.error());
  return FileDigests{{size, std::move(*md5_hex)}, std::move(*sha256_hex)};
}

// Decodes every `stride`-th entry from `first` through the launcher's reader and decoders.
std::vector<EntryCheck> check_entries(const fs::path& archive, std::uint64_t first,
                                      std::uint64_t stride) {
  std::vector<EntryCheck> checks;
  // Each call opens the archive for itself, so threads running this share no reader.
  auto opened = zip::ZipArchive::open(archive);
  if (!opened) return checks;  // reported once by the caller
  // With `first` 1 and `stride` 4 this takes entries 1, 5, 9 and so on. `stride` must not be zero,
  // or the loop would never advance.
  for (std::uint64_t index = first; index < opened->entry_count(); index += stride) {
    // The record is added before anything can fail, so record k is always entry `first` + k *
    // `stride`. The merge in check_entries_against finds entries by that position, and skipping a
    // record would shift the ones after it.
    EntryCheck& check = checks.emplace_back();
    auto entry = opened->open_entry(index);
    if (!entry) {
      check.error = entry.error();
      check.file = true;
      continue;
    }
    check.name = entry->entry.name;
    check.safe = zip::safe_components(check.name).has_value();
    const auto mode = zip::unix_mode(entry->entry.made_by, entry->entry.external_attributes);
    // A name in directory form wins over the mode, so such an entry is never taken for a link.
    // Without a Unix mode the entry counts as a plain file.
    check.link = !zip::is_directory_name(check.name) && mode && zip::is_symlink_mode(*mode);
    check.file = !zip::is_directory_name(check.name) && !check.link;
    if (!check.file && !check.link) continue;
    // The decoder draws on the entry's raw stream and the content on the decoder, so all three
    // have to live until the digests are done.
    const auto decoder = zip::make_entry_decoder(static_cast<zip::Method>(entry->entry.method),
                                                 *entry->raw, entry->entry.size);
    zip::CheckedContent content(*decoder, entry->entry.size, entry->entry.crc);
    auto digests = digest_content(content);
    if (!digests) {
      check.error = digests.error();
      continue;
    }
    check.digests = std::move(*digests);
  }
  return checks;
}

// Binary mode keeps the bytes as stored, with no translation of line ends. An empty file gives an
// empty string, which is left to the parser to judge.
[[nodiscard]] Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The buffer's contents are not used: the reads only pull the whole file through the reader, whose
// digests are collected at the end.
[[nodiscard]] Result<FileDigests> digest_file(const fs::path& path) {
  auto reader = DigestingReader::open(path);
  if (!reader) return fail(reader.error());
  std::vector<std::uint8_t> buffer(READ_CHUNK * 4);
  for (;;) {
    auto got = reader->read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
  }
  return reader->finish();
}

void check_archive_file(const fs::path& archive, const ClientPublication& publication,
                        std::vector<std::string>& problems) {
  const downloader::ArchiveEntry& listed = publication.manifest.archive;
  auto digests = digest_file(archive);
  if (!digests) {
    problems.push_back(digests.error());
    return;
  }
  // A different size already implies different content, so MD5 is compared only when the sizes
  // agree.
  if (digests->entry.size != listed.size) {
    problems.push_back(fmt::format("{}: {} bytes, the manifest says {}", listed.name,
                                   digests->entry.size, listed.size));
  } else if (digests->entry.hash != listed.hash) {
    problems.push_back(fmt::format("{}: MD5 {}, the manifest says {}", listed.name,
                                   digests->entry.hash, listed.hash));
  }
  // Compared whatever the checks above found, but only if the manifest gives a SHA-256. An archive
  // of the right size with one changed byte therefore yields two lines, MD5 and SHA-256.
  if (!publication.archive_sha256.empty() && digests->sha256 != publication.archive_sha256) {
    problems.push_back(fmt::format("{}: SHA-256 {}, the manifest says {}", listed.name,
                                   digests->sha256, publication.archive_sha256));
  }
}

void check_archive_index(const fs::path& archive, const ClientPublication& publication,
                         std::vector<std::string>& problems) {
  const auto& index = publication.manifest.archive_index;
  if (!index) {
    problems.push_back("manifest.json: no \"archive_index\"; launchers fetch the whole archive");
    return;
  }
  auto directory = PreviousArchive::open(archive);
  if (!directory) {
    problems.push_back(directory.error());
    return;
  }
  // A wrong offset does not end the check: the digests below cover the bytes from the listed
  // offset, wherever that lies.
  if (index->offset != directory->directory_offset()) {
    problems.push_back(fmt::format("archive_index: offset {}, the central directory starts at {}",
                                   index->offset, directory->directory_offset()));
  }
  std::error_code error;
  const std::uint64_t size = fs::file_size(archive, error);
  // The index has to reach exactly to the end of the file: for an archive of 1000 bytes, offset
  // 900 needs size 100. The digests below run from the offset to the end, so with any other sum
  // they would cover a different range than the one listed.
  if (index->offset + index->size != size) {
    problems.push_back(fmt::format("archive_index: offset + size is {}, the archive has {} bytes",
                                   index->offset + index->size, size));
    return;
  }
  auto tail = index_archive_tail(archive, index->offset);
  if (tail && tail->hash != index->hash) {
    problems.push_back(fmt::format("archive_index: MD5 {}, the bytes from offset {} give {}",
                                   index->hash, index->offset, tail->hash));
  }
  if (tail && !index->sha256.empty() && tail->sha256 != index->sha256) {
    problems.push_back(fmt::format("archive_index: SHA-256 {}, the bytes from offset {} give {}",
                                   index->sha256, index->offset, tail->sha256));
  }
}

// A link's target against the SHA-256 "archive_index" gives it: without one, a launcher that
// checks signatures cannot take the link on its own and fetches the whole archive.
void check_link(const EntryCheck& check, const ClientPublication& publication,
                std::vector<std::string>& problems) {
  const auto& index = publication.manifest.archive_index;
  if (!index || index->sha256.empty()) return;
  const std::string shown = quote_escaped(check.name);
  // The lookup takes the raw entry name; the quoted form serves the messages only.
  const auto listed = index->link_sha256.find(check.name);
  if (listed == index->link_sha256.end()) {
    problems.push_back(fmt::format(
        "link {}: no SHA-256 in archive_index's \"links\"; launchers that check signatures "
        "fetch the whole archive",
        shown));
  } else if (listed->second != check.digests.sha256) {
    problems.push_back(fmt::format("link {}: target SHA-256 {}, archive_index's \"links\" says {}",
                                   shown, check.digests.sha256, listed->second));
  }
}

void check_entries_against(const fs::path& archive, const ClientPublication& publication,
                           unsigned jobs, std::vector<std::string>& problems) {
  // Opened here once so that a broken archive gives one line; the workers return nothing when they
  // cannot open it.
  auto opened = zip::ZipArchive::open(archive);
  if (!opened) {
    problems.push_back(fmt::format("{}: not a ZIP archive the launcher can read: {}",
                                   archive.filename().string(), opened.error().detail));
    return;
  }
  std::vector<std::future<std::vector<EntryCheck>>> parts;
  // `jobs` is both the stride and the divisor in the merge below, so zero becomes one.
  jobs = std::max(1U, jobs);
  parts.reserve(jobs);
  for (unsigned part = 0; part < jobs; ++part) {
    // The async policy gives each part a thread of its own instead of leaving it to run when its
    // result is asked for.
    parts.push_back(std::async(std::launch::async, check_entries, archive, part, jobs));
  }
  std::vector<std::vector<EntryCheck>> results;
  results.reserve(parts.size());
  for (auto& part : parts) results.push_back(part.get());

  const downloader::FileMap& files = publication.manifest.files;
  std::set<std::string> seen;
  std::set<std::string> linked;
  // Undoes the striding so that problems come out in archive order whatever the number of jobs.
  // With 5 entries and 2 jobs, part 0 holds entries 0, 2, 4 and part 1 holds 1, 3; i = 3 reads
  // part 1 at 1, and i = 5 asks part 1 for a third record, finds none and ends the loop.
  for (std::size_t i = 0;; ++i) {
    const std::size_t part = i % jobs;
    const std::size_t at = i / jobs;
    if (at >= results[part].size()) break;
    const EntryCheck& check = results[part][at];
    const std::string shown = quote_escaped(check.name);
    if (!check.safe) {
      problems.push_back(fmt::format("entry {}: a name the launcher skips as unsafe", shown));
      continue;
    }
    if (!check.file && !check.link) continue;
    if (!check.error.empty()) {
      problems.push_back(fmt::format("entry {}: {}", shown, check.error));
      continue;
    }
    if (check.link) {
      check_link(check, publication, problems);
      // Noted even if check_link found a problem, so the last loop does not report the same link
      // again as absent.
      linked.insert(check.name);
      continue;
    }
    const auto listed = files.find(check.name);
    if (listed == files.end()) {
      problems.push_back(fmt::format("entry {}: not listed in manifest.json", shown));
      continue;
    }
    // Noted before the comparisons, so a file with wrong content is not also called missing from
    // the archive.
    seen.insert(check.name);
    if (listed->second.size != check.digests.entry.size) {
      problems.push_back(fmt::format("{}: {} bytes in the archive, the manifest says {}", shown,
                                     check.digests.entry.size, listed->second.size));
    } else if (listed->second.hash != check.digests.entry.hash) {
      problems.push_back(fmt::format("{}: MD5 {} in the archive, the manifest says {}", shown,
                                     check.digests.entry.hash, listed->second.hash));
    }
    const auto strong = publication.sha256.find(check.name);
    if (strong != publication.sha256.end() && strong->second != check.digests.sha256) {
      problems.push_back(fmt::format("{}: SHA-256 {} in the archive, the manifest says {}", shown,
                                     check.digests.sha256, strong->second));
    }
  }
  // The other direction: a listed name that no file entry claimed. A name the archive holds only
  // as a link ends up here too, since links are kept apart from `seen`.
  for (const auto& [name, entry] : files) {
    if (!seen.contains(name)) {
      problems.push_back(
          fmt::format("{}: listed in manifest.json, not in the archive", quote_escaped(name)));
    }
  }
  if (const auto& index = publication.manifest.archive_index) {
    for (const auto& [name, digest] : index->link_sha256) {
      if (!linked.contains(name)) {
        problems.push_back(fmt::format("archive_index: links: {} is not a link in the archive",
                                       quote_escaped(name)));
      }
    }
  }
}

}  // namespace

void verify_client(const fs::path& dir, const VerifyOptions& options,
                   std::vector<std::string>& problems) {
  const fs::path manifest_path = dir / CLIENT_MANIFEST_NAME;
  auto text = read_text(manifest_path);
  if (!text) {
    problems.push_back(text.error());
    return;
  }
  auto publication = parse_client_manifest(*text);
  if (!publication) {
    problems.push_back(fmt::format("manifest.json: {}", publication.error()));
    return;
  }
  // Follows the parsing because the expected comment is built from the manifest's version. A
  // signature problem does not stop the checks below.
  if (options.public_key) {
    check_signature(
        manifest_path, *options.public_key,
        downloader::client_comment_prefix(publication->manifest.version, options.channel),
        problems);
  }
  for (const auto& [name, entry] : publication->manifest.files) {
    if (!is_launcher_key(name)) {
      problems.push_back(
          fmt::format("manifest.json: {} is not a name the launcher's scan can give a file",
                      quote_escaped(name)));
    } else if (downloader::is_hdmap_path(name)) {
      problems.push_back(fmt::format(
          "manifest.json: {} belongs to the HD map, which launchers leave out of the client",
          quote_escaped(name)));
    }
  }
  const std::string& name = publication->manifest.archive.name;
  // Must come before the name is joined to `dir`: an absolute path on the right of "/" would
  // replace `dir`, and one with folders would lead elsewhere.
  if (!downloader::is_plain_file_name(name)) {
    problems.push_back(
        fmt::format("manifest.json: the archive {} is not a plain file name", quote_escaped(name)));
    return;
  }
  const fs::path archive = dir / name;
  std::error_code error;
  if (!fs::is_regular_file(archive, error)) {
    problems.push_back(fmt::format("{}: named in manifest.json, missing", name));
    return;
  }
  // The archive's own digests on one thread while the entries are decoded on the others.
  std::vector<std::string> archive_problems;
  // The thread writes to `archive_problems` alone, so neither job needs a lock. That vector is
  // declared before the future, whose destructor waits for the thread, so it outlives the thread
  // even if the entry check throws.
  auto whole = std::async(std::launch::async, [&] {
    check_archive_file(archive, *publication, archive_problems);
    check_archive_index(archive, *publication, archive_problems);
    check_chunk_tables(dir, archive, *publication, archive_problems);
  });
  std::vector<std::string> entry_problems;
  check_entries_against(archive, *publication, options.jobs, entry_problems);
  // Nothing may read `archive_problems` before this; it also rethrows what the thread threw.
  whole.get();
  // Appending in a fixed order keeps the report the same from run to run, whichever job ends
  // first.
  problems.insert(problems.end(), archive_problems.begin(), archive_problems.end());
  problems.insert(problems.end(), entry_problems.begin(), entry_problems.end());
}

}  // namespace launcher::publish
