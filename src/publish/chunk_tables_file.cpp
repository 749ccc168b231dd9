/*
 * Packs the chunk tables of one client version into a single file and unpacks them again. Writing
 * encodes each table, notes its offset, size and digests, and joins the encodings with no
 * separators, so the returned listing is what tells where one table ends and the next begins.
 * Reading starts from such a listing: it compares the file's size, cuts out each table, checks its
 * digests and only then decodes it.
 */
#include "publish/chunk_tables_file.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] Result<std::string> md5_of(std::string_view bytes) {
  return downloader::Md5::of(std::as_bytes(std::span(bytes)));
}

[[nodiscard]] Result<std::string> sha256_of(std::string_view bytes) {
  return downloader::Sha256::of(std::as_bytes(std::span(bytes)));
}

}  // namespace

std::string chunk_tables_name(std::uint32_t version) {
  return fmt::format("client-{}.chunks", version);
}

Result<downloader::ChunkTables> write_chunk_tables(const fs::path& dir, const std::string& name,
                                                   const TablesByPath& tables) {
  downloader::ChunkTables listed{name, 0, {}, {}};
  std::string bytes;
  for (const auto& [path, table] : tables) {
    const std::string encoded = downloader::chunking::encode_chunk_table(table);
    auto md5 = md5_of(encoded);
    if (!md5) return fail(md5.error());
    auto sha256 = sha256_of(encoded);
    if (!sha256) return fail(sha256.error());
    // The offset is the length gathered so far, so this has to come before the append. With
    // encodings of 100 and 40 bytes, the first is listed at 0, the second at 100, and the file's
    // size is 140.
    listed.files.emplace(path, downloader::TableRef{bytes.size(), encoded.size(), std::move(*md5),
                                                    std::move(*sha256)});
    bytes += encoded;
  }
  auto whole = md5_of(bytes);
  if (!whole) return fail(whole.error());
  listed.size = bytes.size();
  listed.hash = std::move(*whole);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the test after it also catches a write that fails
  // only then, as on a full disk.
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", (dir / name).string()));
  return listed;
}

Result<TablesByPath> read_chunk_tables(const fs::path& dir, const downloader::ChunkTables& listed) {
  const fs::path path = dir / listed.name;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the stream's buffer directly and set no stream state, so this catches a
  // file that did not open. A read that stops early shows in the size comparison below.
  if (!in.eof() && !in) return fail(fmt::format("cannot read {}", path.string()));
  if (bytes.size() != listed.size) {
    return fail(
        fmt::format("{}: {} bytes, the manifest says {}", listed.name, bytes.size(), listed.size));
  }
  TablesByPath tables;
  for (const auto& [file, ref] : listed.files) {
    // The manifest's reader keeps every table inside the file.
    const std::string_view encoded = std::string_view(bytes).substr(ref.offset, ref.size);
    auto md5 = md5_of(encoded);
    if (!md5) return fail(md5.error());
    auto sha256 = sha256_of(encoded);
    if (!sha256) return fail(sha256.error());
    // An empty SHA-256 in the listing means that none was given, and the MD5 alone decides.
    if (*md5 != ref.hash || (!ref.sha256.empty() && *sha256 != ref.sha256)) {
      return fail(fmt::format("{}: the table of {} does not match its digests", listed.name, file));
    }
    auto table = downloader::chunking::decode_chunk_table(
        std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()));
    if (!table)
      return fail(fmt::format("{}: the table of {}: {}", listed.name, file, table.error()));
    tables.emplace(file, std::move(*table));
  }
  return tables;
}

}  // namespace launcher::publish
