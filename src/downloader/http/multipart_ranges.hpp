#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "downloader/http/http_types.hpp"

namespace launcher::downloader {

// The boundary of a "multipart/byteranges; boundary=…" content type (quoted or not), or none
// when the type is another.
std::optional<std::string> byteranges_boundary(std::string_view content_type);

// Splits a multipart/byteranges body into its parts as the bytes arrive. Each part's bytes are
// handed on with their offset in the whole file, as its Content-Range says; the part's length
// comes from there too, so part content is never searched for the boundary. Memory stays small:
// only delimiter and header lines are held, and a line longer than a few KiB is an error.
class MultipartRanges {
 public:
  // Receives part content: its offset in the whole file and the bytes. An error ends the body.
  using Sink = std::function<Status(std::uint64_t offset, ByteView bytes)>;

  MultipartRanges(std::string boundary, Sink sink);

  // The next piece of the body. Fails on a body that does not have the multipart form.
  [[nodiscard]] Status feed(ByteView piece);

  // At the end of the body: fails unless the closing delimiter came after a complete last part.
  [[nodiscard]] Status finish() const;

  // The whole-file length the parts named ("bytes a-b/total"); none before the first part or
  // when they named none.
  std::optional<std::uint64_t> total() const { return total_; }

 private:
  enum class State { Delimiter, Headers, Content, Closed };

  [[nodiscard]] Status take_delimiter();
  [[nodiscard]] Status take_header_lines();

  std::string delimiter_;  // "--" and the boundary
  Sink sink_;
  State state_ = State::Delimiter;
  bool first_ = true;
  std::string held_;  // bytes of the current delimiter or header section
  std::optional<std::uint64_t> part_first_;
  std::optional<std::uint64_t> part_last_;
  std::uint64_t offset_ = 0;     // where the next content byte goes
  std::uint64_t remaining_ = 0;  // content bytes of the current part still to come
  std::optional<std::uint64_t> total_;
};

}  // namespace launcher::downloader
