#include "downloader/http/multipart_ranges.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "downloader/http/range_ledger.hpp"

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
  struct Case {
    std::string body;
    const char* error;
  };
  const std::vector<Case> cases = {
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
      {[] {
         std::string preamble;
         while (preamble.size() < 20'000) preamble += "a line of preamble\r\n";
         return preamble;
       }(),
       "a multipart section is too long"},
      {"\r\n--B\r\nContent-Range: bytes 0-0/9\r\n" +
           [] {
             std::string endless;
             while (endless.size() < 20'000) endless += "X-Filler: more\r\n";
             return endless;
           }(),
       "a multipart section is too long"},
      {part("bytes 0-0/9", "a") + "\r\n--B--\r\n" + std::string(20'000, 'e'),
       "a multipart section is too long"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(error);
    const auto got = parse(body, 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
}

TEST(RangeLedger, OnlyPartsInsideAnAskedSpanAreAdmittedAndEachByteOnce) {
  const std::vector<ByteSpan> asked = {{10, 20}, {100, 50}};  // bytes 10-29 and 100-149
  struct Case {
    std::string name;
    std::vector<ContentRange> parts;
    std::string refusal;  // of the last part; empty: all admitted
  };
  const std::vector<Case> cases = {
      {"each span whole", {{10, 29, 1000}, {100, 149, 1000}}, ""},
      {"pieces of a span", {{100, 109, 1000}, {140, 149, 1000}}, ""},
      {"outside every span",
       {{30, 39, 1000}},
       "the answer holds bytes 30-39, which were not asked for"},
      {"across the end of a span",
       {{25, 35, 1000}},
       "the answer holds bytes 25-35, which were not asked for"},
      {"over two spans",
       {{10, 149, 1000}},
       "the answer holds bytes 10-149, which were not asked for"},
      {"before the first", {{0, 9, 1000}}, "the answer holds bytes 0-9, which were not asked for"},
      {"overlapping",
       {{100, 120, 1000}, {120, 149, 1000}},
       "the answer holds bytes 120-149 more than once"},
      {"repeated", {{10, 29, 1000}, {10, 29, 1000}}, "the answer holds bytes 10-29 more than once"},
      {"more parts than spans",
       {{10, 14, 1000}, {15, 19, 1000}, {20, 29, 1000}},
       "the answer holds more parts than the 2 asked for"},
      {"another file length",
       {{10, 29, 999}},
       "the server names another file length than 1000 bytes"},
      {"no file length",
       {{10, 29, std::nullopt}},
       "the server names another file length than 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RangeLedger ledger(asked, 1000);
    Status last;
    for (const ContentRange& part : c.parts) last = ledger.admit(part);
    if (c.refusal.empty()) {
      EXPECT_TRUE(last) << last.error();
    } else {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error(), c.refusal);
    }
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
