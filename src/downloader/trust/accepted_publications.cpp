/*
 * Keeps the accepted client and HD map publications as one JSON object on disk. Loading gives a
 * record of two optional members, where an unset member means that nothing was accepted for it,
 * and storing writes out just the members that are set. Both remember_accepted overloads go
 * through one path that loads the record, replaces a single member and stores the whole again, so
 * the other member survives.
 */
#include "downloader/trust/accepted_publications.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/durable_write.hpp"
#include "base/json.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

template <class T>
bool read_member(const Json& object, const char* key, T& out) {
  const auto found = object.find(key);
  if (found == object.end()) return false;
  // The JSON type is checked before get, which would turn a number such as 7.5 into 7 instead of
  // refusing it.
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return false;
  } else {
    if (!found->is_number_integer()) return false;
  }
  try {
    out = found->get<T>();
  } catch (const Json::exception&) {
    return false;
  }
  return true;
}

std::optional<AcceptedPublications> read_record(const std::string& text) {
  // The last argument turns exceptions off: text that is not JSON, empty text included, comes back
  // as a discarded value.
  const Json record = Json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  AcceptedPublications accepted;
  if (const auto client = record.find("client"); client != record.end()) {
    AcceptedClient value;
    if (!client->is_object() || !read_member(*client, "version", value.version) ||
        !read_member(*client, "published", value.published)) {
      // A member that is present but malformed spoils the whole record. Returning it as unset
      // would read as nothing accepted yet.
      return std::nullopt;
    }
    accepted.client = value;
  }
  if (const auto hdmap = record.find("hdmap"); hdmap != record.end()) {
    AcceptedHdmap value;
    if (!hdmap->is_object() || !read_member(*hdmap, "rev", value.rev) ||
        !read_member(*hdmap, "published", value.published)) {
      return std::nullopt;
    }
    accepted.hdmap = value;
  }
  return accepted;
}

}  // namespace

fs::path accepted_publications_file(const fs::path& install_dir) {
  return platform::install_parent_dir(install_dir) /
         (install_dir.filename().string() + ".accepted.json");
}

Result<AcceptedPublications> load_accepted_publications(const fs::path& install_dir) {
  const fs::path path = accepted_publications_file(install_dir);
  std::error_code ec;
  // Just a definite absence counts as an empty record. When the check itself fails, ec is set and
  // the read below decides.
  if (!fs::exists(path, ec) && !ec) return AcceptedPublications{};
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto accepted = in ? read_record(text) : std::nullopt;
  if (!accepted) {
    return fail(fmt::format("The record of accepted publications {} does not read", path.string()));
  }
  return std::move(*accepted);
}

Status store_accepted_publications(const fs::path& install_dir,
                                   const AcceptedPublications& accepted) {
  Json record = Json::object();
  if (accepted.client) {
    // An unset member leaves its key out altogether. A null under the key would not be an object,
    // and read_record would then refuse the file.
    record["client"] = {{"version", accepted.client->version},
                        {"published", accepted.client->published}};
  }
  if (accepted.hdmap) {
    record["hdmap"] = {{"rev", accepted.hdmap->rev}, {"published", accepted.hdmap->published}};
  }
  const fs::path path = accepted_publications_file(install_dir);
  std::error_code ec;
  // An existing directory is no error here. If creating it fails, the write is skipped and ec
  // reaches the same message below.
  fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".part";
  if (!ec) ec = replace_file_durably(path, to_wire(record), temp);
  if (ec) {
    return fail(fmt::format("Failed to record the accepted publication in {}: {}", path.string(),
                            ec.message()));
  }
  return {};
}

namespace {

template <class Publication>
Status remember(const fs::path& install_dir, const Publication& publication,
                std::optional<Publication> AcceptedPublications::*slot) {
  auto accepted = load_accepted_publications(install_dir);
  // A record that does not read ends the update here, so it is not overwritten with one that has
  // lost the other member.
  if (!accepted) return fail(std::move(accepted.error()));
  // An unset member compares unequal to a publication, so the first one is stored, while an
  // unchanged one costs no write. Age is not judged: version 6 given after version 7 is recorded
  // as 6.
  if ((*accepted).*slot == publication) return {};
  (*accepted).*slot = publication;
  return store_accepted_publications(install_dir, *accepted);
}

}  // namespace

Status remember_accepted(const fs::path& install_dir, const AcceptedClient& client) {
  return remember(install_dir, client, &AcceptedPublications::client);
}

Status remember_accepted(const fs::path& install_dir, const AcceptedHdmap& hdmap) {
  return remember(install_dir, hdmap, &AcceptedPublications::hdmap);
}

}  // namespace launcher::downloader
