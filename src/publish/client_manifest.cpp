/*
 * Turns a client publication into its JSON manifest and back, and measures the archive tail that
 * the manifest describes. Writing starts from the launcher's own manifest and adds the SHA-256
 * digests, the archive index and the chunk tables. Reading lets the launcher's parser judge the
 * text first, then parses the same text a second time to pick up the added keys. In both
 * directions an empty digest string stands for an absent key.
 */
#include "publish/client_manifest.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/unique_fd.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"
#include "downloader/manifest/parse_manifest.hpp"
#include "publish/json_document.hpp"

namespace launcher::publish {
namespace {

constexpr std::size_t READ_CHUNK = std::size_t{256} * 1024;
constexpr const char* INDEX_KEY = "archive_index";
constexpr const char* LINKS_KEY = "links";
constexpr const char* TABLES_KEY = "chunk_tables";

}  // namespace

Json client_manifest_document(const ClientPublication& publication) {
  Json document = publication.manifest;
  add_sha256_to_records(document["files"], publication.sha256);
  // An empty digest is left out, not written as "", so that reading the document back gives the
  // same empty string.
  if (!publication.archive_sha256.empty())
    document["archive"]["sha256"] = publication.archive_sha256;
  if (const auto& index = publication.manifest.archive_index) {
    document[INDEX_KEY] = {{"offset", index->offset}, {"size", index->size}, {"hash", index->hash}};
    if (!index->sha256.empty()) document[INDEX_KEY]["sha256"] = index->sha256;
    if (!index->link_sha256.empty()) document[INDEX_KEY][LINKS_KEY] = index->link_sha256;
  }
  if (const auto& tables = publication.manifest.chunk_tables) {
    Json files = Json::object();
    for (const auto& table : tables->files) {  // by name: see parse_manifest.cpp
      const downloader::TableRef& ref = table.second;
      Json& file = files[table.first];
      file = {{"offset", ref.offset}, {"size", ref.size}, {"hash", ref.hash}};
      if (!ref.sha256.empty()) file["sha256"] = ref.sha256;
    }
    document[TABLES_KEY] = {
        {"name", tables->name}, {"size", tables->size}, {"hash", tables->hash}, {"files", files}};
  }
  return document;
}

// Reads from `offset` to the end of the file, feeding both digests in one pass. The link digests
// of the returned index stay empty; they are not worked out here.
Result<downloader::ArchiveIndex> index_archive_tail(const std::filesystem::path& archive,
                                                    std::uint64_t offset) {
  const auto cannot_read = [&](int code) {
    return fail(fmt::format("cannot read {}: {}", archive.string(), std::strerror(code)));
  };
  const UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return cannot_read(errno);
  auto md5 = downloader::Md5::start();
  if (!md5) return fail(md5.error());
  auto sha256 = downloader::Sha256::start();
  if (!sha256) return fail(sha256.error());
  downloader::ArchiveIndex index{offset, 0, ""};
  std::vector<std::byte> buffer(READ_CHUNK);
  for (;;) {
    // The size counted so far is also the read position. With an offset of 1000 and a first read
    // of 262144 bytes, the next read starts at 263144. A short read is no problem, since only the
    // bytes received are counted.
    const ssize_t n =
        ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset + index.size));
    // A read interrupted by a signal has moved nothing, so the same position is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(errno);
    // Zero means the end of the file. An offset at or past the end stops here at once and gives a
    // size of 0, not an error.
    if (n == 0) break;
    md5->update(std::span(buffer).first(static_cast<std::size_t>(n)));
    sha256->update(std::span(buffer).first(static_cast<std::size_t>(n)));
    index.size += static_cast<std::uint64_t>(n);
  }
  auto hash = md5->finish();
  if (!hash) return fail(hash.error());
  index.hash = std::move(*hash);
  auto strong = sha256->finish();
  if (!strong) return fail(strong.error());
  index.sha256 = std::move(*strong);
  return index;
}

