#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::publish {

// Where a publication goes: a bucket and a key prefix on an S3-compatible service.
struct S3Location {
  std::string endpoint;  // "https://host[:port]", no path
  std::string region;
  std::string bucket;
  std::string prefix;  // "" or ending in "/"
  bool path_style = false;

  // The address of the bucket (path style: endpoint/bucket; else bucket.host) with no "/"
  // at the end.
  std::string bucket_url() const;
  // The address of the object `key` (relative to the prefix), the key percent-encoded as the
  // signature's canonical path wants it.
  std::string object_url(std::string_view key) const;
  // "s3://bucket/prefix/key", for what is shown to the operator.
  std::string shown(std::string_view key) const;
};

// The settings given on the command line; empty ones are taken from the environment.
struct S3Settings {
  std::string endpoint;
  std::string region;
  bool path_style = false;
};

// getenv, or a stand-in for it.
using EnvLookup = char* (*)(const char*);

// Reads "s3://bucket[/prefix]" and completes it from `settings`, then from AWS_ENDPOINT_URL_S3,
// AWS_ENDPOINT_URL, AWS_REGION, AWS_DEFAULT_REGION and AWS_S3_FORCE_PATH_STYLE. Without an
// endpoint the address is Amazon's own for the region. A loopback or numeric host is always
// reached path style: it has no names below it.
[[nodiscard]] Result<S3Location> parse_s3_location(std::string_view address,
                                                   const S3Settings& settings, EnvLookup env);

// RFC 3986 percent-encoding of everything but the unreserved characters (and "/" when
// `keep_slash`), upper-case hexadecimal: the form SigV4 signs.
std::string s3_encode(std::string_view text, bool keep_slash);

}  // namespace launcher::publish
