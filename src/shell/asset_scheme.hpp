#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/asset_table.hpp"

namespace launcher::shell {

// Serves the page files from memory under velmora://localhost/, decompressed per request, with
// their content types and the frame-forbidding content security policy.
class AssetScheme {
 public:
  AssetScheme(const AssetTable& assets, std::string frame_policy)
      : assets_(assets), frame_policy_(std::move(frame_policy)) {}
  AssetScheme(const AssetScheme&) = delete;
  AssetScheme& operator=(const AssetScheme&) = delete;

  // Registers the scheme (secure, CORS-enabled) on `context`; before any view loads.
  void register_on(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);

  const AssetTable& assets_;
  std::string frame_policy_;
};

}  // namespace launcher::shell
