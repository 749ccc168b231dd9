#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "downloader/http/byte_span.hpp"
#include "downloader/http/http_types.hpp"

namespace launcher::downloader {

// The bookkeeping of one answer to a range request: the spans the request asked for, and the
// parts the answer has brought so far. Only bytes that were asked for are let through: a part
// is admitted when it lies inside one asked span, overlaps no part admitted before, names the
// file's own length, and does not make the answer hold more parts than there were spans.
class RangeLedger {
 public:
  // `asked`: ascending, not overlapping, none empty, all within `file_size`.
  RangeLedger(std::span<const ByteSpan> asked, std::uint64_t file_size);

  // Admits a part before any of its bytes is taken, or says why it may not be.
  [[nodiscard]] Status admit(const ContentRange& part);

 private:
  std::vector<ByteSpan> asked_;
  std::vector<ByteSpan> admitted_;  // ascending
  std::uint64_t file_size_;
};

}  // namespace launcher::downloader
