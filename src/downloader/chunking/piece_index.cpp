/*
 * Cuts a file with PieceReader and maps each piece's SHA-256 to its place in that file, so that
 * content can be looked up by digest.
 */
#include "downloader/chunking/piece_index.hpp"

#include <algorithm>

#include "downloader/chunking/piece_reader.hpp"
#include "downloader/digest/sha256.hpp"

namespace launcher::downloader::chunking {

Result<Sha256Bytes> piece_sha256(std::span<const std::uint8_t> bytes) {
  auto digest = Sha256::start();
  if (!digest) return fail(std::move(digest.error()));
  digest->update(std::as_bytes(bytes));
  auto finished = digest->finish_bytes();
  if (!finished) return fail(std::move(finished.error()));
  Sha256Bytes out{};
  std::copy_n(finished->begin(), std::min(out.size(), finished->size()), out.begin());
  return out;
}

Result<PieceIndex> index_pieces(const std::filesystem::path& file, const ChunkSizes& sizes) {
  auto reader = PieceReader::open(file, sizes);
  if (!reader) return fail(reader.error());
  PieceIndex index;
  std::uint64_t offset = 0;
  for (;;) {
    auto piece = reader->next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) break;
    auto digest = piece_sha256(*piece);
    if (!digest) return fail(digest.error());
    // try_emplace keeps the first place of repeated content: equal pieces at 0 and 65536 leave
    // just the entry for 0. The offset moves on for both, since it counts file bytes.
    index.try_emplace(*digest, PieceAt{offset, static_cast<std::uint32_t>(piece->size())});
    offset += piece->size();
  }
  return index;
}

}  // namespace launcher::downloader::chunking
