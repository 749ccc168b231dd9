/*
 * Turns manifest text into a Manifest in two steps. The parser's events first build a generic
 * document while CheckedDocument watches for repeated keys; RecordReader then serves the functions
 * that turn each part of that document into its typed record. The first problem in a required part
 * ends the reading with an error that names the record, while a faulty optional part is dropped.
 * SHA-256 digests are not read on this path: add_strong_digests fills them in afterwards, from the
 * same document.
 */
#include "downloader/manifest/parse_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json_error.hpp"
#include "base/text.hpp"

namespace launcher::downloader {
namespace {

// The three record shapes and the keys each one lists.
enum class Record { Manifest, Archive, Entry };

// A key's position in its list is its bit in Frame::seen. That set has three bits, so a fourth key
// in a list needs a wider one, or test() throws. Optional keys such as "archive_index" are not
// listed, and a repeat of one is not reported.
constexpr std::array<std::string_view, 3> MANIFEST_KEYS = {"version", "files", "archive"};
constexpr std::array<std::string_view, 3> ARCHIVE_KEYS = {"name", "size", "hash"};
constexpr std::array<std::string_view, 2> ENTRY_KEYS = {"size", "hash"};

// The position of `key` among the keys `record` lists; none when it lists no such key.
std::optional<std::size_t> listed_position(Record record, std::string_view key) {
  const auto find = [&](const auto& keys) -> std::optional<std::size_t> {
    const auto found = std::ranges::find(keys, key);
    if (found == keys.end()) return std::nullopt;
    return static_cast<std::size_t>(found - keys.begin());
  };
  switch (record) {
    case Record::Manifest:
      return find(MANIFEST_KEYS);
    case Record::Archive:
      return find(ARCHIVE_KEYS);
    case Record::Entry:
      return find(ENTRY_KEYS);
  }
  return std::nullopt;
}

std::string entry_context(std::string_view path) {
  return fmt::format("files entry {}", quote_escaped(path));
}

// Builds the document from the reader's events and watches them for a listed key that occurs
// twice in one record: the document itself keeps the later value silently, which is right only
// for paths in "files". (A parse with a callback instead costs several times the parse itself.)
class CheckedDocument {
 public:
  using number_integer_t = ManifestDocument::number_integer_t;
  using number_unsigned_t = ManifestDocument::number_unsigned_t;
  using number_float_t = ManifestDocument::number_float_t;
  using string_t = ManifestDocument::string_t;
  using binary_t = ManifestDocument::binary_t;

