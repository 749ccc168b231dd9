// velmora-cli as other programs see it: its output lines and exit statuses are a contract.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

using testing::lines_of;
using testing::run_child;

// Puts the program's path in front of the arguments, so each test lists only what follows it. The
// vector is taken by value because it is changed here.
testing::ChildResult cli(std::vector<std::string> args, const testing::ChildOptions& options = {}) {
  args.insert(args.begin(), VELMORA_CLI_PATH);
  return run_child(args, options);
}

// Each call prints exactly one line on standard output, errors included; the exit status tells
// them apart, 0 for "ok" and 1 for "error". The cases also fix that keys and command names are
// matched by case: "clients" and "Get_Config" are both refused.
TEST(CliContract, InvokeGetConfig) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"invoke", "get_config", R"({"key":"CLIENTS"})"}, 0, R"({"ok":{"OpenGL":"velm"}})"},
      {{"invoke", "get_config", R"({"key":"S3_CDN_URL"})"},
       0,
       R"({"ok":"https://cdn.velmora.example/client/linux/latest"})"},
      {{"invoke", "get_config", R"({"key":"NOPE"})"},
       1,
       R"({"error":"Config key 'NOPE' not set for platform 'linux'"})"},
      {{"invoke", "get_config", R"({"key":"clients"})"},
       1,
       R"({"error":"Config key 'clients' not set for platform 'linux'"})"},
      {{"invoke", "Get_Config", R"({"key":"CLIENTS"})"},
       1,
       R"({"error":"Unknown command: Get_Config"})"},
      {{"invoke", "is_client_running"}, 1, R"({"error":"Unknown command: is_client_running"})"},
  };
  for (const auto& c : cases) {
    const auto result = cli(c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.args[1];
    EXPECT_EQ(lines_of(result.out), std::vector<std::string>{c.line});
  }

  const auto numeric = cli({"invoke", "get_config", R"({"key":1})"});
  EXPECT_EQ(numeric.exit_status, 1);
  // The full wording of this error is left open. It only has to name the argument at fault and the
  // command.
  const auto error = Json::parse(numeric.out).at("error").get<std::string>();
  EXPECT_NE(error.find("'key'"), std::string::npos);
  EXPECT_NE(error.find("'get_config'"), std::string::npos);
}

// CLIENTS is answered with its "linux" part alone, and the keys come out sorted although the file
// has b before a. A key whose value is null counts as set: it gives {"ok":null} and status 0, not
// the error for a missing key.
TEST(CliContract, ConfigFileReplacesTheBuiltInDocument) {
  testing::TempDir dir;
  testing::write_file(dir / "good.json", R"({"CLIENTS":{"linux":{"b":"x","a":"y"}},"N":null})");
  testing::write_file(dir / "broken.json", R"({"CLIENTS":)");

  auto result = cli(
      {"--config", (dir / "good.json").string(), "invoke", "get_config", R"({"key":"CLIENTS"})"});
  EXPECT_EQ(result.out, "{\"ok\":{\"a\":\"y\",\"b\":\"x\"}}\n");
  result =
      cli({"--config", (dir / "good.json").string(), "invoke", "get_config", R"({"key":"N"})"});
  EXPECT_EQ(result.out, "{\"ok\":null}\n");
  EXPECT_EQ(result.exit_status, 0);

  result = cli(
      {"--config", (dir / "broken.json").string(), "invoke", "get_config", R"({"key":"CLIENTS"})"});
  // A configuration that can't be parsed has its own status, 101, distinct from the 1 of a failed
  // command. The message goes to standard error and standard output stays empty, so a caller
  // reading answers finds none.
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_TRUE(result.err.starts_with("Invalid launcher-config.json")) << result.err;
  EXPECT_EQ(result.out, "");
}

// An id may be any JSON value, here a number and an object, and comes back unchanged. The failed
// second call is reported only in its answer: the session still ends with 0.
TEST(CliContract, SessionAnswersEveryCallUnderItsId) {
  testing::ChildOptions options;
  options.stdin_text = R"({"id":1,"cmd":"get_config","args":{"key":"CLIENTS"}})"
                       "\n"
                       R"({"id":{"n":2},"cmd":"get_config","args":{"key":"MISSING"}})"
                       "\n";
  const auto result = cli({"session"}, options);
  EXPECT_EQ(result.exit_status, 0);
  // The whole output is compared, so the answers must come in the order of the calls with no lines
  // between them.
  EXPECT_EQ(lines_of(result.out),
            (std::vector<std::string>{
                R"({"id":1,"ok":{"OpenGL":"velm"}})",
                R"({"id":{"n":2},"error":"Config key 'MISSING' not set for platform 'linux'"})"}));
}

}  // namespace
}  // namespace launcher
