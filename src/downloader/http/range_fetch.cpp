#include "downloader/http/range_fetch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/unique_fd.hpp"
#include "downloader/http/multipart_ranges.hpp"
#include "downloader/http/range_ledger.hpp"
#include "downloader/http/status_text.hpp"

namespace launcher::downloader {
namespace {

Status write_at(int fd, ByteView bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return fail(std::error_code(n < 0 ? errno : EIO, std::generic_category()).message());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The parts of `wanted` that `received` (ascending, merged) does not cover.
std::vector<ByteSpan> uncovered(std::span<const ByteSpan> wanted,
                                const std::vector<ByteSpan>& received) {
  std::vector<ByteSpan> rest;
  for (const ByteSpan& span : wanted) {
    std::uint64_t at = span.offset;
    for (const ByteSpan& got : received) {
      if (got.end() <= at || got.offset >= span.end()) continue;
      if (got.offset > at) rest.push_back({at, got.offset - at});
      at = std::max(at, got.end());
      if (at >= span.end()) break;
    }
    if (at < span.end()) rest.push_back({at, span.end() - at});
  }
  return rest;
}

std::vector<ByteSpan> merged(std::vector<ByteSpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
  std::vector<ByteSpan> out;
  for (const ByteSpan& span : spans) {
    if (!out.empty() && span.offset <= out.back().end()) {
      out.back().length = std::max(out.back().end(), span.end()) - out.back().offset;
    } else {
      out.push_back(span);
    }
  }
  return out;
}

std::string range_header(std::span<const ByteSpan> spans) {
  std::string value = "bytes=";
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) value += ',';
    value += fmt::format("{}-{}", spans[i].offset, spans[i].end() - 1);
  }
  return value;
}

// What one request brought.
struct Answer {
  bool whole_body = false;      // 200: the server sent (or would send) the whole file
  std::vector<ByteSpan> parts;  // what was written, merged
  std::string validator;
  std::optional<std::string> error;    // why the request, or part of it, failed
  std::optional<std::string> refusal;  // why asking again cannot help
  bool paused = false;                 // the player's pause ended it; what arrived is in `parts`
};

bool pause_requested(const RangeFetch& fetch) {
  return fetch.control != nullptr && fetch.control->paused();
}

std::uint64_t speed_limit(const RangeFetch& fetch) {
  return fetch.control != nullptr ? fetch.control->speed_limit() : 0;
}

// One request for `spans`; whatever arrived is written before a failure is reported, provided
// the ledger admitted its part.
class RangeRequest {
 public:
  RangeRequest(const RangeFetch& fetch, int fd, const std::string& validator,
               std::span<const ByteSpan> spans)
      : fetch_(fetch), fd_(fd), validator_(validator), ledger_(spans, fetch.file_size) {}

  Answer run(const HttpClient& client, std::span<const ByteSpan> spans) {
    std::vector<HttpHeader> headers = {{"Range", range_header(spans)}};
    if (!validator_.empty()) headers.push_back({"If-Range", validator_});
    ResponseHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) { return on_head(head); };
    handlers.on_piece = [&](ByteView piece) { return on_piece(piece); };
    const auto head = client.get(fetch_.url, headers, handlers, speed_limit(fetch_));
    if (!head && paused_) {
      answer_.paused = true;
    } else if (!head && refused_) {
      answer_.refusal = head.error().message;
    } else if (!head && !answer_.whole_body) {
      answer_.error = head.error().message;
    } else if (head && multipart_) {
      if (auto closed = multipart_->finish(); !closed) answer_.error = closed.error();
    } else if (head && single_ && at_ != single_->last + 1) {
      answer_.error = "the body ended before its Content-Range did";
    }
    answer_.parts = merged(std::move(answer_.parts));
    return std::move(answer_);
  }

 private:
  Result<BodyChoice> on_head(const ResponseHead& head) {
    if (auto going_on = not_paused(); !going_on) return fail(std::move(going_on.error()));
    answer_.validator = range_validator(head);
    if (head.status == 200) {
      answer_.whole_body = true;
      return BodyChoice::Skip;
    }
    if (head.status != 206) return fail("HTTP " + status_text(head.status));
    if (auto boundary = byteranges_boundary(head.content_type)) {
      multipart_.emplace(
          std::move(*boundary),
          [this](std::uint64_t offset, ByteView bytes) { return take(offset, bytes); },
          [this](const ContentRange& part) { return admit(part); });
      return BodyChoice::Read;
    }
    if (!head.content_range) return fail("a 206 answer without a Content-Range");
    if (auto admitted = admit(*head.content_range); !admitted) return fail(admitted.error());
    single_ = head.content_range;
    at_ = single_->first;
    return BodyChoice::Read;
  }

