// libFuzzer target over what a range answer may bring: the multipart reader and the range
// bookkeeping together, as a range request uses them. Input: a file length and the spans asked
// for (see read_request), then the body, fed in pieces of a size the input also chooses. Whatever
// the body holds, every byte handed on must lie inside a span that was asked for, inside a part
// the ledger admitted, and no byte may be handed on twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "downloader/http/multipart_ranges.hpp"
#include "downloader/http/range_ledger.hpp"

namespace {

using launcher::Status;
using launcher::downloader::ByteSpan;
using launcher::downloader::ByteView;
using launcher::downloader::ContentRange;
using launcher::downloader::MultipartRanges;
using launcher::downloader::RangeLedger;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "range answer: %s\n", what);
  std::abort();
}

struct Request {
  std::uint64_t file_size = 0;
  std::vector<ByteSpan> spans;  // ascending, apart, inside the file
  std::size_t piece = 1;
};

std::uint16_t u16(std::span<const std::uint8_t>& in) {
  if (in.size() < 2) return 0;
  const auto value = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
  in = in.subspan(2);
  return value;
}

// Bytes 0-1: the file length; 2: the piece size; 3: how many spans (up to 16); then each span's
// start and length, two bytes each. The spans are made ascending and apart as a request's are.
Request read_request(std::span<const std::uint8_t>& in) {
  Request request;
  request.file_size = u16(in) + 1U;
  if (in.size() < 2) return request;
  request.piece = in[0] + 1U;
  const std::size_t count = in[1] % 17;
  in = in.subspan(2);
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = at + u16(in) % 512;
    const std::uint64_t length = u16(in) % 1024 + 1U;
    if (start + length > request.file_size) break;
    request.spans.push_back({start, length});
    at = start + length + 1;
  }
  return request;
}

bool inside_one(const std::vector<ByteSpan>& spans, std::uint64_t first, std::uint64_t end) {
  for (const ByteSpan& span : spans) {
    if (span.offset <= first && end <= span.end()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  const Request request = read_request(in);
  if (request.spans.empty()) return 0;
  RangeLedger ledger(request.spans, request.file_size);
  std::vector<ByteSpan> admitted;
  std::vector<bool> written(request.file_size, false);
  MultipartRanges parser(
      "B",
      [&](std::uint64_t offset, ByteView bytes) -> Status {
        const std::uint64_t end = offset + bytes.size();
        if (!inside_one(admitted, offset, end)) broken("bytes outside an admitted part");
        if (!inside_one(request.spans, offset, end)) broken("bytes that were not asked for");
        for (std::uint64_t at = offset; at < end; ++at) {
          if (written[at]) broken("a byte handed on twice");
          written[at] = true;
        }
        return {};
      },
      [&](const ContentRange& part) -> Status {
        auto ok = ledger.admit(part);
        if (ok) admitted.push_back({part.first, part.last - part.first + 1});
        return ok;
      });
  const auto body = std::as_bytes(in);
  for (std::size_t at = 0; at < body.size(); at += request.piece) {
    if (!parser.feed(body.subspan(at, std::min(request.piece, body.size() - at)))) return 0;
  }
  (void)parser.finish();
  return 0;
}
