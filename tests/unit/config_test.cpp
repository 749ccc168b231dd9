/*
 * Checks how a config value is picked for the running platform, what the built-in document
 * contains, and how fatal config errors end the process. The table of cases feeds small documents
 * to resolve_platform_value, which takes the document as an argument and needs no setup. The death
 * tests cover the shared config, which must be set exactly once before it is read. The expected
 * values assume a Linux build.
 */
#include "commands/config/config.hpp"

#include <gtest/gtest.h>

namespace launcher::commands::config {
namespace {

struct ResolveCase {
  const char* name;
  const char* document;
  const char* key;
  // nullptr and the text "null" differ: the first means that no value is found, the second a value
  // that is JSON null.
  const char* expected;  // JSON text, or nullptr for none
};

class ResolvePlatformValue : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePlatformValue, FollowsThePerPlatformRule) {
  const auto& c = GetParam();
  const auto value = resolve_platform_value(nlohmann::json::parse(c.document), c.key);
  if (c.expected == nullptr) {
    EXPECT_FALSE(value.has_value()) << value->dump();
  } else {
    ASSERT_TRUE(value.has_value());
    // Both sides are parsed and dumped again, so spacing and key order in the expected text do not
    // matter.
    EXPECT_EQ(value->dump(), nlohmann::json::parse(c.expected).dump());
  }
}

// One platform key is enough to make an object a per-platform map, from which only the linux entry
// counts. So {"macos":"m","other":1} gives no value, while {"b":1,"a":2} has no platform key and
// is returned whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePlatformValue,
    ::testing::Values(
        ResolveCase{"linux_entry_of_map",
                    R"({"S3_CDN_URL":{"windows":"w","linux":"l","macos":"m"}})", "S3_CDN_URL",
                    R"("l")"},
        ResolveCase{"windows_only_map_is_none", R"({"K":{"windows":"w"}})", "K", nullptr},
        ResolveCase{"macos_key_alone_makes_a_map", R"({"K":{"macos":"m","other":1}})", "K",
                    nullptr},
        ResolveCase{"object_without_platform_keys_whole", R"({"K":{"b":1,"a":2}})", "K",
                    R"({"a":2,"b":1})"},
        ResolveCase{"empty_object_whole", R"({"K":{}})", "K", "{}"},
        ResolveCase{"null_is_a_value", R"({"K":null})", "K", "null"},
        ResolveCase{"array_copied", R"({"K":[1,"x"]})", "K", R"([1,"x"])"},
        ResolveCase{"number_copied", R"({"K":4.5})", "K", "4.5"},
        ResolveCase{"missing_key", R"({"K":1})", "L", nullptr},
        ResolveCase{"key_differing_in_case", R"({"CLIENTS":1})", "clients", nullptr},
        ResolveCase{"platform_entry_may_be_null", R"({"K":{"linux":null}})", "K", "null"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EmbeddedConfig, CarriesTheClientTableAndThreePlatformAddresses) {
  const auto document = nlohmann::json::parse(embedded_config_document());
  EXPECT_EQ(resolve_platform_value(document, "CLIENTS")->dump(), R"({"OpenGL":"velm"})");
  const auto& cdn = document.at("S3_CDN_URL");
  for (const char* platform : {"windows", "linux", "macos"}) {
    // at() and get() throw on a missing entry or one that is not a string, so each platform must
    // have its own address.
    const auto url = cdn.at(platform).get<std::string>();
    EXPECT_TRUE(url.ends_with(std::string("/client/") + platform + "/latest")) << url;
    EXPECT_TRUE(url.starts_with("https://")) << url;
  }
  for (const char* key :
       {"WEBSITE_URL", "WIKI_URL", "REGISTER_URL", "DISCORD_INVITE", "API_URL", "HDMAP_CDN_URL"}) {
    const auto url = document.at(key).get<std::string>();
    EXPECT_TRUE(url.starts_with("https://") && !url.ends_with("/")) << key << ": " << url;
  }
}

using ConfigDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest first, and each statement in a child
// process. The two successful init calls here therefore leave the parent's config unset, which the
// last check depends on.
TEST_F(ConfigDeathTest, FatalPathsExitWith101) {
  // The document breaks off after the colon, so parsing it fails.
  EXPECT_EXIT(init_config_from("{\"a\":"), ::testing::ExitedWithCode(101),
              "^Invalid launcher-config.json");
  EXPECT_EXIT(
      {
        init_config_from("{}");
        init_config_from("{}");
      },
      ::testing::ExitedWithCode(101), "Config already initialized");
  EXPECT_EXIT(get_platform_value("CLIENTS"), ::testing::ExitedWithCode(101),
              "Config not initialized");
}

}  // namespace
}  // namespace launcher::commands::config
