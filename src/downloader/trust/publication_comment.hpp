#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::downloader {

// The trusted comments of the documents' signatures: what a launcher must not let an attacker
// replay. One line of space-separated fields, e.g.
//   velmora-manifest version:7 published:1765000000
//   velmora-hdmap rev:r42 published:1765000000
// (kind, then the document's version or revision, then the time of publication in seconds
// since 1970, UTC). The signature over the comment is checked with the document's.
// With a channel, it comes second: "velmora-manifest channel:beta version:7 published:…".
std::string client_comment_prefix(std::uint32_t version, std::string_view channel = {});
std::string hdmap_comment_prefix(std::string_view rev, std::string_view channel = {});

// The time that ends a comment after its prefix: decimal digits only.
std::optional<std::int64_t> parse_published_time(std::string_view text);

// A time of publication as people read it: "2026-12-16 04:20:00 UTC".
std::string published_text(std::int64_t published);

}  // namespace launcher::downloader
