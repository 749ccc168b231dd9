#pragma once

#include "base/blocking_pool.hpp"
#include "base/result.hpp"
#include "downloader/chunking/chunk_table.hpp"
#include "publish/client_tree.hpp"
#include "publish/digesting_reader.hpp"
#include "publish/zip_writer.hpp"

namespace launcher::publish {

// The sizes the publisher cuts large files with.
inline constexpr downloader::chunking::ChunkSizes PIECE_SIZES{};

struct ChunkedEntry {
  FileDigests digests;
  downloader::chunking::ChunkTable table;
};

// Writes `file` as one Deflate entry of pieces cut where its content says (PIECE_SIZES): each
// piece compressed on its own on `pool`'s threads, so that it inflates without the ones before
// it, and written in order, so the entry is one Deflate stream that any reader takes as usual.
// The bytes depend on the content alone, not on the number of threads. Reads the file once;
// holds a few pieces per thread at most.
[[nodiscard]] Result<ChunkedEntry> write_in_pieces(ZipWriter& zip, const TreeEntry& file,
                                                   const ZipEntryOptions& options,
                                                   BlockingPool& pool);

}  // namespace launcher::publish
