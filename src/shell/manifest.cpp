/*
 * Turns the manifest's JSON text into an AppManifest. Required values are fetched with at(), which
 * throws when the key is absent, and optional ones go through read(), which lets the struct's
 * default stand. The JSON library's exceptions for bad syntax, a missing key or a wrong type all
 * end in parse_manifest as a failed Result, so a half-filled manifest is not returned.
 */
#include "shell/manifest.hpp"

#include <fmt/format.h>

namespace launcher::shell {
namespace {

// An absent or null key leaves `out` untouched: a window without "resizable" stays resizable. A
// value that cannot convert, such as text for a width, throws.
template <class T>
void read(const nlohmann::json& object, const char* key, T& out) {
  if (const auto found = object.find(key); found != object.end() && !found->is_null()) {
    out = found->get<T>();
  }
}

WindowConfig parse_window(const nlohmann::json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  read(w, "url", c.url);
  read(w, "title", c.title);
  read(w, "width", c.width);
  read(w, "height", c.height);
  read(w, "center", c.center);
  read(w, "resizable", c.resizable);
  read(w, "maximizable", c.maximizable);
  read(w, "minimizable", c.minimizable);
  read(w, "closable", c.closable);
  read(w, "decorations", c.decorations);
  read(w, "transparent", c.transparent);
  read(w, "shadow", c.shadow);
  read(w, "visible", c.visible);
  read(w, "focus", c.focus);
  read(w, "focusable", c.focusable);
  read(w, "fullscreen", c.fullscreen);
  read(w, "maximized", c.maximized);
  read(w, "always_on_top", c.always_on_top);
  read(w, "always_on_bottom", c.always_on_bottom);
  read(w, "visible_on_all_workspaces", c.visible_on_all_workspaces);
  read(w, "skip_taskbar", c.skip_taskbar);
  read(w, "content_protected", c.content_protected);
  read(w, "drag_drop", c.drag_drop);
  read(w, "background_color", c.background_color);
  return c;
}

}  // namespace

Result<AppManifest> parse_manifest(std::string_view document) {
  try {
    const auto doc = nlohmann::json::parse(document);
    AppManifest m;
    const auto& p = doc.at("product");
    // The values are matched to ProductInfo's fields by position. All are strings, so a changed
    // order on either side would still compile and silently swap them.
    m.product = {p.at("name"),   p.at("version"),     p.at("identifier"), p.at("package_name"),
                 p.at("author"), p.at("description"), p.at("program"),    p.at("bundle_type")};
    for (const auto& w : doc.at("windows")) m.windows.push_back(parse_window(w));
    // The section itself must be present, even though the key inside it may be left out.
    read(doc.at("build"), "dev_url", m.dev_url);
    read(doc.at("security"), "frame_policy", m.frame_policy);
    read(doc.at("bundle"), "icons", m.bundle_icons);
    read(doc.at("updater"), "endpoints", m.updater.endpoints);
    read(doc.at("updater"), "pubkey", m.updater.pubkey);
    m.permission_sets = doc.value("permission_sets", nlohmann::json::object());
    m.permissions = doc.at("permissions");
    return m;
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("invalid application manifest: {}", e.what()));
  }
}

}  // namespace launcher::shell
