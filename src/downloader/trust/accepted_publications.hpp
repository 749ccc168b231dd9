#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace launcher::downloader {

// The newest signed documents an installation has accepted, so that an older one, replayed by
// whoever controls the content server, is refused. Kept beside the installation (a repair,
// which deletes the installation, keeps it) as "<install dir name>.accepted.json".
struct AcceptedClient {
  std::uint32_t version = 0;
  std::int64_t published = 0;
  friend bool operator==(const AcceptedClient&, const AcceptedClient&) = default;
};
struct AcceptedHdmap {
  std::string rev;
  std::int64_t published = 0;
  friend bool operator==(const AcceptedHdmap&, const AcceptedHdmap&) = default;
};
struct AcceptedPublications {
  std::optional<AcceptedClient> client;
  std::optional<AcceptedHdmap> hdmap;
  friend bool operator==(const AcceptedPublications&, const AcceptedPublications&) = default;
};

std::filesystem::path accepted_publications_file(const std::filesystem::path& install_dir);

// Nothing accepted yet when the file does not exist; a file that does not read fails (naming
// it), since going on without it would accept any older document.
[[nodiscard]] Result<AcceptedPublications> load_accepted_publications(
    const std::filesystem::path& install_dir);

// Replaces the record durably: after a crash the disk holds the old record or the new one.
[[nodiscard]] Status store_accepted_publications(const std::filesystem::path& install_dir,
                                                 const AcceptedPublications& accepted);

// Records one publication as accepted, keeping the other, once what it lists is in place.
[[nodiscard]] Status remember_accepted(const std::filesystem::path& install_dir,
                                       const AcceptedClient& client);
[[nodiscard]] Status remember_accepted(const std::filesystem::path& install_dir,
                                       const AcceptedHdmap& hdmap);

}  // namespace launcher::downloader
