// Where an upload goes and with which keys: the address, the options and the usual AWS_*
// variables, and the shared credentials file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "publish/multipart_upload.hpp"
#include "publish/s3_credentials.hpp"
#include "publish/s3_location.hpp"
#include "publish/upload_plan.hpp"

namespace launcher::publish {
namespace {

// The environment of one case: getenv reads it through a plain function pointer.
std::map<std::string, std::string> g_env;
// Returns a pointer into g_env's own strings, valid until that map is next changed, and null for a
// name it lacks, as getenv does.
char* fake_getenv(const char* name) {
  const auto found = g_env.find(name);
  return found == g_env.end() ? nullptr : found->second.data();
}

TEST(S3Location, AddressOptionsAndEnvironment) {
  struct Case {
    const char* address;
    S3Settings settings;
    std::map<std::string, std::string> env;
    std::string url;  // of the object "a b/c.zip"; or the error
  };
  const Case cases[] = {
      {"s3://bucket/game/client",
       {},
       {},
       "https://bucket.s3.us-east-1.amazonaws.com/game/client/a%20b/c.zip"},
      {"s3://bucket/",
       {},
       {{"AWS_REGION", "eu-west-3"}},
       "https://bucket.s3.eu-west-3.amazonaws.com/a%20b/c.zip"},
      {"s3://bucket",
       {"https://ACCOUNT.r2.example/", "auto", false},
       {},
       "https://bucket.ACCOUNT.r2.example/a%20b/c.zip"},
      {"s3://bucket/p",
       {"", "", true},
       {{"AWS_ENDPOINT_URL_S3", "https://s3.example"}},
       "https://s3.example/bucket/p/a%20b/c.zip"},
      {"s3://bucket/p",
       {},
       {{"AWS_ENDPOINT_URL", "https://s3.example"}, {"AWS_S3_FORCE_PATH_STYLE", "true"}},
       "https://s3.example/bucket/p/a%20b/c.zip"},
      {"s3://bucket/p//",
       {"http://127.0.0.1:9000", "", false},
       {},
       "http://127.0.0.1:9000/bucket/p/a%20b/c.zip"},
      {"s3://bucket/p",
       {"http://localhost:9000", "", false},
       {},
       "http://localhost:9000/bucket/p/a%20b/c.zip"},
      {"s3://my.bucket/p",
       {"https://s3.example", "", false},
       {},
       "https://s3.example/my.bucket/p/a%20b/c.zip"},
      {"https://bucket/p", {}, {}, "https://bucket/p: not an s3://bucket/prefix address"},
      {"s3://Bucket_1/p", {}, {}, "s3://Bucket_1/p: Bucket_1 is not a bucket name"},
      {"s3://bucket/a//b", {}, {}, "s3://bucket/a//b: the prefix has an empty folder name"},
      {"s3://bucket",
       {"s3.example", "", false},
       {},
       "s3.example: the endpoint must be an http:// or https:// address"},
      {"s3://bucket",
       {"https://s3.example/base", "", false},
       {},
       "https://s3.example/base: the endpoint must be a scheme and a host, with no path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Must come before parse_s3_location, which reads the variables through fake_getenv; assigning
    // the whole map also drops those of the previous row.
    g_env = c.env;
    const auto location = parse_s3_location(c.address, c.settings, fake_getenv);
    EXPECT_EQ(location ? location->object_url("a b/c.zip") : location.error(), c.url);
  }
}

TEST(S3Location, KeysAreEncodedAsTheSignatureWantsThem) {
  // The flag decides whether a slash stays or becomes %2F. Other reserved characters are encoded
  // byte by byte: é is two bytes in UTF-8, hence %C3%A9.
  EXPECT_EQ(s3_encode("a-z_0.9~/é+=&?", true), "a-z_0.9~/%C3%A9%2B%3D%26%3F");
  EXPECT_EQ(s3_encode("p/q", false), "p%2Fq");
}

TEST(S3Credentials, SharedFileProfiles) {
  // The ops profile has carriage returns, blanks inside its brackets and a semicolon comment, none
  // of which may reach the values. Its secret ends in an equals sign, so only the first one on a
  // line separates name from value.
  const std::string file =
      "# keys\n[default]\naws_access_key_id = AKIADEFAULT\naws_secret_access_key=s3cr3t\n"
      "\n[ ops ]\r\n; the operator's\r\naws_access_key_id=AKIAOPS\r\n"
      "aws_secret_access_key = other/secret=\r\naws_session_token = tok\r\n[half]\n"
      "aws_access_key_id = AKIAHALF\n";
  const auto main = parse_credentials_file(file, "default", "creds");
  ASSERT_TRUE(main) << main.error();
  EXPECT_EQ(main->access_key_id, "AKIADEFAULT");
  EXPECT_EQ(main->secret_access_key, "s3cr3t");
  EXPECT_EQ(main->session_token, "");
  const auto ops = parse_credentials_file(file, "ops", "creds");
  ASSERT_TRUE(ops) << ops.error();
  EXPECT_EQ(ops->secret_access_key, "other/secret=");
  EXPECT_EQ(ops->session_token, "tok");
  EXPECT_EQ(parse_credentials_file(file, "half", "creds").error(),
            "the profile [half] of creds lacks aws_access_key_id or aws_secret_access_key");
  EXPECT_EQ(parse_credentials_file(file, "none", "creds").error(), "creds has no profile [none]");
}

TEST(UploadParts, SizeGrowsToStayWithinTheServicesLimit) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  EXPECT_EQ(part_size_for(100 * MIB, 16 * MIB), 16 * MIB);
  EXPECT_EQ(part_size_for(100 * MIB, 1 * MIB), 5 * MIB);
  // At 16 MiB this upload would need 12,500 parts, above S3's limit of 10,000; 20 MiB gives
  // exactly 10,000. The line before shows the lower bound, where 1 MiB is raised to 5 MiB.
  EXPECT_EQ(part_size_for(200'000 * MIB, 16 * MIB), 20 * MIB);
}

TEST(UploadPlan, WhatPruneMayDelete) {
  // A client archive may go when it sits at the top level, has some text between client- and .zip,
  // and is not the archive this plan publishes.
  UploadPlan client{PublicationKind::Client, "manifest.json", "client-7.zip", {}};
  EXPECT_TRUE(replaced_content(client, "client-6.zip", ""));
  EXPECT_FALSE(replaced_content(client, "client-7.zip", ""));
  EXPECT_FALSE(replaced_content(client, "client-.zip", ""));
  EXPECT_FALSE(replaced_content(client, "client-6.zip.bak", ""));
  EXPECT_FALSE(replaced_content(client, "news/client-6.zip", ""));
  EXPECT_FALSE(replaced_content(client, "manifest.json", ""));
  // For an HD map the last argument names the one folder that may go. The plan's own r2 stays even
  // when named, and the whole folder name must match, so r10 is not taken for r1.
  UploadPlan hdmap{PublicationKind::Hdmap, "latest.json", "r2", {}};
  EXPECT_TRUE(replaced_content(hdmap, "r1/a.atlas", "r1"));
  EXPECT_FALSE(replaced_content(hdmap, "r1/a.atlas", ""));
  EXPECT_FALSE(replaced_content(hdmap, "r2/a.atlas", "r2"));
  EXPECT_FALSE(replaced_content(hdmap, "r10/a.atlas", "r1"));
  EXPECT_FALSE(replaced_content(hdmap, "r1/deeper/a.atlas", "r1"));
}

}  // namespace
}  // namespace launcher::publish
