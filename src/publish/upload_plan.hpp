#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::publish {

// The order in which a publication reaches players safely: what the documents name first, the
// documents next, their signatures last.
enum class UploadPhase { Content, Document, Signature };

// One file of a publication as it is stored: its key below the prefix, its bytes and the
// headers a CDN and a launcher read.
struct PlannedObject {
  std::string key;
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string md5;     // hex
  std::string sha256;  // hex
  std::string content_type;
  std::string cache_control;
  UploadPhase phase = UploadPhase::Content;
};

enum class PublicationKind { Client, Hdmap };

struct UploadPlan {
  PublicationKind kind = PublicationKind::Client;
  std::string document;                // "manifest.json" or "latest.json"
  std::string current;                 // the archive's name, or the revision
  std::vector<PlannedObject> objects;  // in the order they are written
  std::string current_tables{};        // the chunk tables' name, when the archive has pieces
};

// Documents are revalidated on every request; what they name by "?hash=" never changes.
inline constexpr std::string_view DOCUMENT_CACHE_CONTROL = "no-cache";
inline constexpr std::string_view CONTENT_CACHE_CONTROL = "public, max-age=31536000, immutable";

// The plan for the publication in `dir` (already verified): its archive or revision files, its
// document and the document's signature when there is one. Digests come from the document,
// which verification has just checked against the files.
[[nodiscard]] Result<UploadPlan> plan_upload(const std::filesystem::path& dir);

// Whether `key` holds content of an older publication of the plan's kind, which a launcher
// may still be fetching until it reads the new documents: another "client-N.zip" or
// "client-N.chunks", or for an HD map a file under `old_rev`/ (the revision the replaced
// "latest.json" named).
bool replaced_content(const UploadPlan& plan, std::string_view key, std::string_view old_rev);

}  // namespace launcher::publish
