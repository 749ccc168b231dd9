#include "shell/origin.hpp"

#include <gtest/gtest.h>

#include "shell/page_console.hpp"

namespace launcher::shell {
namespace {

// Allow-list patterns cannot name a port: a host is allowed on all of its ports.
TEST(CrossOriginPattern, TheHostOfAWebAddressAndNothingElse) {
  struct Case {
    const char* url;
    std::optional<std::string> pattern;
  };
  for (const auto& c : std::vector<Case>{
           {"https://api.velmora.example", "https://api.velmora.example/*"},
           {"https://api.velmora.example/v2/launcher/", "https://api.velmora.example/*"},
           {"http://127.0.0.1:47816", "http://127.0.0.1/*"},
           {"https://user:secret@api.velmora.example:8443/x?y#z", "https://api.velmora.example/*"},
           {"http://[::1]:8080/", "http://[::1]/*"},
           {"HTTPS://API.velmora.example", "https://API.velmora.example/*"},
           // A wildcard would reach other hosts, however it is written.
           {"https://*.velmora.example/", std::nullopt},
           {"https://%2A.velmora.example/", std::nullopt},
           {"https://api.velmora.example%2F*/", std::nullopt},
           {"ftp://api.velmora.example/", std::nullopt},
           {"file:///etc/passwd", std::nullopt},
           {"velmora://localhost/", std::nullopt},
           {"api.velmora.example", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(cross_origin_pattern(c.url), c.pattern) << c.url;
  }
}

TEST(ConsoleLine, OneLineAfterThePrefix) {
  EXPECT_EQ(console_line("Error fetching news: TypeError: Load failed"),
            "page: Error fetching news: TypeError: Load failed");
  EXPECT_EQ(console_line("two\nlines\r\tand \x1b[31mcolour\x7f"),
            "page: two\\nlines\\x0d\\x09and \\x1b[31mcolour\\x7f");
  EXPECT_EQ(console_line("ünïcode · ok"), "page: ünïcode · ok");
}

}  // namespace
}  // namespace launcher::shell
