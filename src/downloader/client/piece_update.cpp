/*
 * Rebuilds large installed files from the pieces their old copies still hold plus the few that
 * have to be fetched. The functions run in order: find_piece_candidates fetches the tables and
 * indexes the old copies, missing_piece_spans turns each result into ranges of the archive,
 * build_piece_file joins both sources once those ranges are on disk, and install_piece_files
 * renames the results into place. The candidate links the first three steps: its table gives the
 * order and stored position of the pieces, its index tells where the copy has them. Trouble while
 * finding candidates only drops files from the result, while the later steps return an error.
 */
#include "downloader/client/piece_update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/removed_at_scope_end.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "downloader/chunking/piece_inflate.hpp"
#include "downloader/digest/hash_file.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"
#include "downloader/http/range_fetch.hpp"
#include "downloader/trust/signed_document.hpp"
#include "downloader/zip/destination_dir.hpp"
#include "downloader/zip/entry_path.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int code) { return std::generic_category().message(code); }

void say_not_by_pieces(const std::string& path, std::string_view why) {
  write_stderr_line(
      fmt::format("client: fetching {} whole instead of its changed pieces: {}", path, why));
}

// Reads exactly `out.size()` bytes at `offset`.
[[nodiscard]] Status read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  // One pread may return fewer bytes than asked for, so the loop goes on from `got` until the span
  // is full. A signal restarts the call, and a return of 0 means the file ended before the span
  // was filled, which is an error here. An empty span succeeds without a read.
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? system_error_text(errno) : "the file ends early");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

[[nodiscard]] Status write_out(int fd, std::span<const std::uint8_t> bytes) {
  // write_all hands back an error when there is one, so a true value here means failure.
  if (auto error = write_all(fd, std::as_bytes(bytes))) return fail(error.message());
  return {};
}

