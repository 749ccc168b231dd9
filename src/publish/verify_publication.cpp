/*
 * Picks the checks for a publication folder by the manifest files found in it and gathers the
 * findings of both verifiers in one list.
 */
#include "publish/verify_publication.hpp"

#include <fmt/format.h>

#include <system_error>

#include "publish/publish_client.hpp"
#include "publish/publish_hdmap.hpp"
#include "publish/verify_client.hpp"
#include "publish/verify_hdmap.hpp"

namespace launcher::publish {

std::vector<std::string> verify_publication(const std::filesystem::path& dir,
                                            const VerifyOptions& options) {
  std::vector<std::string> problems;
  std::error_code error;
  // With `error` passed, exists() returns false instead of throwing, so a manifest that cannot be
  // looked up counts as absent.
  const bool client = std::filesystem::exists(dir / CLIENT_MANIFEST_NAME, error);
  const bool hdmap = std::filesystem::exists(dir / HDMAP_MANIFEST_NAME, error);
  if (!client && !hdmap) {
    problems.push_back(fmt::format("{} holds neither {} nor {}", dir.string(), CLIENT_MANIFEST_NAME,
                                   HDMAP_MANIFEST_NAME));
  }
  // A folder with both manifests gets both checks.
  if (client) verify_client(dir, options, problems);
  if (hdmap) verify_hdmap(dir, options, problems);
  return problems;
}

}  // namespace launcher::publish
