/*
 * Checks that the manifest and the page files embedded in the launcher load, agree with each other
 * and are refused when broken. The first and last tests go through build_app_context, while the
 * others query the asset table and the content type lookup directly. ASSERT guards the results
 * that later lines dereference, and EXPECT is used where the test can usefully go on.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace launcher::shell {
namespace {

TEST(AppContext, TheEmbeddedManifestAndPageFilesFitTogether) {
  auto context = build_app_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  const auto& m = context->manifest;
  EXPECT_EQ(m.product.name, "Velmora Launcher");
  EXPECT_EQ(m.product.version, "2.0.1");
  EXPECT_EQ(m.product.identifier, "com.velmora.launcher");
  ASSERT_EQ(m.windows.size(), 1U);
  const auto& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Velmora Launcher");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 680);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.center);
  // The colour the window shows before the page's first frame is the page's own background.
  std::ifstream theme(std::string(VELMORA_SOURCE_DIR) + "/ui/src/theme.css");
  std::stringstream css;
  css << theme.rdbuf();
  // The semicolon makes the match cover the whole value: a longer colour such as #0a0a0cff in the
  // style sheet would not pass for #0a0a0c.
  EXPECT_NE(css.str().find("--background: " + w.background_color + ";"), std::string::npos)
      << w.background_color;
  EXPECT_EQ(w.background_color, "#0a0a0c");
  ASSERT_EQ(m.updater.endpoints.size(), 1U);
  EXPECT_TRUE(m.updater.endpoints[0].ends_with("/velmora/launcher/{{target}}/latest/latest.json"));
  EXPECT_TRUE(m.updater.endpoints[0].find(".example/") != std::string::npos);
  EXPECT_EQ(m.updater.pubkey.size(), 152U);
  EXPECT_NE(m.frame_policy.find("frame-src 'none'"), std::string::npos);
}

TEST(AppContext, PageFilesAreServedWhole_WithTheirContentTypes) {
  const AssetTable table(embedded_assets());
  struct F {
    const char* path;
    const char* type;
    const char* starts_with;
  };
  // The expected prefixes are the formats' own opening bytes, such as wOF2 for a font and ff d8 ff
  // for a JPEG, so a file served under the wrong path is noticed even if its type fits.
  for (const auto& f :
       std::vector<F>{{"/", "text/html", "<!doctype html>"},
                      {"/index.html", "text/html", "<!doctype html>"},
                      {"/assets/index.js", "text/javascript", ""},
                      {"/assets/window_bg-Dtp9ho2b.jpg", "image/jpeg", "\xff\xd8\xff"},
                      {"/assets/logo-BcA6lQw0.svg", "image/svg+xml", "<svg"},
                      {"/icon.svg", "image/svg+xml", "<svg"},
                      {"/placeholder.svg", "image/svg+xml", "<svg"},
                      {"/assets/fonts/outfit.css", "text/css", "/* Outfit"},
                      {"/assets/fonts/outfit-latin-300-normal.woff2", "font/woff2", "wOF2"},
                      {"/assets/fonts/outfit-latin-ext-500-normal.woff2", "font/woff2", "wOF2"},
                      {"/assets/fonts/outfit-latin-700-normal.woff2", "font/woff2", "wOF2"}}) {
    const auto* asset = table.find(f.path);
    ASSERT_NE(asset, nullptr) << f.path;
    // The type is taken from the path of the asset found, not from the one requested: "/" has no
    // extension, yet must be served as text/html.
    EXPECT_EQ(content_type_for(asset->path), f.type) << f.path;
    const auto bytes = AssetTable::decompress(*asset);
    ASSERT_TRUE(bytes.has_value()) << f.path;
    EXPECT_EQ(bytes->size(), asset->size);
    EXPECT_TRUE(bytes->starts_with(f.starts_with)) << f.path;
    // Fonts and JPEG images are compressed already, so Brotli may make them slightly larger; up to
    // 15 bytes of growth are accepted.
    EXPECT_LT(asset->brotli.size(), asset->size + 16) << f.path;
  }
  EXPECT_EQ(table.size(), 13U);  // the six of the page and its font: a style sheet, six faces
  EXPECT_EQ(table.find("/missing.js"), nullptr);
  // Lookup does not resolve dots: /index.html exists, but this route to it finds nothing.
  EXPECT_EQ(table.find("/assets/../index.html"), nullptr);
}

TEST(AppContext, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/a/b.css"), "text/css");
  EXPECT_EQ(content_type_for("/a/font.woff2"), "font/woff2");
  // The dot belongs to the folder a.b, so README counts as having no extension.
  EXPECT_EQ(content_type_for("/a.b/README"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
}

TEST(AppContext, ABrokenManifestOrAMissingPageFailsTheBuild) {
  const std::string good(embedded_manifest_document());
  // The first document is not valid JSON; the second parses but has an empty product.
  EXPECT_FALSE(build_app_context("{", embedded_assets()));
  EXPECT_FALSE(build_app_context(R"({"product": {}})", embedded_assets()));
  const auto no_pages = build_app_context(good, {});
  ASSERT_FALSE(no_pages.has_value());
  // The manifest is the good one here, so the failure comes from the empty asset list, and the
  // message has to name the page.
  EXPECT_NE(no_pages.error().find("index.html"), std::string::npos);
  // Bytes that are not a Brotli stream must give an error result, whatever size the asset claims.
  const EmbeddedAsset corrupt{"/index.html", "not brotli", 100};
  EXPECT_FALSE(AssetTable::decompress(corrupt).has_value());
}

}  // namespace
}  // namespace launcher::shell