  explicit CheckedDocument(ManifestDocument& document) : dom_(document) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    // The kind is worked out before the push, while the top frame is still the parent.
    frames_.push_back({kind_of_new_object(), {}, {}});
    return dom_.start_object(size);
  }
  bool key(string_t& value) {
    on_key(value);
    return dom_.key(value);
  }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    // Arrays get a frame too, so that an object inside one does not pass for a record. In
    // "archive": [{...}] the inner object has an Other parent; without this frame its parent would
    // be the manifest at key "archive".
    frames_.push_back({Kind::Other, {}, {}});
    return dom_.start_array(size);
  }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);  // throws it
  }

  // The first repeated key found, if any. It does not stop the parse, so it is complete only once
  // the parse has ended.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Files stands apart from the records because its keys are paths, not a fixed list. Other covers
  // whatever is not checked for repeats.
  enum class Kind { Manifest, Files, Archive, Entry, Other };

  struct Frame {
    Kind kind;
    std::string key;      // the key whose value is being read
    std::bitset<3> seen;  // by listed_position
  };

  // Judges an object by its parent and the key it stands under. In {"files": {"a.bin": {...}}} the
  // outermost object has no parent and is Manifest, the one under "files" is Files, and the one
  // under "a.bin" is Entry. An object nested inside that entry is Other.
  Kind kind_of_new_object() const {
    if (frames_.empty()) return Kind::Manifest;
    const Frame& parent = frames_.back();
    if (parent.kind == Kind::Manifest && parent.key == "files") return Kind::Files;
    if (parent.kind == Kind::Manifest && parent.key == "archive") return Kind::Archive;
    if (parent.kind == Kind::Files) return Kind::Entry;
    return Kind::Other;
  }

  void on_key(const std::string& key) {
    Frame& frame = frames_.back();
    const std::optional<Record> record = record_of(frame.kind);
    const std::optional<std::size_t> listed = record ? listed_position(*record, key) : std::nullopt;
    // When an entry holds "size" twice, the first sets bit 0 and the second finds it set. Later
    // repeats leave the first message in place.
    if (listed && frame.seen.test(*listed) && !error_) {
      error_ = fmt::format("{}: duplicate key {}", context(), quote_escaped(key));
    }
    if (listed) frame.seen.set(*listed);
    // Kept for unlisted keys as well: kind_of_new_object reads it in the manifest's frame, and
    // context() reads it in the files frame as the entry's path.
    frame.key = key;
  }

  static std::optional<Record> record_of(Kind kind) {
    switch (kind) {
      case Kind::Manifest:
        return Record::Manifest;
      case Kind::Archive:
        return Record::Archive;
      case Kind::Entry:
        return Record::Entry;
      case Kind::Files:
      case Kind::Other:
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Names the record at the top of the stack, as the value checks name it.
  std::string context() const {
    switch (frames_.back().kind) {
      case Kind::Archive:
        return "archive";
      case Kind::Entry:
        // An Entry arises only directly inside Files, so the frame below the top exists and its
        // key is the path: with Manifest, Files and Entry open, that is index 1 of 3.
        return entry_context(frames_[frames_.size() - 2].key);
      default:
        return "manifest";
    }
  }

  nlohmann::detail::json_sax_dom_parser<ManifestDocument> dom_;
  // One frame for each object or array still open, innermost last. Each start event must push and
  // each end event pop, or keys would be credited to the wrong record.
  std::vector<Frame> frames_;
  std::optional<std::string> error_;
};

// Typed reads of one record's members, each failing with a description of the first problem.
class RecordReader {
 public:
  // `context` names the record in errors; a files entry is named by its path instead.
  RecordReader(const ManifestDocument& value, std::string_view context,
               std::optional<std::string_view> entry_path = std::nullopt)
      : value_(value), context_(context), entry_path_(entry_path) {}

  [[nodiscard]] Status expect_object() const {
    if (value_.is_object()) return {};
    return fail(fmt::format("{} must be a JSON object", context()));
  }

  // The pointer leads into the document and lasts only as long as it does. On a value that is not
  // an object, find() gives end(), so the member counts as missing and nothing is thrown.
  [[nodiscard]] Result<const ManifestDocument*> member(std::string_view key) const {
    const auto it = value_.find(key);
    if (it == value_.end()) return fail(fmt::format("{}: missing key \"{}\"", context(), key));
    return &*it;
  }

  [[nodiscard]] Result<std::uint64_t> unsigned_integer(std::string_view key,
                                                       std::uint64_t max) const {
    auto value = member(key);
    if (!value) return fail(std::move(value.error()));
    const ManifestDocument& v = **value;
    // The parser stores non-negative integers as unsigned, but a document built in code may hold
    // them as signed, which the second test accepts. The sign is checked before the cast, since -1
    // would turn into the largest 64-bit value and pass as a size. Fractions are refused, and so
    // are integers beyond 64 bits, which the parser stores as floating point.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) {
      return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    return fail(fmt::format("{}: \"{}\" must be an integer from 0 to {}", context(), key, max));
  }

  [[nodiscard]] Result<std::string> string(std::string_view key) const {
    auto value = member(key);
    if (!value) return fail(std::move(value.error()));
    if (!(*value)->is_string())
      return fail(fmt::format("{}: \"{}\" must be a string", context(), key));
    return (*value)->get<std::string>();
  }

 private:
  // Made only for an error: thousands of entries are read without one.
  std::string context() const {
    return entry_path_ ? entry_context(*entry_path_) : std::string(context_);
  }

  // The reader copies nothing: the document, the context text and the path must all outlive it.
  const ManifestDocument& value_;
  std::string_view context_;
  std::optional<std::string_view> entry_path_;
};

constexpr std::uint64_t SIZE_MAX_VALUE = std::numeric_limits<std::uint64_t>::max();

[[nodiscard]] Result<ManifestEntry> read_entry(const std::string& path,
                                               const ManifestDocument& value) {
  const RecordReader reader(value, {}, path);
  if (auto ok = reader.expect_object(); !ok) return fail(std::move(ok.error()));
  auto size = reader.unsigned_integer("size", SIZE_MAX_VALUE);
  if (!size) return fail(std::move(size.error()));
  auto hash = reader.string("hash");
  if (!hash) return fail(std::move(hash.error()));
  return ManifestEntry{*size, std::move(*hash)};
}

[[nodiscard]] Result<ArchiveEntry> read_archive(const ManifestDocument& value) {
  const RecordReader reader(value, "archive");
  if (auto ok = reader.expect_object(); !ok) return fail(std::move(ok.error()));
  auto name = reader.string("name");
  if (!name) return fail(std::move(name.error()));
  auto size = reader.unsigned_integer("size", SIZE_MAX_VALUE);
  if (!size) return fail(std::move(size.error()));
  auto hash = reader.string("hash");
  if (!hash) return fail(std::move(hash.error()));
  return ArchiveEntry{std::move(*name), *size, std::move(*hash)};
}

// "archive_index" only opens a faster way to the same files: one that is malformed, or that does
// not end where the archive does, is left unused rather than rejecting the document.
std::optional<ArchiveIndex> read_archive_index(const ManifestDocument& document,
                                               const ArchiveEntry& archive) {
  const auto found = document.find("archive_index");
  if (found == document.end()) return std::nullopt;
  const RecordReader reader(*found, "archive_index");
  auto offset = reader.unsigned_integer("offset", SIZE_MAX_VALUE);
  auto size = reader.unsigned_integer("size", SIZE_MAX_VALUE);
  auto hash = reader.string("hash");
  if (!reader.expect_object() || !offset || !size || !hash) return std::nullopt;
  // The first test keeps the unsigned subtraction from wrapping, and no sum is formed that could
  // overflow. For an archive of 1000 bytes, offset 900 goes with size 100 and no other.
  if (*offset > archive.size || archive.size - *offset != *size) return std::nullopt;
  return ArchiveIndex{*offset, *size, std::move(*hash)};
}

// "chunk_tables" too only opens a faster way: one that is malformed is left unused, and so is a
// table that does not lie inside its file.
std::optional<ChunkTables> read_chunk_tables(const ManifestDocument& document) {
  const auto found = document.find("chunk_tables");
  if (found == document.end()) return std::nullopt;
  const RecordReader reader(*found, "chunk_tables");
  auto name = reader.string("name");
  auto size = reader.unsigned_integer("size", SIZE_MAX_VALUE);
  auto hash = reader.string("hash");
  auto files = reader.member("files");
  if (!reader.expect_object() || !name || !size || !hash || !files || !(*files)->is_object()) {
    return std::nullopt;
  }
  ChunkTables tables{std::move(*name), *size, std::move(*hash), {}};
  // Bound by name: clang-tidy's optional-access check crashes on a structured binding here.
  for (const auto& item : (*files)->items()) {
    const std::string& path = item.key();
    const RecordReader table(item.value(), "chunk table");
    auto offset = table.unsigned_integer("offset", SIZE_MAX_VALUE);
    auto length = table.unsigned_integer("size", SIZE_MAX_VALUE);
    auto digest = table.string("hash");
    // Tables share the file, so each must fit inside it but need not reach its end: in 500 bytes,
    // offset 400 allows a size up to 100. One bad table discards the whole set.
    if (!table.expect_object() || !offset || !length || !digest || *offset > tables.size ||
        tables.size - *offset < *length) {
      return std::nullopt;
    }
    tables.files.insert_or_assign(path, TableRef{*offset, *length, std::move(*digest)});
  }
  return tables;
}

[[nodiscard]] Result<FileMap> read_files(const ManifestDocument& value) {
  if (!value.is_object()) return fail("manifest: \"files\" must be a JSON object");
  FileMap files;
  for (const auto& [path, entry_value] : value.items()) {
    // One bad entry refuses the whole manifest, so a caller never gets a partial file list.
    auto entry = read_entry(path, entry_value);
    if (!entry) return fail(std::move(entry.error()));
    files.insert_or_assign(path, std::move(*entry));
  }
  return files;
}

}  // namespace

