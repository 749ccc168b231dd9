#include "publish/s3_location.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace launcher::publish {
namespace {

constexpr std::string_view SCHEME = "s3://";
constexpr const char* DEFAULT_REGION = "us-east-1";

// The first name with a non-empty value wins. A variable set to "" counts as unset, so an empty
// AWS_REGION still lets AWS_DEFAULT_REGION speak.
std::string from_env(EnvLookup env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = env(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// "host[:port]" of an "http(s)://host[:port]" endpoint.
std::string_view host_of(std::string_view endpoint) {
  // Needs an endpoint that holds "://"; parse_s3_location tests the scheme before it calls this.
  endpoint.remove_prefix(endpoint.find("://") + 3);
  return endpoint;
}

bool needs_path_style(std::string_view host_port) {
  std::string_view host = host_port;
  // Tested before the cut at ":", which would fall inside an IPv6 address.
  if (host.starts_with('[')) return true;  // an IPv6 address
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.';
  });
}

// Bucket names as S3 allows them for new buckets: 3 to 63 of a-z, 0-9, "." and "-".
bool valid_bucket(std::string_view bucket) {
  // These characters need no encoding in a host name or a path, so bucket_url can insert the
  // bucket as it is.
  return bucket.size() >= 3 && bucket.size() <= 63 &&
         std::all_of(bucket.begin(), bucket.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
         });
}

}  // namespace

std::string s3_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keep_slash && c == '/')) {
      out += c;
    } else {
      // The unsigned byte matters: a negative char would not print as two digits. A space becomes
      // "%20".
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string S3Location::bucket_url() const {
  if (path_style) return fmt::format("{}/{}", endpoint, bucket);
  const std::size_t host = endpoint.find("://") + 3;
  return fmt::format("{}{}.{}", endpoint.substr(0, host), bucket, endpoint.substr(host));
}

std::string S3Location::object_url(std::string_view key) const {
  return fmt::format("{}/{}", bucket_url(), s3_encode(prefix + std::string(key), true));
}

std::string S3Location::shown(std::string_view key) const {
  return fmt::format("s3://{}/{}{}", bucket, prefix, key);
}

Result<S3Location> parse_s3_location(std::string_view address, const S3Settings& settings,
                                     EnvLookup env) {
  if (!address.starts_with(SCHEME)) {
    return fail(fmt::format("{}: not an s3://bucket/prefix address", address));
  }
  std::string_view rest = address.substr(SCHEME.size());
  const std::size_t slash = rest.find('/');
  S3Location location;
  location.bucket = std::string(rest.substr(0, slash));
  if (!valid_bucket(location.bucket)) {
    return fail(fmt::format("{}: {} is not a bucket name", address, location.bucket));
  }
  if (slash != std::string_view::npos) {
    // Slashes at the end are dropped and one is put back: "a/b//" becomes "a/b/", and "/" leaves
    // the prefix empty.
    std::string prefix(rest.substr(slash + 1));
    while (prefix.ends_with('/')) prefix.pop_back();
    if (prefix.find("//") != std::string::npos) {
      return fail(fmt::format("{}: the prefix has an empty folder name", address));
    }
    if (!prefix.empty()) location.prefix = prefix + "/";
  }

  // The region is settled before the endpoint because the default endpoint contains it.
  location.region = !settings.region.empty() ? settings.region
                                             : from_env(env, {"AWS_REGION", "AWS_DEFAULT_REGION"});
  if (location.region.empty()) location.region = DEFAULT_REGION;
  std::string endpoint = !settings.endpoint.empty()
                             ? settings.endpoint
                             : from_env(env, {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"});
  if (endpoint.empty()) endpoint = fmt::format("https://s3.{}.amazonaws.com", location.region);
  while (endpoint.ends_with('/')) endpoint.pop_back();
  if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) {
    return fail(fmt::format("{}: the endpoint must be an http:// or https:// address", endpoint));
  }
  if (host_of(endpoint).empty() || host_of(endpoint).find('/') != std::string_view::npos) {
    return fail(
        fmt::format("{}: the endpoint must be a scheme and a host, with no path", endpoint));
  }
  location.endpoint = endpoint;
  const std::string forced = from_env(env, {"AWS_S3_FORCE_PATH_STYLE"});
  // A dotted bucket would add several labels to the host name, and a wildcard TLS certificate
  // covers just one.
  location.path_style = settings.path_style || forced == "true" || forced == "1" ||
                        needs_path_style(host_of(endpoint)) ||
                        location.bucket.find('.') != std::string::npos;
  return location;
}

}  // namespace launcher::publish
