/*
 * Checks each part of a range answer against the spans asked for and the parts already admitted,
 * recording it only once every check has passed.
 */
#include "downloader/http/range_ledger.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher::downloader {
namespace {

bool starts_before(const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; }

}  // namespace

RangeLedger::RangeLedger(std::span<const ByteSpan> asked, std::uint64_t file_size)
    : asked_(asked.begin(), asked.end()), file_size_(file_size) {}

Status RangeLedger::admit(const ContentRange& part) {
  // An absent total compares unequal, so a part with "*" for its length is refused too.
  if (part.total != file_size_) {
    return fail(fmt::format("the server names another file length than {} bytes", file_size_));
  }
  if (admitted_.size() == asked_.size()) {
    return fail(fmt::format("the answer holds more parts than the {} asked for", asked_.size()));
  }
  // A content range's total is above its last byte, so the length cannot overflow.
  const ByteSpan span{part.first, part.last - part.first + 1};
  // Only the last span starting at or before the part can hold it: with 0-99 and 200-299 asked,
  // 210-219 fits, but 90-109 runs past 99.
  const auto within = std::upper_bound(asked_.begin(), asked_.end(), span, starts_before);
  if (within == asked_.begin() || std::prev(within)->end() < span.end()) {
    return fail(fmt::format("the answer holds bytes {}-{}, which were not asked for", part.first,
                            part.last));
  }
  const auto next = std::upper_bound(admitted_.begin(), admitted_.end(), span, starts_before);
  // Parts may arrive in any order, so both neighbours are compared; touching parts such as 0-9 and
  // 10-19 do not overlap.
  const bool overlaps = (next != admitted_.end() && next->offset < span.end()) ||
                        (next != admitted_.begin() && std::prev(next)->end() > span.offset);
  if (overlaps) {
    return fail(fmt::format("the answer holds bytes {}-{} more than once", part.first, part.last));
  }
  admitted_.insert(next, span);
  return {};
}

}  // namespace launcher::downloader
