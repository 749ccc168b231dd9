#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::publish {

// The "Cache-Control" of a response. The server itself never caches (every request is answered
// from the folder as it is now), so what is left to decide is what others may keep: nothing
// when the request said "no-store" (the launcher's manifest requests); a year when the address
// carries "?hash=", since that address never names other bytes; otherwise a revalidation
// every time, as a document like "manifest.json" changes in place.
std::string cache_control_for(std::string_view requested, bool has_hash_query);

// Serves the files under a folder over HTTP on 127.0.0.1 only, for demos and tests. GET and
// HEAD of regular files inside the folder; the query is ignored; bodies are streamed from disk
// in pieces, so a large archive is never held in memory. Folders are not listed. Ranges are
// answered as a static host answers them: 206 with one range or "multipart/byteranges" for
// several, 416 when none is satisfiable, "If-Range" against the "ETag" or "Last-Modified".
class StaticServer {
 public:
  explicit StaticServer(std::filesystem::path root);
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  ~StaticServer();

  // Binds 127.0.0.1:`port` (0 picks a free port) and returns the port bound.
  [[nodiscard]] Result<int> bind(int port);
  // Answers requests until stop(); needs a successful bind().
  void run();
  // Safe from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::publish
