/*
 * Finds S3 credentials in the environment or, failing that, in one profile of an AWS credentials
 * file. The two sources are not mixed: once either key variable is set, the file is not read. The
 * environment comes in through a lookup function, and the parser works on text already in memory,
 * so both can run without the real environment or file.
 */
#include "publish/s3_credentials.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/text.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

// A variable that is unset and one that is empty look the same to the callers.
std::string env_text(EnvLookup env, const char* name) {
  const char* value = env(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

// Keys count only while inside the wanted profile; unknown keys and lines without "=" are passed
// over. If a key or the whole profile appears twice, the later value wins. `shown` serves the
// messages only.
Result<S3Credentials> parse_credentials_file(std::string_view text, std::string_view profile,
                                             const fs::path& shown) {
  S3Credentials credentials;
  bool in_profile = false;
  bool found = false;
  std::size_t start = 0;
  // The last line needs no newline: its end is the text's size, and `start` then becomes size + 1,
  // which ends the loop. For "a\nb" the starts are 0, 2 and 4.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_whitespace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      if (!line.ends_with(']')) continue;
      // Blanks inside the brackets are ignored, so "[ default ]" matches "default". Any other
      // profile's header turns reading off again.
      in_profile = trim_whitespace(line.substr(1, line.size() - 2)) == profile;
      found = found || in_profile;
      continue;
    }
    if (!in_profile) continue;
    // Splits at the first "=" only, so a value such as "ab=c" stays whole.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_whitespace(line.substr(0, equals));
    const std::string value(trim_whitespace(line.substr(equals + 1)));
    if (key == "aws_access_key_id") credentials.access_key_id = value;
    if (key == "aws_secret_access_key") credentials.secret_access_key = value;
    if (key == "aws_session_token") credentials.session_token = value;
  }
  if (!found) return fail(fmt::format("{} has no profile [{}]", shown.string(), profile));
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty()) {
    return fail(
        fmt::format("the profile [{}] of {} lacks aws_access_key_id or aws_secret_access_key",
                    profile, shown.string()));
  }
  return credentials;
}

Result<S3Credentials> load_s3_credentials(EnvLookup env) {
  S3Credentials credentials{env_text(env, "AWS_ACCESS_KEY_ID"),
                            env_text(env, "AWS_SECRET_ACCESS_KEY"),
                            env_text(env, "AWS_SESSION_TOKEN")};
  // A session token alone does not count as credentials in the environment and leaves the choice
  // to the file. One key without the other is an error, not a reason to fall back.
  if (!credentials.access_key_id.empty() || !credentials.secret_access_key.empty()) {
    if (credentials.access_key_id.empty() || credentials.secret_access_key.empty()) {
      return fail("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together");
    }
    return credentials;
  }
  fs::path file = env_text(env, "AWS_SHARED_CREDENTIALS_FILE");
  if (file.empty()) {
    const std::string home = env_text(env, "HOME");
    if (home.empty()) {
      return fail("no credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or HOME");
    }
    // The usual place, used only when AWS_SHARED_CREDENTIALS_FILE names no other; HOME is not
    // needed when it does.
    file = fs::path(home) / ".aws" / "credentials";
  }
  std::string profile = env_text(env, "AWS_PROFILE");
  if (profile.empty()) profile = "default";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return fail(fmt::format(
        "no credentials: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set and {} cannot "
        "be read",
        file.string()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse_credentials_file(text.str(), profile, file);
}

}  // namespace launcher::publish
