#include <gtest/gtest.h>

#include "commands/download/client_running.hpp"
#include "commands/download/graphics_engine.hpp"

namespace launcher::commands::download {
namespace {

TEST(GraphicsEngine, FirstParsableLineWins) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"  graphicsEngine: 2  ", 2},
      {"graphicsEngine:x\ngraphicsEngine:1\n", 1},
      {"graphicsEngine :2", 0},      // a space before the colon
      {"GraphicsEngine:2", 0},       // case-sensitive
      {"graphicsEngine:+7\r\n", 7},  // CRLF line, plus sign
      {"graphicsEngine:-2147483648", -2147483648},
      {"graphicsEngine:2147483648\ngraphicsEngine:3", 3},  // out of range, next line
      {"graphicsEngine:\ngraphicsEngine:-\ngraphicsEngine:+-1\ngraphicsEngine:1 2", 0},
      {"foo: 1\n\tgraphicsEngine:\t011\t", 11},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_graphics_engine(c.text), c.expected) << c.text;
}

TEST(ClientRunning, WatchedNamesAreLowerCasedStringValues) {
  EXPECT_EQ(watched_client_names(nlohmann::json::parse(R"({"OpenGL":"Velm","X":1,"Y":"A.EXE"})")),
            (std::vector<std::string>{"velm", "a.exe"}));
  EXPECT_TRUE(watched_client_names(std::nullopt).empty());
  EXPECT_TRUE(watched_client_names(nlohmann::json::parse(R"(["velm"])")).empty());
}

TEST(ClientRunning, ProcessNamesCompareForEqualityIgnoringCase) {
  const std::vector<std::string> watched = {"velm"};
  EXPECT_TRUE(any_process_named(watched, {"bash", "VELM"}));
  EXPECT_FALSE(any_process_named(watched, {"velm-helper", "xvelm", "vel"}));
  EXPECT_FALSE(any_process_named(watched, {"velm\xff"}));  // replaced byte, not a match
  EXPECT_FALSE(any_process_named({}, {"velm"}));
}

}  // namespace
}  // namespace launcher::commands::download