// The order matters: the lookups with at() below throw on a missing key, and they rely on the
// launcher's parser having accepted the text before.
Result<ClientPublication> parse_client_manifest(std::string_view text) {
  auto manifest = downloader::parse_manifest(text);
  if (!manifest) return fail(manifest.error());
  ClientPublication publication{std::move(*manifest), {}, {}};
  // The launcher's reader accepted the text, so it is JSON with "files" and "archive" objects.
  // Sorted objects: the order-keeping ones search their keys one by one on every insertion,
  // slow for thousands of files, and only lookups by name follow.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // Tells three cases apart: a missing key gives an empty string, a string is returned as it is,
  // and a value of another type is an error. The form of the digest is not checked.
  const auto sha256_of = [](const nlohmann::json& record) -> Result<std::string> {
    const auto found = record.find("sha256");
    if (found == record.end()) return std::string();
    if (!found->is_string()) return fail("\"sha256\" is not a string");
    return found->get<std::string>();
  };
  for (const auto& [name, record] : document.at("files").items()) {
    auto strong = sha256_of(record);
    if (!strong) return fail(fmt::format("files: {}: {}", name, strong.error()));
    // Records without a digest get no element, so the map holds just the files that have one.
    if (!strong->empty()) publication.sha256.insert_or_assign(name, std::move(*strong));
  }
  auto archive_strong = sha256_of(document.at("archive"));
  if (!archive_strong) return fail(fmt::format("archive: {}", archive_strong.error()));
  publication.archive_sha256 = std::move(*archive_strong);

  // A "chunk_tables" that the launcher would not use is an error here.
  if (document.contains(TABLES_KEY) && !publication.manifest.chunk_tables) {
    // The key is in the text but the launcher's parser left the field unset, which means it passed
    // the tables over.
    return fail(
        "\"chunk_tables\" needs \"name\", \"size\", \"hash\" and \"files\", each "
        "table with \"offset\", \"size\" and \"hash\" inside the file");
  }
  if (auto& tables = publication.manifest.chunk_tables) {
    for (auto& table : tables->files) {  // by name: see parse_manifest.cpp
      // This lookup needs the table names to be spelled in the parsed manifest as they are in the
      // text, since at() throws on a name it does not find.
      auto strong = sha256_of(document.at(TABLES_KEY).at("files").at(table.first));
      if (!strong) return fail(fmt::format("chunk_tables: {}: {}", table.first, strong.error()));
      table.second.sha256 = std::move(*strong);
    }
  }

  const auto index = document.find(INDEX_KEY);
  // Everything that does not concern the index has to be read above this point, because a manifest
  // without one returns here.
  if (index == document.end()) return publication;
  // Accepts 0 and larger whole numbers; -1, 1.5 and "7" are refused. The test for the key comes
  // before the access, because operator[] on a constant object must not be given a missing key.
  const auto number = [&](const char* key) {
    return index->is_object() && index->contains(key) && (*index)[key].is_number_unsigned();
  };
  // The "offset" test goes first and also refuses an index that is not an object, so the later
  // tests can take it for one.
  if (!number("offset") || !number("size") || !index->contains("hash") ||
      !(*index)["hash"].is_string()) {
    return fail(
        "\"archive_index\" needs the integers \"offset\" and \"size\" and the string \"hash\"");
  }
  auto index_strong = sha256_of(*index);
  if (!index_strong) return fail(fmt::format("archive_index: {}", index_strong.error()));
  // Replaces whatever index the launcher's parser set, and starts with no link digests. It has to
  // precede the loop below, which adds to this same object.
  publication.manifest.archive_index = downloader::ArchiveIndex{
      (*index)["offset"].get<std::uint64_t>(), (*index)["size"].get<std::uint64_t>(),
      (*index)["hash"].get<std::string>(), std::move(*index_strong)};
  if (const auto links = index->find(LINKS_KEY); links != index->end()) {
    if (!links->is_object()) return fail("archive_index: \"links\" is not an object");
    for (const auto& [path, digest] : links->items()) {
      if (!digest.is_string()) {
        return fail(fmt::format("archive_index: links: {}: \"sha256\" is not a string", path));
      }
      publication.manifest.archive_index->link_sha256.emplace(path, digest.get<std::string>());
    }
  }
  return publication;
}

}  // namespace launcher::publish