// Repeated keys cannot be reported here: a document already built holds one value per key.
Result<Manifest> manifest_from_json(const Json& document) {
  return manifest_from_document(ManifestDocument(document));
}

Result<Manifest> manifest_from_document(const ManifestDocument& document) {
  const RecordReader reader(document, "manifest");
  if (auto ok = reader.expect_object(); !ok) return fail(std::move(ok.error()));
  // The limit makes the later cast to 32 bits lossless: 4294967295 is accepted, 4294967296 is an
  // error.
  auto version = reader.unsigned_integer("version", std::numeric_limits<std::uint32_t>::max());
  if (!version) return fail(std::move(version.error()));
  auto files_value = reader.member("files");
  if (!files_value) return fail(std::move(files_value.error()));
  auto files = read_files(**files_value);
  if (!files) return fail(std::move(files.error()));
  auto archive_value = reader.member("archive");
  if (!archive_value) return fail(std::move(archive_value.error()));
  auto archive = read_archive(**archive_value);
  if (!archive) return fail(std::move(archive.error()));
  // Comes after the archive, whose size it is checked against, and before the return below moves
  // the archive away.
  auto index = read_archive_index(document, *archive);
  return Manifest{static_cast<std::uint32_t>(*version), std::move(*files), std::move(*archive),
                  std::move(index), read_chunk_tables(document)};
}

