#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "publish/s3_location.hpp"

namespace launcher::publish {

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty unless the keys are temporary ones
};

// The keys from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN), or else
// from the profile AWS_PROFILE (default "default") of the shared credentials file
// (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials). Errors never quote a secret.
[[nodiscard]] Result<S3Credentials> load_s3_credentials(EnvLookup env);

// The profile `profile` of a shared credentials file's text (INI: "[name]", "key = value",
// "#" and ";" comments).
[[nodiscard]] Result<S3Credentials> parse_credentials_file(std::string_view text,
                                                           std::string_view profile,
                                                           const std::filesystem::path& shown);

}  // namespace launcher::publish
