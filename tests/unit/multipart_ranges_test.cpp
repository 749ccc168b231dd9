#include "downloader/http/multipart_ranges.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace launcher::downloader {
namespace {

std::string part(std::string_view range, std::string_view content) {
  return "\r\n--B\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
         std::string(range) + "\r\n\r\n" + std::string(content);
}

// Feeds `body` in pieces of `piece` bytes; returns the bytes by offset, or the first error.
Result<std::map<std::uint64_t, std::string>> parse(const std::string& body, std::size_t piece,
                                                   std::optional<std::uint64_t>* total = nullptr) {
  std::map<std::uint64_t, std::string> got;  // pieces that follow on are joined
  MultipartRanges parser("B", [&](std::uint64_t offset, ByteView bytes) -> Status {
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!got.empty() && got.rbegin()->first + got.rbegin()->second.size() == offset) {
      got.rbegin()->second += text;
    } else {
      got[offset] = text;
    }
    return {};
  });
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string_view slice = std::string_view(body).substr(at, piece);
    if (auto fed = parser.feed(std::as_bytes(std::span(slice))); !fed) return fail(fed.error());
  }
  if (auto done = parser.finish(); !done) return fail(done.error());
  if (total != nullptr) *total = parser.total();
  return got;
}

TEST(MultipartRanges, PartsArriveAtTheirOffsetsHoweverTheBodyIsCut) {
  // The content holds what looks like a delimiter: only the Content-Range length counts.
  const std::string body = part("bytes 0-4/100", "hello") +
                           part("bytes 50-61/100", "\r\n--B\r\n--B--") + "\r\n--B--\r\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, body.size()}) {
    SCOPED_TRACE(piece);
    std::optional<std::uint64_t> total;
    const auto got = parse(body, piece, &total);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (std::map<std::uint64_t, std::string>{{0, "hello"}, {50, "\r\n--B\r\n--B--"}}));
    EXPECT_EQ(total, 100U);
  }
}

TEST(MultipartRanges, APreambleAndAnEpilogueAreIgnored) {
  const auto got =
      parse("preamble text\r\n" + part("bytes 3-5/9", "abc").substr(2) + "\r\n--B--\r\nafter", 4);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::map<std::uint64_t, std::string>{{3, "abc"}}));
}

TEST(MultipartRanges, BodiesThatAreNotWholeFail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {part("bytes 0-4/10", "hel"), "the multipart body ended inside a part"},
      {part("bytes 0-4/10", "hello"), "the multipart body ended without its closing delimiter"},
      {part("bytes 0-4/10", "hello!") + "\r\n--B--\r\n", "a part ran on past its Content-Range"},
      {"\r\n--B\r\n\r\nhello\r\n--B--\r\n", "a part has no Content-Range"},
      {part("bytes 4-0/10", "") + "\r\n--B--\r\n",
       "a part has an unreadable Content-Range: bytes 4-0/10"},
      {part("bytes 0-0/10", "a") + part("bytes 1-1/11", "b") + "\r\n--B--\r\n",
       "the parts name different file lengths"},
      {"\r\n--B--\r\n", "the multipart body holds no part"},
      {std::string(9000, 'x'), "a multipart line is too long"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(error);
    const auto got = parse(body, 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
}

TEST(MultipartRanges, TheBoundaryComesFromTheContentType) {
  EXPECT_EQ(byteranges_boundary("multipart/byteranges; boundary=abc"), "abc");
  EXPECT_EQ(byteranges_boundary("Multipart/ByteRanges;charset=x; boundary=\"a b\""), "a b");
  EXPECT_EQ(byteranges_boundary("multipart/byteranges"), std::nullopt);
  EXPECT_EQ(byteranges_boundary("application/octet-stream; boundary=abc"), std::nullopt);
}

}  // namespace
}  // namespace launcher::downloader
