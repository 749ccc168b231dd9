#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/http/byte_span.hpp"
#include "downloader/http/http_client.hpp"

namespace launcher::downloader {

struct RangeFetch {
  std::string url;
  // Sent as "If-Range", so that a file that changed on the server comes as a whole body (which
  // is refused) instead of as pieces of another version. Empty: not sent.
  std::string validator;
  std::uint64_t file_size = 0;  // every answer must name the file as this long
  std::filesystem::path path;   // an existing file the bytes go into, each at its own offset
  std::function<void(std::uint64_t bytes)> on_bytes{};  // after each piece written
  std::uint64_t speed_limit = 0;  // bytes per second the answers are received at; 0: no limit
};

// At most this many spans are asked for in one request, which keeps its "Range" header a few
// KiB long, within what common servers accept.
inline constexpr std::size_t MAX_SPANS_PER_REQUEST = 100;

// A span that failed is asked for again, up to this many times in all.
inline constexpr int RANGE_ATTEMPTS = 3;

// Fetches `spans` (ascending, not overlapping) of the file at `fetch.url`, one request after
// the other on the client's connection: many spans to a request, answered 206 with one part
// or a multipart/byteranges body. A server that answers several spans with the whole file is
// asked for one span at a time from then on; a part that did not arrive is asked for again.
// Only what was asked for reaches the file: every part is held to the spans of its request
// (RangeLedger) before any of its bytes is written.
//
// Returns the validator of the answers (ETag, else Last-Modified; empty when they carry none).
// Fails, with a description, when the server sends the whole file for a single span (it does
// not serve ranges, or the validator no longer matches), sends a part the ledger refuses, or a
// span still misses after its attempts. Those refusals are not asked again: a server that
// answers with bytes nobody asked for is not one to take the rest from.
[[nodiscard]] Result<std::string> fetch_ranges(const HttpClient& client, const RangeFetch& fetch,
                                               std::span<const ByteSpan> spans);

}  // namespace launcher::downloader
