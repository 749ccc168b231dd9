/*
 * Tests settings kept as a JSON object in a file, from the plain read and write functions up to
 * the stores built on them. A StoreRegistry hands out one shared store per path under its root;
 * get and set work on a copy in memory, and each set pushes a delayed save further back, while
 * save and save_all write at once. The timing tests use the real clock and poll the disk until the
 * file appears.
 */
#include "plugins/store/settings_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugins/store/store_file.hpp"
#include "support/temp_dir.hpp"

namespace launcher::plugins::store {
namespace {

using namespace std::chrono_literals;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

// Polls for `path` and returns how long it took to appear, measured from `since`.
std::chrono::milliseconds wait_for_file(const std::filesystem::path& path,
                                        std::chrono::steady_clock::time_point since) {
  // Bounds the wait, so a save that never happens fails the test instead of hanging it. The limit
  // runs from this call, not from since, which may lie further back.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << path << " never appeared";
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(StoreFile, AnythingButAJsonObjectLoadsAsAnEmptyStore) {
  TempDir dir;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"object", R"({"autoPlay": true, "closeOnLaunch": false})"},
      {"empty file", ""},
      {"not json", "{autoPlay: yes"},
      {"array", "[true]"},
      {"string", R"("autoPlay")"},
  };
  for (const auto& [name, content] : cases) write_file(dir / name, content);
  EXPECT_EQ(to_wire(read_store_file(dir / "object")), R"({"autoPlay":true,"closeOnLaunch":false})");
  // The file called missing was never written, so the loop also covers a path with nothing there.
  for (const char* name : {"empty file", "not json", "array", "string", "missing"}) {
    EXPECT_EQ(read_store_file(dir / name), Json::object()) << name;
  }
  EXPECT_EQ(read_store_file(dir.path()), Json::object()) << "a folder in the file's place";
}

TEST(StoreFile, WritesTwoSpaceJsonThroughATemporaryFileIntoNewFolders) {
  TempDir dir;
  const auto file = dir / "a/b/com.velmora.launcher/settings.json";
  Json data = Json::object();
  data["autoPlay"] = true;
  data["closeOnLaunch"] = false;
  ASSERT_TRUE(write_store_file(file, data));
  EXPECT_EQ(read_file(file), "{\n  \"autoPlay\": true,\n  \"closeOnLaunch\": false\n}");

  ASSERT_TRUE(write_store_file(file, Json::object()));
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"})
      << "no temporary file may be left behind";
}

TEST(StoreFile, AFolderThatCannotBeCreatedFailsTheWrite) {
  TempDir dir;
  // A regular file at the folder's path makes creating the folder fail whatever the user's rights,
  // so this test needs no check for root.
  write_file(dir / "blocker", "a file where the folder should be");
  const auto saved = write_store_file(dir / "blocker/settings.json", Json::object());
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("blocker"), std::string::npos) << saved.error();
}

TEST(SettingsStore, ABurstOfSetsEndsInOneSaveAfterTheLatest) {
  TempDir dir;
  // Long enough to tell a restarted delay from one that ran on. The sets come at about 0, 200 and
  // 200 ms, so the save is due at 800 ms or later; if the first set's delay ran on, the file would
  // appear at about 600 ms, only 400 ms after the latest set.
  constexpr auto DELAY = 600ms;
  StoreRegistry registry(dir.path(), DELAY);
  auto store = registry.open("settings.json").value();
  const auto file = dir / "settings.json";
  EXPECT_FALSE(std::filesystem::exists(file)) << "opening alone writes nothing";

  const auto first = std::chrono::steady_clock::now();
  store->set("autoPlay", true);
  std::this_thread::sleep_for(DELAY / 3);
  store->set("closeOnLaunch", false);
  // Taken before the set, so the measured time can only be longer than the store's own delay, not
  // shorter.
  const auto last = std::chrono::steady_clock::now();
  store->set("autoPlay", false);  // the later value of the same key wins
  EXPECT_FALSE(std::filesystem::exists(file));

  const auto appeared = wait_for_file(file, last);
  EXPECT_GE(appeared, DELAY) << "the save must wait for the delay after the latest set";
  // The file is already there, so this returns at once with the time since the first set, at least
  // 200 + 600 ms.
  EXPECT_GE(wait_for_file(file, first), DELAY + DELAY / 3);
  EXPECT_EQ(read_file(file), "{\n  \"autoPlay\": false,\n  \"closeOnLaunch\": false\n}");
}

