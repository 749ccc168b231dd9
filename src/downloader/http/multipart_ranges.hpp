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
// comes from there too, so part content is never searched for the boundary. Memory and the
// bytes read outside parts stay small: only delimiter and header lines are held, and a line, or
// all that stands between two parts (or before the first, or after the last), longer than a few
// KiB is an error, so no endless header or epilogue is read.
class MultipartRanges {
 public:
  // Receives part content: its offset in the whole file and the bytes. An error ends the body.
  using Sink = std::function<Status(std::uint64_t offset, ByteView bytes)>;
  // Sees each part's range once its headers are read, before any of its content. An error ends
  // the body.
  using PartCheck = std::function<Status(const ContentRange& part)>;

  MultipartRanges(std::string boundary, Sink sink, PartCheck check = {});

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
  PartCheck check_;
  State state_ = State::Delimiter;
  std::size_t section_ = 0;  // bytes read since the last part's content (or the body's start)
  bool first_ = true;
  std::string held_;  // bytes of the current delimiter or header section
  std::optional<ContentRange> part_;
  std::uint64_t offset_ = 0;     // where the next content byte goes
  std::uint64_t remaining_ = 0;  // content bytes of the current part still to come
  std::optional<std::uint64_t> total_;
};

}  // namespace launcher::downloader
