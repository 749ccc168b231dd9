/*
 * Writes one file into a zip as a single Deflate entry made of separately compressed pieces. The
 * calling thread reads the pieces, feeds the CRC and both whole-file digests, and hands each piece
 * to the pool; it then takes the results back in the order submitted, appending the compressed
 * bytes to the entry and a record to the table. The queue of futures links the two sides and
 * limits how much is held in memory. The entry has to be begun before the first piece is written
 * and ended after the last.
 */
#include "publish/chunked_entry.hpp"

#include <fmt/format.h>
#include <libdeflate.h>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "base/mutex.hpp"
#include "downloader/chunking/piece_index.hpp"
#include "downloader/chunking/piece_reader.hpp"
#include "publish/entry_encoder.hpp"
#include "publish/piece_encoder.hpp"

namespace launcher::publish {
namespace {

namespace chunking = downloader::chunking;
using Bytes = std::vector<std::uint8_t>;

// Pieces in flight per thread: enough to keep each busy while the writer waits for the oldest.
constexpr std::size_t PIECES_AHEAD_PER_THREAD = 4;

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

// One compressor per pool thread, made on the thread's first piece.
class CompressorPerThread {
 public:
  // The lock covers just the lookup and creation. The pointer stays good after it is released,
  // because std::map does not move its elements when others are added, and a thread finds only the
  // compressor under its own id.
  Result<libdeflate_compressor*> get() {
    const MutexLock lock(mutex_);
    Compressor& kept = kept_[std::this_thread::get_id()];
    if (!kept) kept.reset(libdeflate_alloc_compressor(DEFLATE_LEVEL));
    if (!kept) return fail("cannot start a Deflate compressor");
    return kept.get();
  }

 private:
  Mutex mutex_;
  std::map<std::thread::id, Compressor> kept_ GUARDED_BY(mutex_);
};

struct EncodedPiece {
  chunking::Piece piece;
  Bytes compressed;
};

// Runs on a pool thread. The digest is taken of the uncompressed content, so a piece is checked
// against it after inflating, not before.
[[nodiscard]] Result<EncodedPiece> encode_piece(CompressorPerThread& compressors,
                                                const Bytes& content, PieceEnd end) {
  auto compressor = compressors.get();
  if (!compressor) return fail(compressor.error());
  auto digest = chunking::piece_sha256(content);
  if (!digest) return fail(digest.error());
  EncodedPiece encoded;
  if (auto ok = compress_piece(*compressor, content, end, encoded.compressed); !ok) {
    return fail(ok.error());
  }
  encoded.piece = {static_cast<std::uint32_t>(content.size()),
                   static_cast<std::uint32_t>(encoded.compressed.size()), *digest};
  return encoded;
}

}  // namespace

Result<ChunkedEntry> write_in_pieces(ZipWriter& zip, const TreeEntry& file,
                                     const ZipEntryOptions& options, BlockingPool& pool) {
  auto reader = chunking::PieceReader::open(file.path, PIECE_SIZES);
  if (!reader) return fail(reader.error());
  auto md5 = downloader::Md5::start();
  if (!md5) return fail(md5.error());
  auto sha256 = downloader::Sha256::start();
  if (!sha256) return fail(sha256.error());
  auto data_offset = zip.begin_entry(options);
  if (!data_offset) return fail(data_offset.error());

  ChunkedEntry written;
  written.table.sizes = PIECE_SIZES;
  written.table.data_offset = *data_offset;
  CompressorPerThread compressors;
  std::deque<std::future<Result<EncodedPiece>>> ahead;
  // Jobs refer to the compressors: every one must end before they go.
  struct Drain {
    // Declared after the compressors and the queue and therefore destroyed before them, so a
    // return in the middle of the loop still waits for the jobs in flight.
    std::deque<std::future<Result<EncodedPiece>>>& jobs;
    ~Drain() {
      for (auto& job : jobs) job.wait();
    }
  } drain{ahead};
  // Blocks until the oldest job is done. Taking the front keeps the entry and the table in file
  // order even when a later piece finishes first.
  const auto write_oldest = [&]() -> Status {
    auto encoded = ahead.front().get();
    ahead.pop_front();
    if (!encoded) return fail(fmt::format("{}: {}", file.path.string(), encoded.error()));
    written.table.pieces.push_back(encoded->piece);
    return zip.write_stored(encoded->compressed);
  };

  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  for (;;) {
    auto piece = reader->next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) break;
    crc = libdeflate_crc32(crc, piece->data(), piece->size());
    md5->update(std::as_bytes(*piece));
    sha256->update(std::as_bytes(*piece));
    size += piece->size();
    // Asked after next(), so it tells whether the piece just read is the last one. A file cut into
    // three pieces gets Flush, Flush, Final.
    const PieceEnd end = reader->ended() ? PieceEnd::Final : PieceEnd::Flush;
    // The job owns a copy of the piece, so it does not depend on the reader's memory while this
    // loop reads on.
    ahead.push_back(pool.submit([&compressors, content = Bytes(piece->begin(), piece->end()), end] {
      return encode_piece(compressors, content, end);
    }));
    // With a pool of 8 threads the limit is 32: queueing the 32nd piece makes the loop write the
    // oldest, which leaves 31 before the next read.
    if (ahead.size() >= PIECES_AHEAD_PER_THREAD * pool.size()) {
      if (auto ok = write_oldest(); !ok) return fail(ok.error());
    }
  }
  while (!ahead.empty()) {
    if (auto ok = write_oldest(); !ok) return fail(ok.error());
  }
  // An empty file gives no piece, so nothing would carry the Final end. This returns with the
  // entry begun but not ended, as the other failures after begin_entry do.
  if (written.table.pieces.empty()) return fail(fmt::format("{}: empty", file.path.string()));
  if (auto ok = zip.end_entry(crc, size); !ok) return fail(ok.error());

  auto md5_hex = md5->finish();
  if (!md5_hex) return fail(md5_hex.error());
  auto sha256_hex = sha256->finish();
  if (!sha256_hex) return fail(sha256_hex.error());
  written.digests = {{size, std::move(*md5_hex)}, std::move(*sha256_hex)};
  return written;
}

}  // namespace launcher::publish