// The tables file's spans that hold the chosen tables, ascending and merged.
std::vector<ByteSpan> table_spans(const std::vector<const TableRef*>& refs) {
  std::vector<ByteSpan> spans;
  spans.reserve(refs.size());
  for (const TableRef* ref : refs) spans.push_back({ref->offset, ref->size});
  std::sort(spans.begin(), spans.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
  std::vector<ByteSpan> merged;
  for (const ByteSpan& span : spans) {
    if (span.length == 0) continue;
    // Spans that overlap or touch become one. Sorted spans 0+100, 100+50 and 200+10 give 0+150 and
    // 200+10. Taking the larger end keeps a span that lies inside the previous one from shortening
    // it: 0+100 followed by 50+20 stays 0+100.
    if (!merged.empty() && span.offset <= merged.back().end()) {
      merged.back().length = std::max(merged.back().end(), span.end()) - merged.back().offset;
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// One table's bytes out of the fetched file, checked against the manifest's digests.
[[nodiscard]] Result<chunking::ChunkTable> read_table(int fd, const TableRef& ref) {
  std::vector<std::uint8_t> bytes(ref.size);
  if (auto read = read_at(fd, ref.offset, bytes); !read) return fail(read.error());
  // The digests are compared before the bytes are decoded, so the decoder is only given a table
  // the manifest vouches for.
  auto md5 = Md5::of(std::as_bytes(std::span(bytes)));
  if (!md5) return fail(md5.error());
  if (*md5 != ref.hash) return fail("the chunk table's digest differs");
  if (!ref.sha256.empty()) {
    auto sha256 = Sha256::of(std::as_bytes(std::span(bytes)));
    if (!sha256) return fail(sha256.error());
    if (*sha256 != ref.sha256) return fail("the chunk table's SHA-256 differs");
  }
  return chunking::decode_chunk_table(bytes);
}

// The folder a file of the installation is put in, reached without leaving the installation.
[[nodiscard]] Result<std::pair<zip::PlacedDir, std::string>> place_of(const fs::path& install_dir,
                                                                      const std::string& path) {
  // The last component becomes the file's name and those before it the folder: "a/b/c.bin" opens
  // a/b, creating what is missing, and yields the name c.bin. A path without components, or one
  // ending in "..", names no file that could be replaced.
  const auto components = zip::safe_components(path);
  if (!components || components->empty() || components->back() == "..") {
    return fail(fmt::format("{} is not a file's path", path));
  }
  zip::DestinationDir destination(install_dir);
  auto parent = destination.directory(std::span(*components).first(components->size() - 1),
                                      zip::Missing::Create);
  if (!parent) return fail(parent.error().message());
  return std::pair{std::move(*parent), std::string(components->back())};
}

}  // namespace

std::vector<PieceCandidate> find_piece_candidates(const SyncContext& sync, const std::string& base,
                                                  const Manifest& manifest,
                                                  const std::set<std::string>& wanted,
                                                  const fs::path& temp_dir) {
  if (!manifest.chunk_tables || wanted.empty()) return {};
  const ChunkTables& tables = *manifest.chunk_tables;
  // Only a signed manifest carries the archive's SHA-256, and then it must vouch for the tables.
  const bool signed_manifest = !manifest.archive.sha256.empty();
  // `chosen` and `refs` grow together, so index i means the same file in both. The pointers lead
  // into `manifest`, which outlives them.
  std::vector<std::string> chosen;
  std::vector<const TableRef*> refs;
  for (const std::string& path : wanted) {
    const auto ref = tables.files.find(path);
    if (ref == tables.files.end()) continue;
    std::error_code ec;
    // symlink_status does not follow a link, so a path that is now a symbolic link is left out, as
    // a missing file is: neither is an old copy to take pieces from.
    if (!fs::is_regular_file(fs::symlink_status(sync.install_dir / path, ec))) continue;
    if (signed_manifest && !is_sha256_hex(ref->second.sha256)) {
      say_not_by_pieces(path, "the manifest has no SHA-256 for its chunk table");
      continue;
    }
    chosen.push_back(path);
    refs.push_back(&ref->second);
  }
  if (chosen.empty()) return {};
  // For failures that concern the shared tables file: each chosen file gets its line, and the
  // empty result leaves them all to their entries.
  const auto give_up = [&](std::string_view why) {
    for (const std::string& path : chosen) say_not_by_pieces(path, why);
    return std::vector<PieceCandidate>();
  };
  // The name becomes part of a path in `temp_dir` as well as of the address, so it has to be a
  // single plain component; a slash could lead the file out of the folder.
  if (tables.name.empty() || tables.name.find('/') != std::string::npos || tables.name == "." ||
      tables.name == "..") {
    return give_up("the chunk tables' name is not a file name");
  }

  const fs::path fetched = temp_dir / (tables.name + ".tables");
  RemovedAtScopeEnd removed(fetched);
  {
    // The file is given the full size of the tables file, with holes where nothing was fetched, so
    // each table lies at the offset the manifest gives and read_table can use that offset
    // unchanged. The descriptor is closed at the end of this block, before the fetch gets the
    // path.
    const UniqueFd fd(::open(fetched.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(tables.size)) != 0) {
      return give_up(
          fmt::format("cannot create {}: {}", fetched.string(), system_error_text(errno)));
    }
  }
  RangeFetch fetch{
      fmt::format("{}/{}?hash={}", base, tables.name, tables.hash), {}, tables.size, fetched};
  fetch.control = sync.control;
  // A pause holds the tables too; the resume asks for what of them is still missing.
  RangesLeft left{table_spans(refs)};
  if (auto got = until_not_paused(sync, PHASE_CLIENT,
                                  [&] { return fetch_ranges(sync.client, fetch, left); });
      !got) {
    return give_up("chunk tables: " + got.error());
  }
  const UniqueFd fd(::open(fetched.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return give_up(fmt::format("cannot read {}", fetched.string()));

  std::vector<PieceCandidate> candidates;
  // From here on a failure concerns one file only: it is reported and skipped, and the others stay
  // candidates.
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    auto table = read_table(fd.get(), *refs[i]);
    if (!table) {
      say_not_by_pieces(chosen[i], table.error());
      continue;
    }
    // A table of another size cannot describe the published file, so this is found out before the
    // old copy is read. Each path of `wanted` must be listed in `manifest.files`, since at()
    // throws for one that is not.
    if (table->file_size() != manifest.files.at(chosen[i]).size) {
      say_not_by_pieces(chosen[i], "the chunk table is of a file of another size");
      continue;
    }
    auto old = chunking::index_pieces(sync.install_dir / chosen[i], table->sizes);
    if (!old) {
      say_not_by_pieces(chosen[i], old.error());
      continue;
    }
    candidates.push_back({chosen[i], std::move(*table), std::move(*old)});
  }
  return candidates;
}

std::vector<ByteSpan> missing_piece_spans(const PieceCandidate& candidate) {
  std::vector<ByteSpan> spans;
  // Stored pieces lie back to back from data_offset, so the position moves on past the ones the
  // copy holds too. With data_offset 1000, compressed sizes 300, 200 and 400 and only the second
  // piece in the copy, the spans are 1000+300 and 1500+400.
  std::uint64_t at = candidate.table.data_offset;
  for (const chunking::Piece& piece : candidate.table.pieces) {
    if (!candidate.old.contains(piece.sha256)) spans.push_back({at, piece.compressed_size});
    at += piece.compressed_size;
  }
  return spans;
}

// Needs the spans of missing_piece_spans to be in `archive` already: a span that was not fetched
// does not yield the piece its table describes, and the build fails.
Result<PieceFile> build_piece_file(const PieceCandidate& candidate, const fs::path& install_dir,
                                   const fs::path& archive, const ManifestEntry& listed,
                                   const fs::path& temp_dir) {
  const std::string& path = candidate.path;
  const auto broken = [&](std::string_view why) {
    return fail(fmt::format("{} from its pieces: {}", path, why));
  };
  // The digest of the path serves as a flat file name, so files of the same name in different
  // folders do not collide in `temp_dir` and no folders have to be made there.
  auto name = Md5::of(std::as_bytes(std::span(path)));
  if (!name) return fail(name.error());
  const fs::path built = temp_dir / (*name + ".part");
  // Each early return below leaves the unfinished file to this guard; only keep() at the end hands
  // it on.
  RemovedAtScopeEnd removed(built);
  const UniqueFd old(::open((install_dir / path).c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd stored(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd out(::open(built.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!old || !stored || !out) return broken(system_error_text(errno));
  auto md5 = Md5::start();
  if (!md5) return fail(md5.error());
  // An unsigned manifest lists no SHA-256 to compare the whole file with.
  std::optional<Sha256> sha256;
  if (!listed.sha256.empty()) {
    auto started = Sha256::start();
    if (!started) return fail(started.error());
    sha256 = std::move(*started);
  }

  // Both buffers are reused from piece to piece, which keeps memory bound to the largest piece and
  // not to the file.
  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> content;
  std::uint64_t stored_at = candidate.table.data_offset;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < candidate.table.pieces.size(); ++i) {
    const chunking::Piece& piece = candidate.table.pieces[i];
    if (const auto from = candidate.old.find(piece.sha256); from != candidate.old.end()) {
      // The copy held it when it was indexed; the whole file's digests vouch for it now.
      content.resize(from->second.size);
      if (auto read = read_at(old.get(), from->second.offset, content); !read) {
        return broken(read.error());
      }
    } else {
      compressed.resize(piece.compressed_size);
      if (auto read = read_at(stored.get(), stored_at, compressed); !read) {
        return broken(read.error());
      }
      // An inflated piece is compared with its own digest at once, so the error can name the piece
      // that is bad and not just the file.
      if (auto inflated = chunking::inflate_piece(compressed, piece.size, content); !inflated) {
        return broken(fmt::format("piece {}: {}", i, inflated.error()));
      }
      auto digest = chunking::piece_sha256(content);
      if (!digest) return fail(digest.error());
      if (*digest != piece.sha256) {
        return broken(fmt::format("piece {} has SHA-256 {}, its table says {}", i,
                                  lower_hex(*digest), lower_hex(piece.sha256)));
      }
    }
    // Advances for pieces taken from the copy as well, in step with missing_piece_spans; otherwise
    // the next missing piece would be read from the wrong place.
    stored_at += piece.compressed_size;
    if (auto written = write_out(out.get(), content); !written) {
      return broken(written.error());
    }
    // The digests run over the bytes in the order they are written, so the whole file is checked
    // without reading it back.
    md5->update(std::as_bytes(std::span(content)));
    if (sha256) sha256->update(std::as_bytes(std::span(content)));
    size += content.size();
  }
  auto md5_hex = md5->finish();
  if (!md5_hex) return fail(md5_hex.error());
  if (size != listed.size || *md5_hex != listed.hash) {
    return broken(fmt::format("{} bytes with MD5 {}, the manifest says {} bytes with MD5 {}", size,
                              *md5_hex, listed.size, listed.hash));
  }
  if (sha256) {
    auto sha256_hex = sha256->finish();
    if (!sha256_hex) return fail(sha256_hex.error());
    if (*sha256_hex != listed.sha256) {
      return broken(fmt::format("SHA-256 {}, the manifest says {}", *sha256_hex, listed.sha256));
    }
  }
  // The copy's permissions, which the checked directory gave it when it was installed.
  struct stat status {};
  // The mask keeps the permission bits, with set-id and sticky, and drops the file type from
  // st_mode. The result is not looked at: if the mode cannot be read or set, the file keeps the
  // one it was created with.
  if (::fstat(old.get(), &status) == 0) ::fchmod(out.get(), status.st_mode & 07777);
  return PieceFile{path, removed.keep()};
}

Status install_piece_files(const std::vector<PieceFile>& files, const fs::path& install_dir,
                           const FileMap& listed, Waited waited) {
  // The files are put in place one after another, and the first failure ends the loop: those
  // already renamed stay, and the rest keep their old content.
  for (const PieceFile& file : files) {
    const ManifestEntry& entry = listed.at(file.path);
    if (waited == Waited::Yes) {
      const auto md5 = hash_file(file.built);
      // An entry without a SHA-256 gets a default result, which counts as a success, so the test
      // below then rests on the MD5 alone.
      const auto sha256 = entry.sha256.empty() ? Result<std::string>() : sha256_file(file.built);
      const bool same =
          md5 && *md5 == entry.hash && sha256 && (entry.sha256.empty() || *sha256 == entry.sha256);
      if (!same)
        return fail(fmt::format("{} from its pieces no longer has its digests", file.path));
    }
    auto place = place_of(install_dir, file.path);
    if (!place) return fail(fmt::format("cannot put {} in place: {}", file.path, place.error()));
    // The target is named relative to the opened folder, so its path is not walked again. A rename
    // swaps the file in one step, so a reader sees the old or the new content and never a
    // half-written one; it works only within one file system.
    if (::renameat(AT_FDCWD, file.built.c_str(), place->first.fd.get(), place->second.c_str()) !=
        0) {
      return fail(fmt::format("cannot put {} in place: {}", file.path, system_error_text(errno)));
    }
  }
  return {};
}

}  // namespace launcher::downloader
