#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::shell {

struct ProductInfo {
  std::string name;
  std::string version;
  std::string identifier;  // also names the application data folder
  std::string package_name;
  std::string author;
  std::string description;
  std::string program;
  std::string bundle_type;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a page path inside the program's own files
  std::string title;
  int width = 0;
  int height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  std::string background_color;  // shown until the page's first frame; empty: the toolkit's
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
};

// The application manifest compiled into the program: read once, never written.
struct AppManifest {
  ProductInfo product;
  std::vector<WindowConfig> windows;
  std::string dev_url;       // where a development build loads the page from
  std::string frame_policy;  // content security policy sent with every page we serve
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
  nlohmann::json permission_sets;  // named lists of operations
  nlohmann::json permissions;      // the grants
};

// The manifest document compiled into the program.
std::string_view embedded_manifest_document();

[[nodiscard]] Result<AppManifest> parse_manifest(std::string_view document);

}  // namespace launcher::shell
