/*
 * Turns a request path into an embedded file, its MIME type and its original bytes. Lookup is a
 * linear scan for an exact match, and the pointer it returns points into the array behind the
 * span, so it stays valid as long as that array does, even if the table is gone.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace launcher::shell {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  const auto dot = path.rfind('.');
  // Only a dot in the last path segment starts an extension: "/app.min.js" matches ".js", while
  // "/a.b/file" falls through to the generic type. Case matters, so ".JS" falls through too.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    const auto ext = path.substr(dot);
    for (const auto& [suffix, type] : TYPES) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

Result<std::string> AssetTable::decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written. A recorded
  // size that is too small fails the decode, and one that is too large fails the comparison.
  std::size_t decoded = out.size();
  const auto rc = BrotliDecoderDecompress(asset.brotli.size(),
                                          reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                          &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail("corrupt page file " + std::string(asset.path));
  }
  return out;
}

}  // namespace launcher::shell
