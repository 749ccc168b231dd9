/*
 * Tests who may call which operation. A PermissionTable is built from named permission sets and a
 * list of grants, and authorize then decides on a call from its window, content origin, operation
 * name and arguments. Other tests pin down classify_origin, which tells Local from Remote content,
 * the distinction authorize takes as input, and glob_match, whose patterns know the star alone as
 * special.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/manifest.hpp"
#include "shell/origin.hpp"

namespace launcher::shell {
namespace {

// The table as the program ships it.
const PermissionTable& shipped_table() {
  // Built on the first call and kept for the rest of the run, so the rows of the shipped test all
  // query one table and the embedded manifest is parsed once.
  static const PermissionTable table = [] {
    auto manifest = parse_manifest(embedded_manifest_document());
    EXPECT_TRUE(manifest.has_value()) << manifest.error();
    return PermissionTable::from_manifest(manifest->permission_sets, manifest->permissions).value();
  }();
  return table;
}

// One call and its expected verdict: window, origin, name and args go to authorize unchanged,
// while what is only the label shown when a row fails.
struct Case {
  const char* what;
  const char* window;
  ContentOrigin origin;
  const char* name;
  Json args;
  bool allowed;
};

TEST(PermissionTable, ShippedGrantsExactlyWhatThePageNeeds) {
  const auto L = ContentOrigin::Local;
  const auto R = ContentOrigin::Remote;
  // Many rows differ from a neighbour in one input, so a failure points at the rule that broke:
  // window.close passes from local content in main, but fails from Remote content and from the
  // window other. For opener.open_url the verdict also hangs on the url argument: https, http,
  // mailto and tel pass, while file, javascript, a missing url and the number 5 are refused.
  const std::vector<Case> cases = {
      {"launcher command", "main", L, "get_config", {{"key", "CLIENTS"}}, true},
      {"launcher command from remote content",
       "main",
       R,
       "get_config",
       {{"key", "CLIENTS"}},
       false},
      {"window drag", "main", L, "window.start_dragging", Json::object(), true},
      {"window close", "main", L, "window.close", Json::object(), true},
      {"window query from the core set", "main", L, "window.inner_size", Json::object(), true},
      {"maximise toggle from the core set", "main", L, "window.toggle_maximize", Json::object(),
       true},
      {"window operation nobody granted", "main", L, "window.set_size", Json::object(), false},
      {"window close from remote content", "main", R, "window.close", Json::object(), false},
      {"window close from another window", "other", L, "window.close", Json::object(), false},
      {"menus by wildcard", "main", L, "menu.append", Json::object(), true},
      {"https address",
       "main",
       L,
       "opener.open_url",
       {{"url", "https://wiki.velmora.example/x"}},
       true},
      {"http address", "main", L, "opener.open_url", {{"url", "http://velmora.example"}}, true},
      {"mail address",
       "main",
       L,
       "opener.open_url",
       {{"url", "mailto:team@velmora.example"}},
       true},
      {"phone number", "main", L, "opener.open_url", {{"url", "tel:+1555"}}, true},
      {"file address", "main", L, "opener.open_url", {{"url", "file:///etc/passwd"}}, false},
      {"javascript address", "main", L, "opener.open_url", {{"url", "javascript:alert(1)"}}, false},
      {"address missing", "main", L, "opener.open_url", Json::object(), false},
      {"address not a string", "main", L, "opener.open_url", {{"url", 5}}, false},
      {"every store operation", "main", L, "store.reload", {{"path", "settings.json"}}, true},
      {"updater check", "main", L, "updater.download_and_install", Json::object(), true},
      {"process restart", "main", L, "process.restart", Json::object(), true},
      {"dialog", "main", L, "dialog.save", Json::object(), true},
      {"store from remote content", "main", R, "store.set", {{"path", "settings.json"}}, false},
  };
  for (const auto& c : cases) {
    const auto result = shipped_table().authorize(c.window, c.origin, c.name, c.args);
    EXPECT_EQ(result.has_value(), c.allowed) << c.what;
    if (!c.allowed) {
      // A refusal's message has to contain the operation name; the next test fixes the full
      // wording.
      EXPECT_NE(result.error().find(c.name), std::string::npos) << c.what;
    }
  }
}

TEST(PermissionTable, WithoutTheTwoWindowGrantsThePageCanNeitherDragNorClose) {
  // In the grant, core:default stands for the two operations of this set, and nothing else is
  // allowed. So toggle_maximize passes, while start_dragging and close are refused even for local
  // content in main.
  const auto sets =
      nlohmann::json::parse(R"({"core:default": ["window.inner_size", "window.toggle_maximize"]})");
  const auto grants =
      nlohmann::json::parse(R"([{"windows": ["main"], "allow": ["core:default"]}])");
  const auto table = PermissionTable::from_manifest(sets, grants).value();
  EXPECT_TRUE(table.authorize("main", ContentOrigin::Local, "window.toggle_maximize", {}));
  for (const char* op : {"window.start_dragging", "window.close"}) {
    const auto refused = table.authorize("main", ContentOrigin::Local, op, Json::object());
    ASSERT_FALSE(refused.has_value()) << op;
    EXPECT_EQ(refused.error(), std::string(op) + " not allowed on window 'main'");
  }
}

TEST(PermissionTable, MalformedTablesAreRejected) {
  const auto sets = nlohmann::json::object();
  // Three kinds of fault: an allow name that is no known set, as sets is empty; a grant without
  // windows; and an allow entry that is an object holding only a scope.
  for (const char* grants :
       {R"([{"windows": ["main"], "allow": ["no-such-set"]}])", R"([{"allow": ["store.get"]}])",
        R"([{"windows": ["main"], "allow": [{"scope": {}}]}])"}) {
    EXPECT_FALSE(PermissionTable::from_manifest(sets, nlohmann::json::parse(grants))) << grants;
  }
}

TEST(Glob, StarMatchesAnyRunAndNothingElseIsSpecial) {
  struct G {
    const char* pattern;
    const char* text;
    bool match;
  };
  for (const auto& g : std::vector<G>{{"https://*", "https://", true},
                                      {"https://*", "https://a/b?c", true},
                                      {"https://*", "http://a", false},
                                      {"*", "", true},
                                      {"a*b*c", "aXbYc", true},
                                      {"a*b*c", "aXbY", false},
                                      {"a?c", "abc", false},
                                      {"tel:*", "xtel:1", false}}) {
    EXPECT_EQ(glob_match(g.pattern, g.text), g.match) << g.pattern << " / " << g.text;
  }
}

TEST(Origin, OnlyTheProgramsOwnOriginIsLocal) {
  struct O {
    const char* uri;
    ContentOrigin origin;
  };
  // Starting with the program's origin is not enough: the next character must be a slash, or the
  // text must end there. An added domain, a port and localhostx all share the prefix and are still
  // Remote.
  for (const auto& o :
       std::vector<O>{{"velmora://localhost/index.html", ContentOrigin::Local},
                      {"velmora://localhost/", ContentOrigin::Local},
                      {"velmora://localhost", ContentOrigin::Local},
                      {"velmora://localhost.evil.example/index.html", ContentOrigin::Remote},
                      {"velmora://localhost:8080/index.html", ContentOrigin::Remote},
                      {"velmora://localhostx/", ContentOrigin::Remote},
                      {"https://localhost/index.html", ContentOrigin::Remote},
                      {"about:blank", ContentOrigin::Remote},
                      {"", ContentOrigin::Remote}}) {
    EXPECT_EQ(classify_origin(o.uri, ASSET_ORIGIN), o.origin) << o.uri;
  }
  EXPECT_EQ(classify_origin("http://localhost:1420/", "http://localhost:1420"),
            ContentOrigin::Local);
  // The same boundary holds after a port: 14200 begins with 1420 but is another port.
  EXPECT_EQ(classify_origin("http://localhost:14200/", "http://localhost:1420"),
            ContentOrigin::Remote);
}

}  // namespace
}  // namespace launcher::shell
