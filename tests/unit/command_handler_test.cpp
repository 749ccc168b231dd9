/*
 * Sends calls by name through CommandHandler and checks who answers, on which thread and with what
 * text. Inline commands answer before handle() returns, so call() can hand back the answer
 * directly. Task commands answer later from another thread, so their tests wait on promises
 * instead. Tests use either the real command table or a small one built on the spot. The last test
 * checks the JSON text of event payloads without a handler.
 */
#include "base/command_handler.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/events.hpp"
#include "commands/command_table.hpp"
#include "commands/config/config.hpp"
#include "support/recording_app.hpp"

namespace launcher {
namespace {

class CommandHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A second init_config_from ends the process, and the suite setup runs again when tests are
    // repeated in one process. The static local makes sure the config is set only once.
    static const bool once = [] {
      commands::config::init_config_from(
          R"({"CLIENTS":{"linux":{"OpenGL":"velm"}},"B":{"b":1,"a":2}})");
      return true;
    }();
    (void)once;
  }

  // Calls the handler and returns whether it took the call plus the answer, if any came.
  static std::pair<bool, std::optional<CommandReply>> call(CommandHandler& handler,
                                                           std::string name, Json args) {
    // The callback writes to this local by reference, so call() suits only commands that answer
    // before handle() returns. A task's late answer would write to a stack frame that is gone.
    std::optional<CommandReply> answer;
    const bool handled = handler.handle(
        {std::move(name), std::move(args), [&answer](CommandReply r) { answer = std::move(r); }});
    return {handled, answer};
  }

  // Members are destroyed in reverse order, so app_ still exists while tasks_ is torn down.
  testing::RecordingApp app_;
  TaskRunner tasks_;
};

TEST_F(CommandHandlerTest, UnknownNamesAreNotHandled) {
  CommandHandler handler(app_, tasks_, commands::launcher_commands());
  // Names must match exactly: other letter case, a trailing space and the empty string all count
  // as unknown, and the callback is not called for them.
  for (const char* name : {"GET_CONFIG", "Get_Config", "is_client_running", "", "get_config "}) {
    const auto [handled, answer] = call(handler, name, Json::object());
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(answer.has_value()) << name;
  }
}

TEST_F(CommandHandlerTest, GetConfigAnswersInlineWithSortedObjects) {
  CommandHandler handler(app_, tasks_, commands::launcher_commands());
  auto [handled, answer] = call(handler, "get_config", {{"key", "CLIENTS"}});
  ASSERT_TRUE(handled);
  ASSERT_TRUE(answer.has_value()) << "get_config must answer before handle() returns";
  EXPECT_EQ(to_wire(answer->value()), R"({"OpenGL":"velm"})");

  // B has no platform keys, so the whole object comes back, with its keys sorted although the
  // document has b first.
  std::tie(handled, answer) = call(handler, "get_config", {{"key", "B"}});
  EXPECT_EQ(to_wire(answer->value()), R"({"a":2,"b":1})");

  // Keys are case-sensitive too. The error names the platform, so this expectation holds on Linux
  // only.
  std::tie(handled, answer) = call(handler, "get_config", {{"key", "clients"}});
  EXPECT_EQ(answer->error(), "Config key 'clients' not set for platform 'linux'");
}

TEST_F(CommandHandlerTest, ArgumentErrorsNameTheArgumentAndCommand) {
  CommandHandler handler(app_, tasks_, commands::launcher_commands());
  // A missing key, one of the wrong type and an explicit null must all be reported as errors, not
  // thrown at the caller.
  for (const Json& args : {Json::object(), Json{{"key", 5}}, Json{{"key", nullptr}}}) {
    const auto [handled, answer] = call(handler, "get_config", args);
    ASSERT_TRUE(handled && answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_NE(answer->error().find("'key'"), std::string::npos) << answer->error();
    EXPECT_NE(answer->error().find("'get_config'"), std::string::npos) << answer->error();
  }
}

TEST_F(CommandHandlerTest, TaskCommandsRunOnTheirOwnThreadWithoutBlockingTheCaller) {
  std::promise<void> release;
  // The body waits for this until release is set below. If handle() ran the body inline, it would
  // not return and the test would hang here instead of failing.
  auto released = release.get_future().share();
  std::promise<std::thread::id> ran_on;
  std::vector<Command> table = {{"slow", Runs::Task, [&](const Json&, AppHandle&) -> CommandReply {
                                   ran_on.set_value(std::this_thread::get_id());
                                   released.wait();
                                   return Json("done");
                                 }}};
  CommandHandler handler(app_, tasks_, table);
  std::promise<CommandReply> answered;
  ASSERT_TRUE(handler.handle(
      {"slow", Json::object(), [&](CommandReply r) { answered.set_value(std::move(r)); }}));
  // handle() has returned while the body still waits: the caller was not blocked.
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  // Set only after ran_on has delivered, which proves that the body had started on its own thread
  // while the caller was free to go on.
  release.set_value();
  EXPECT_EQ(answered.get_future().get().value(), "done");
}

// An exception that escapes a thread's function ends the process, so the throw has to be turned
// into an error reply before it gets that far.
TEST_F(CommandHandlerTest, ABodyThatThrowsStillAnswersOnce) {
  std::vector<Command> table = {{"boom", Runs::Task, [](const Json&, AppHandle&) -> CommandReply {
                                   throw std::runtime_error("kaput");
                                 }}};
  CommandHandler handler(app_, tasks_, table);
  // A promise can be set only once; a second answer would make set_value throw std::future_error.
  std::promise<CommandReply> answered;
  ASSERT_TRUE(handler.handle(
      {"boom", Json::object(), [&](CommandReply r) { answered.set_value(std::move(r)); }}));
  const auto reply = answered.get_future().get();
  ASSERT_FALSE(reply.has_value());
  EXPECT_NE(reply.error().find("kaput"), std::string::npos);
}

TEST(EventPayloads, SerialiseInDeclarationOrder) {
  testing::RecordingApp app;
  emit_event(app, EVENT_DOWNLOAD_PROGRESS, DownloadProgress{65536, 100000, 1.5, "client"});
  emit_event(app, EVENT_DOWNLOAD_COMPLETE,
             DownloadComplete{false, {"Attempt 4: HTTP 404 Not Found"}, 0});
  emit_update_staged(app);
  const auto events = app.events();
  ASSERT_EQ(events.size(), 3U);
  // Sorted keys would put phase first, so this text shows that payload fields keep their own
  // order, unlike the config objects above.
  EXPECT_EQ(to_wire(events[0].payload),
            R"({"received":65536,"total":100000,"speed":1.5,"phase":"client"})");
  EXPECT_EQ(to_wire(events[1].payload),
            R"({"success":false,"errors":["Attempt 4: HTTP 404 Not Found"],"files_downloaded":0})");
  EXPECT_EQ(events[2].name, "update-staged");
  // This event carries no data, and its payload is null rather than an empty object.
  EXPECT_TRUE(events[2].payload.is_null());
}

}  // namespace
}  // namespace launcher