  Status on_piece(ByteView piece) {
    if (auto going_on = not_paused(); !going_on) return going_on;
    if (multipart_) return multipart_->feed(piece);
    // Without a multipart body, on_head took the single range before any piece.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    if (at_ + piece.size() > single_->last + 1) return fail("the body runs past its Content-Range");
    auto taken = take(at_, piece);
    at_ += piece.size();
    return taken;
  }

  // Every part passes here before its bytes are taken; a refused one ends the attempt.
  Status admit(const ContentRange& part) {
    if (auto admitted = ledger_.admit(part); !admitted) return refuse(std::move(admitted.error()));
    return {};
  }

  // Only within a part the ledger admitted, which lies inside the file.
  Status take(std::uint64_t offset, ByteView bytes) {
    if (auto written = write_at(fd_, bytes, offset); !written) {
      return fail("write error: " + written.error());
    }
    if (!answer_.parts.empty() && answer_.parts.back().end() == offset) {
      answer_.parts.back().length += bytes.size();
    } else {
      answer_.parts.push_back({offset, bytes.size()});
    }
    if (fetch_.on_bytes) fetch_.on_bytes(bytes.size());
    return {};
  }

  // A pause ends the request here, before the piece: the connection closes, what was written
  // stays.
  Status not_paused() {
    paused_ = pause_requested(fetch_);
    if (paused_) return fail(std::string(TRANSFER_PAUSED));
    return {};
  }

  tl::unexpected<std::string> refuse(std::string reason) {
    refused_ = true;
    return fail(std::move(reason));
  }

  const RangeFetch& fetch_;
  int fd_;
  const std::string& validator_;
  RangeLedger ledger_;
  Answer answer_;
  std::optional<MultipartRanges> multipart_;
  std::optional<ContentRange> single_;
  std::uint64_t at_ = 0;
  bool refused_ = false;
  bool paused_ = false;
};

}  // namespace

Result<std::string> fetch_ranges(const HttpClient& client, const RangeFetch& fetch,
                                 std::span<const ByteSpan> spans) {
  RangesLeft left{{spans.begin(), spans.end()}};
  return fetch_ranges(client, fetch, left);
}

Result<std::string> fetch_ranges(const HttpClient& client, const RangeFetch& fetch,
                                 RangesLeft& left) {
  const std::vector<ByteSpan> spans = left.spans;
  const UniqueFd fd(::open(fetch.path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd)
    return fail(fmt::format("cannot open {}: {}", fetch.path.string(),
                            std::generic_category().message(errno)));
  std::string validator = left.validator.empty() ? fetch.validator : left.validator;
  std::size_t per_request = left.one_span_per_request ? 1 : MAX_SPANS_PER_REQUEST;
  std::size_t next = 0;
  // What is missing at a pause: the rest of the spans in hand, and every span after them.
  const auto paused = [&](std::vector<ByteSpan> missing) -> Result<std::string> {
    missing.insert(missing.end(), spans.begin() + static_cast<std::ptrdiff_t>(next), spans.end());
    left = {std::move(missing), validator, per_request == 1};
    return fail(std::string(TRANSFER_PAUSED));
  };
  while (next < spans.size()) {
    const std::size_t count = std::min(per_request, spans.size() - next);
    std::vector<ByteSpan> wanted(spans.begin() + static_cast<std::ptrdiff_t>(next),
                                 spans.begin() + static_cast<std::ptrdiff_t>(next + count));
    std::string last_error;
    bool fewer_per_request = false;
    for (int attempt = 0; attempt < RANGE_ATTEMPTS && !wanted.empty(); ++attempt) {
      // A pause between requests holds the next one before it is sent.
      if (pause_requested(fetch)) {
        next += count;
        return paused(std::move(wanted));
      }
      RangeRequest request(fetch, fd.get(), validator, wanted);
      Answer answer = request.run(client, wanted);
      // Later requests ask for the version the first answer came from.
      if (validator.empty()) validator = answer.validator;
      if (answer.paused) {
        next += count;
        return paused(uncovered(wanted, answer.parts));
      }
      if (answer.refusal) return fail(std::move(*answer.refusal));
      if (answer.whole_body) {
        if (wanted.size() == 1) {
          return fail("the server answered a range with the whole file");
        }
        // Some hosts serve one range but not several: ask one at a time.
        per_request = 1;
        fewer_per_request = true;
        break;
      }
      wanted = uncovered(wanted, answer.parts);
      if (answer.error) {
        last_error = *answer.error;
      } else if (!wanted.empty()) {
        last_error = "the answer left out part of what was asked for";
      }
    }
    if (fewer_per_request) continue;
    if (!wanted.empty()) return fail(last_error);
    next += count;
  }
  left = {{}, validator, per_request == 1};
  return validator;
}

}  // namespace launcher::downloader