TEST(SettingsStore, ShippedDelayIs100ms) {
  TempDir dir;
  StoreRegistry registry(dir.path());
  auto store = registry.open("settings.json").value();
  const auto set_at = std::chrono::steady_clock::now();
  store->set("autoPlay", true);
  const auto appeared = wait_for_file(dir / "settings.json", set_at);
  EXPECT_GE(appeared, 100ms);
  EXPECT_LT(appeared, 2000ms);
}

TEST(SettingsStore, OneStorePerPathSharedByEveryOpener) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"closeOnLaunch": false})");
  StoreRegistry registry(dir.path());
  auto a = registry.open("settings.json").value();
  // Another spelling of the same path has to reach the same store, or two copies in memory would
  // overwrite each other's saves.
  auto b = registry.open("./settings.json").value();
  EXPECT_EQ(a.get(), b.get());
  a->set("autoPlay", true);
  EXPECT_EQ(b->get("autoPlay"), Json(true)) << "a change is seen at once, before any save";
  EXPECT_EQ(b->get("closeOnLaunch"), Json(false));
  EXPECT_EQ(b->get("missing"), std::nullopt);
  EXPECT_EQ(registry.find("settings.json").value().get(), a.get());
  EXPECT_FALSE(registry.find("other.json").has_value());

  // A path may not leave the registry's folder: a/../../x.json goes one level down and two up, and
  // so ends outside it.
  for (const char* outside : {"../settings.json", "/tmp/settings.json", "a/../../x.json", ""}) {
    EXPECT_FALSE(registry.open(outside).has_value()) << outside;
  }
}

TEST(SettingsStore, ExitSavesEveryOpenStoreAtOnce) {
  TempDir dir;
  // With a 10 s delay no delayed save is due before the checks, so the contents read below must
  // come from save_all.
  StoreRegistry registry(dir.path() / "com.velmora.launcher", 10s);
  registry.open("settings.json").value();
  registry.open("changed.json").value()->set("autoPlay", true);  // its delayed save is far off
  write_file(dir / "com.velmora.launcher/malformed.json", "not json");
  registry.open("malformed.json").value()->set("closeOnLaunch", false);

  registry.save_all();
  EXPECT_EQ(read_file(dir / "com.velmora.launcher/settings.json"), "{}");
  EXPECT_EQ(read_file(dir / "com.velmora.launcher/changed.json"), "{\n  \"autoPlay\": true\n}");
  EXPECT_EQ(read_file(dir / "com.velmora.launcher/malformed.json"),
            "{\n  \"closeOnLaunch\": false\n}")
      << "a malformed file is replaced by the changed key only";
}

TEST(SettingsStore, OperationsOverTheInMemoryCopy) {
  TempDir dir;
  write_file(dir / "s.json", R"({"a": 1, "b": [2]})");
  StoreRegistry registry(dir.path(), 10s);
  auto store = registry.open("s.json", false).value();
  EXPECT_EQ(store->length(), 2U);
  EXPECT_EQ(to_wire(store->keys()), R"(["a","b"])");
  EXPECT_EQ(to_wire(store->entries()), R"([["a",1],["b",[2]]])");
  EXPECT_TRUE(store->erase("a"));
  EXPECT_FALSE(store->erase("a"));
  EXPECT_EQ(to_wire(store->values()), R"([[2]])");
  // The erase changed only the copy in memory; the file still holds a, so reading it again brings
  // the key back.
  store->reload();
  EXPECT_TRUE(store->has("a")) << "reload drops unsaved changes";
  store->clear();
  EXPECT_EQ(store->length(), 0U);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(dir / "s.json"), "{}");
}

}  // namespace
}  // namespace launcher::plugins::store
