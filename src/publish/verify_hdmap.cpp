/*
 * Checks an HD map publication folder: the document is parsed and its names are vetted before any
 * of them is used as a path. With a key, the signature is checked next, and then the revision
 * folder is compared with the document in both directions. Listed files are read and digested one
 * after another, and whatever else the folder holds is reported. Problems in the document's form
 * or a missing folder end the run; a bad signature or file only adds a line.
 */
#include "publish/verify_hdmap.hpp"

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/json.hpp"
#include "base/text.hpp"
#include "downloader/hdmap/hdmap_manifest.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "publish/digesting_reader.hpp"
#include "publish/publish_hdmap.hpp"
#include "publish/signature_comment.hpp"
#include "publish/verify_signature.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t READ_CHUNK = std::size_t{256} * 1024;

// Reads to the end only to drive the reader's digests; the bytes themselves are dropped.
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

// Each listed file against its size, MD5 and, where the document gives one, SHA-256.
void check_listed_files(const fs::path& rev_dir, const downloader::HdmapManifest& manifest,
                        const Json& parsed, std::vector<std::string>& problems) {
  // An unreadable file gets one line and the loop goes on, so one run covers the whole list.
  for (const auto& [name, listed] : manifest.files) {
    const std::string shown = fmt::format("{}/{}", manifest.rev, name);
    auto digests = digest_file(rev_dir / name);
    if (!digests) {
      problems.push_back(fmt::format("{}: listed in latest.json, cannot be read", shown));
      continue;
    }
    if (digests->entry.size != listed.size) {
      problems.push_back(fmt::format("{}: {} bytes, latest.json says {}", shown,
                                     digests->entry.size, listed.size));
    } else if (digests->entry.hash != listed.hash) {
      problems.push_back(
          fmt::format("{}: MD5 {}, latest.json says {}", shown, digests->entry.hash, listed.hash));
    }
    // On a const Json, operator[] does not add a missing key and requires it to exist, so `parsed`
    // has to come from the same text as `manifest`.
    const Json& record = parsed["files"][name];
    // A "sha256" that is not a string counts as a mismatch. The type is tested first because get
    // would throw on it, and the message uses dump, which can print a value of any type.
    if (record.contains("sha256") &&
        (!record["sha256"].is_string() || record["sha256"].get<std::string>() != digests->sha256)) {
      problems.push_back(fmt::format("{}: SHA-256 {}, latest.json says {}", shown, digests->sha256,
                                     record["sha256"].dump()));
    }
  }
}

}  // namespace

void verify_hdmap(const fs::path& dir, const VerifyOptions& options,
                  std::vector<std::string>& problems) {
  const fs::path document = dir / HDMAP_MANIFEST_NAME;
  std::ifstream in(document, std::ios::binary);
  if (!in) {
    problems.push_back(fmt::format("cannot read {}", document.string()));
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto manifest = downloader::parse_hdmap_manifest(text.str());
  if (!manifest) {
    problems.push_back(fmt::format("latest.json: {}", manifest.error()));
    return;
  }
  // The names are joined to the revision folder later, so they have to be plain before that
  // happens; the same holds for the revision and `dir` below.
  if (auto names = downloader::check_plain_file_names(*manifest); !names) {
    problems.push_back(fmt::format("latest.json: {}", names.error()));
    return;
  }
  if (!downloader::is_plain_file_name(manifest->rev)) {
    problems.push_back(fmt::format("latest.json: the revision {} is not a folder name",
                                   quote_escaped(manifest->rev)));
    return;
  }
  // The expected comment contains the revision, so this has to wait until the document is parsed.
  if (options.public_key) {
    check_signature(document, *options.public_key,
                    downloader::hdmap_comment_prefix(manifest->rev, options.channel), problems);
  }
  const fs::path rev_dir = dir / manifest->rev;
  std::error_code error;
  if (!fs::is_directory(rev_dir, error)) {
    problems.push_back(fmt::format("{}/: named by latest.json, missing", manifest->rev));
    return;
  }
  // The text is parsed a second time because the SHA-256 values are looked up in the raw records.
  // The last argument turns off exceptions on malformed input.
  check_listed_files(rev_dir, *manifest, Json::parse(text.str(), nullptr, false), problems);
  // Looks at the top level only: a subfolder is reported under its own name, without a line for
  // each file in it.
  for (const auto& item : fs::directory_iterator(rev_dir, error)) {
    const std::string name = item.path().filename().string();
    if (!manifest->files.contains(name)) {
      problems.push_back(fmt::format("{}/{}: not listed in latest.json", manifest->rev, name));
    }
  }
}

}  // namespace launcher::publish
