#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher::publish {

struct VerifyOptions {
  unsigned jobs = 1;  // threads that decompress and digest
  // The base64 text of a minisign public key file: the documents' signatures must hold.
  std::optional<std::string> public_key{};
  std::string channel{};  // the channel the signatures' trusted comments must name
};

// Reads a publication back as a launcher would before it is uploaded: a client publication
// ("manifest.json" and its archive) or an HD map one ("latest.json" and its revision folder).
// Returns one line per problem found; none means the publication is sound.
std::vector<std::string> verify_publication(const std::filesystem::path& dir,
                                            const VerifyOptions& options);

}  // namespace launcher::publish
