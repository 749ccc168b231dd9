#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "publish/archive_builder.hpp"
#include "publish/client_manifest.hpp"
#include "publish/minisign_signer.hpp"
#include "publish/zip_compressor.hpp"

namespace launcher::publish {

inline constexpr const char* CLIENT_MANIFEST_NAME = "manifest.json";

struct ClientPublishOptions {
  std::uint32_t version = 1;
  ZipMethod method = ZipMethod::Deflate;
  unsigned jobs = 0;  // threads that compress; 0: one per core
  // Deflate files larger than this go in pieces a launcher can fetch one by one; 0: none.
  std::uint64_t chunk_threshold = DEFAULT_CHUNK_THRESHOLD;
  // The publication to take unchanged entries from; none: `out` itself, when it is one.
  std::optional<std::filesystem::path> previous{};
  ProgressSink progress{};
  // Trust the digest cache beside `out` for files that did not change (false: digest every
  // file); the cache is rewritten either way.
  bool use_cache = true;
  // Signs "manifest.json" into "manifest.json.minisig" when it names a signer.
  DocumentSigning signing{};
};

// "client-<version>.zip": a new version gets a new address even where a cache ignores the
// "?hash=" query.
std::string client_archive_name(std::uint32_t version);

struct PublishedClient {
  ClientPublication publication;
  std::size_t reused = 0;  // entries copied from the previous publication
};

// Publishes the client folder `src` into `out`: the archive of every file, folder and link
// (modes kept, fixed time stamps, entries sorted by name) and "manifest.json" listing every
// regular file under the key the launcher's scan gives it once unpacked. Everything is checked
// before anything is written; `out` is replaced only when the whole publication is written.
// The bytes depend on the tree, the version and the method alone: not on the number of
// threads, nor on whether entries were taken from a previous publication.
[[nodiscard]] Result<PublishedClient> publish_client(const std::filesystem::path& src,
                                                     const std::filesystem::path& out,
                                                     const ClientPublishOptions& options);

}  // namespace launcher::publish
