#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::shell {

// One page file as compiled into the program: Brotli-compressed bytes and the original size.
struct EmbeddedAsset {
  std::string_view path;  // from the page root, e.g. "/index.html"
  std::string_view brotli;
  std::size_t size;
};

// The page files of this build (generated at build time from the front-end output).
std::span<const EmbeddedAsset> embedded_assets();

// The MIME type a page file is served with, by its extension.
std::string_view content_type_for(std::string_view path);

// Looks page files up by request path and hands out their bytes.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The file for a request path; "/" means "/index.html". Null when there is none.
  const EmbeddedAsset* find(std::string_view path) const;

  [[nodiscard]] static Result<std::string> decompress(const EmbeddedAsset& asset);

  std::size_t size() const { return assets_.size(); }

 private:
  std::span<const EmbeddedAsset> assets_;
};

}  // namespace launcher::shell
