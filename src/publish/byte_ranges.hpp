#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::publish {

// One satisfiable range of a file: bytes [first, last], both inside the file.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  std::uint64_t length() const { return last - first + 1; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What a "Range" header asks of a file of `size` bytes, as a static host reads it: the whole
// file when the header is absent, of another unit or malformed (the header is then ignored);
// the satisfiable ranges, clamped to the file and in the order asked; or nothing satisfiable,
// which is answered 416.
struct RangeRequest {
  enum class Kind { Whole, Ranges, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::vector<ByteRange> ranges;
};

RangeRequest parse_range_header(std::string_view header, std::uint64_t size);

// "bytes 0-99/1234", or "bytes */1234" for a 416 answer.
std::string content_range(const ByteRange& range, std::uint64_t size);
std::string unsatisfied_content_range(std::uint64_t size);

// Whether an "If-Range" value still names the file: a strong entity tag equal to `etag`, or an
// HTTP date equal to `last_modified`. A weak tag never matches.
bool if_range_matches(std::string_view if_range, std::string_view etag,
                      std::string_view last_modified);

}  // namespace launcher::publish
