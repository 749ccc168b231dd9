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
#include "downloader/http/transfer_control.hpp"

namespace launcher::downloader {

struct RangeFetch {
  std::string url;
  // Sent as "If-Range", so that a file that changed on the server comes as a whole body (which
  // is refused) instead of as pieces of another version. Empty: not sent.
  std::string validator;
  std::uint64_t file_size = 0;  // every answer must name the file as this long
  std::filesystem::path path;   // an existing file the bytes go into, each at its own offset
  std::function<void(std::uint64_t bytes)> on_bytes{};  // after each piece written
  // The player's pause and speed limit, when the fetch is one of a synchronisation's. The limit
  // is read as each request starts; a pause ends the request at its next piece (the connection
  // closes, what arrived stays written) and the fetch with TRANSFER_PAUSED.
  const TransferControl* control = nullptr;
};

// What of a fetch is still to come: the spans not yet written (ascending, not overlapping) and
// the validator of the answers so far (empty: RangeFetch::validator holds). A fetch that ended
// for a pause leaves here what was missing when it stopped, so the next call asks for only that.
struct RangesLeft {
  std::vector<ByteSpan> spans;
  std::string validator{};
  bool one_span_per_request = false;  // the server answered several spans with the whole file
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

// The same from where an earlier call stopped, which `left` describes. A pause, before a request
// or during one, fails with TRANSFER_PAUSED and leaves in `left` the spans still missing (a span
// cut by the pause keeps the part that arrived: only its rest is missing) and the validator
// the next requests must name; after success `left` holds no span.
[[nodiscard]] Result<std::string> fetch_ranges(const HttpClient& client, const RangeFetch& fetch,
                                               RangesLeft& left);

}  // namespace launcher::downloader