Result<Manifest> parse_manifest(std::string_view text) {
  ManifestDocument document;
  CheckedDocument checked(document);
  try {
    // Malformed text arrives as an exception from the document builder, so the returned bool is
    // not needed.
    ManifestDocument::sax_parse(text.begin(), text.end(), &checked);
  } catch (const nlohmann::json::exception& e) {
    return fail(json_error_text(e));
  }
  // Must come before the conversion, which would see just the later of two values and accept it. A
  // syntax error further on in the text is reported instead of the repeated key.
  if (const auto& duplicate = checked.error()) return fail(*duplicate);
  return manifest_from_document(document);
}

// `manifest` must have been read from this same `document`: the at() calls rely on each of its
// records being there and throw otherwise. A "sha256" that is absent or not a string leaves the
// field as it was.
void add_strong_digests(const ManifestDocument& document, Manifest& manifest) {
  const auto strong = [](const ManifestDocument& record, std::string& out) {
    if (!record.is_object()) return;
    const auto found = record.find("sha256");
    if (found != record.end() && found->is_string()) out = found->get<std::string>();
  };
  const auto files = document.find("files");
  for (auto& file : manifest.files) strong(files->at(file.first), file.second.sha256);
  strong(document.at("archive"), manifest.archive.sha256);
  // Set only when read_chunk_tables accepted the section, which is what makes the two at() calls
  // below hold.
  if (manifest.chunk_tables) {
    const ManifestDocument& tables = document.at("chunk_tables").at("files");
    for (auto& table : manifest.chunk_tables->files)
      strong(tables.at(table.first), table.second.sha256);
  }
  if (!manifest.archive_index) return;
  const ManifestDocument& index = document.at("archive_index");
  strong(index, manifest.archive_index->sha256);
  const auto links = index.find("links");
  if (links == index.end() || !links->is_object()) return;
  for (const auto& [path, digest] : links->items()) {
    // A link whose digest is not a string gets no entry, and the others are still taken.
    if (digest.is_string()) manifest.archive_index->link_sha256[path] = digest.get<std::string>();
  }
}

}  // namespace launcher::downloader
