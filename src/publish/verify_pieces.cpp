/*
 * Checks that the chunk tables of a client publication describe its archive truly, so that pieces
 * can be fetched and unpacked one by one. Each table is matched with its archive entry by path,
 * first by position and total sizes, then piece by piece through inflating and hashing. A table
 * stops at its first problem, and the others are still checked.
 */
#include "publish/verify_pieces.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "downloader/chunking/piece_index.hpp"
#include "downloader/chunking/piece_inflate.hpp"
#include "publish/chunk_tables_file.hpp"
#include "publish/previous_archive.hpp"

namespace launcher::publish {
namespace {

namespace chunking = downloader::chunking;

// The number ZIP gives the Deflate method.
constexpr std::uint16_t DEFLATE = 8;
// The fixed part of a ZIP local header, before the name and the extra field.
constexpr std::size_t LOCAL_HEADER_SIZE = 30;

// Where the stored bytes of the entry whose local header is at `local` begin.
Result<std::uint64_t> data_offset(const PreviousArchive& archive, std::uint64_t local) {
  std::array<std::uint8_t, LOCAL_HEADER_SIZE> header{};
  if (auto ok = archive.read(local, header); !ok) return fail(ok.error());
  // ZIP stores its numbers with the low byte first.
  const auto u16 = [&](std::size_t at) { return header[at] | (header[at + 1] << 8); };
  // Offsets 26 and 28 hold the lengths of the name and the extra field. They are taken from the
  // local header because its extra field may differ in length from the central directory's. A
  // header at 1000 with a name of 12 and an extra field of 20 bytes gives 1000 + 30 + 12 + 20 =
  // 1062.
  return local + LOCAL_HEADER_SIZE + static_cast<std::uint64_t>(u16(26)) + u16(28);
}

// The problem with one file's table, if any.
std::optional<std::string> check_table(const PreviousArchive& archive, const std::string& path,
                                       const chunking::ChunkTable& table) {
  const auto* record = archive.find(path);
  if (record == nullptr) return "no entry in the archive";
  if (record->method != DEFLATE) return "the entry is not Deflate";
  auto begins = data_offset(archive, record->local_offset);
  if (!begins) return begins.error();
  if (*begins != table.data_offset) {
    return fmt::format("the table says the entry's bytes begin at {}, they begin at {}",
                       table.data_offset, *begins);
  }
  // The totals are compared before any piece is read, so that pieces which pass cover the entry in
  // full, with no bytes left over.
  if (table.compressed_size() != record->compressed_size || table.file_size() != record->size) {
    return fmt::format("the pieces make {} bytes stored as {}, the entry {} stored as {}",
                       table.file_size(), table.compressed_size(), record->size,
                       record->compressed_size);
  }
  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> content;
  // Pieces lie back to back: from 1062, pieces stored as 400 and 250 bytes are read at 1062 and
  // 1462.
  std::uint64_t at = table.data_offset;
  for (std::size_t i = 0; i < table.pieces.size(); ++i) {
    const chunking::Piece& piece = table.pieces[i];
    compressed.resize(piece.compressed_size);
    if (auto ok = archive.read(at, compressed); !ok) return ok.error();
    at += piece.compressed_size;
    // Only this piece's bytes are passed in, so data that leans on an earlier piece does not pass.
    if (auto ok = chunking::inflate_piece(compressed, piece.size, content); !ok) {
      return fmt::format("piece {}: {}", i, ok.error());
    }
    auto digest = chunking::piece_sha256(content);
    if (!digest) return digest.error();
    if (*digest != piece.sha256) {
      return fmt::format("piece {} inflates to SHA-256 {}, the table says {}", i,
                         lower_hex(*digest), lower_hex(piece.sha256));
    }
  }
  return std::nullopt;
}

}  // namespace

void check_chunk_tables(const std::filesystem::path& dir, const std::filesystem::path& archive,
                        const ClientPublication& publication, std::vector<std::string>& problems) {
  const auto& listed = publication.manifest.chunk_tables;
  // Chunk tables are optional, so a manifest without them is no problem.
  if (!listed) return;
  auto tables = read_chunk_tables(dir, *listed);
  if (!tables) {
    problems.push_back(tables.error());
    return;
  }
  auto opened = PreviousArchive::open(archive);
  if (!opened) return;  // the archive's own check reports it
  for (const auto& [path, table] : *tables) {
    if (auto problem = check_table(*opened, path, table)) {
      problems.push_back(
          fmt::format("chunk_tables: {}: {}", quote_escaped(path), std::move(*problem)));
    }
  }
}

}  // namespace launcher::publish
