#include "downloader/http/header_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher::downloader {
namespace {

TEST(HeaderFields, ContentRangeIsReadOnlyWhenItNamesBytesThatFit) {
  struct Case {
    std::string value;
    std::optional<ContentRange> range;
  };
  const std::vector<Case> cases = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {" Bytes 5-5/*  ", ContentRange{5, 5, std::nullopt}},
      {"bytes 10-19/20", ContentRange{10, 19, 20}},
      {"bytes 10-20/20", std::nullopt},  // past the end
      {"bytes 9-8/20", std::nullopt},    // backwards
      {"bytes */20", std::nullopt},      // the form of a 416
      {"bytes 1-2", std::nullopt},
      {"items 1-2/3", std::nullopt},
      {"bytes -1-2/3", std::nullopt},
      {"bytes 1-2/18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = parse_content_range(c.value);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (!range) continue;
    EXPECT_EQ(range->first, c.range->first);
    EXPECT_EQ(range->last, c.range->last);
    EXPECT_EQ(range->total, c.range->total);
  }
}

}  // namespace
}  // namespace launcher::downloader
