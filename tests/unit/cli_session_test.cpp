#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "base/events.hpp"
#include "cli/line_writer.hpp"
#include "cli/session.hpp"
#include "cli/stdio_app_handle.hpp"
#include "support/child_process.hpp"

namespace launcher::cli {
namespace {

std::string read_back(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// Two calls that emit many events at the same time: every line stays whole and both calls
// answer under their own id, after their own events.
TEST(CliSession, ConcurrentCallsAnswerUnderTheirIdsWithWholeLines) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  LineWriter out(file);
  StdioAppHandle events(&out);
  TaskRunner tasks;
  std::vector<Command> table = {
      {"chatty", Runs::Task, [](const Json& args, AppHandle& app) -> CommandReply {
         const std::string tag = args.at("tag").get<std::string>();
         for (int i = 0; i < 500; ++i) {
           emit_event(app, EVENT_DOWNLOAD_PROGRESS,
                      DownloadProgress{static_cast<std::uint64_t>(i), 500, 0.0, tag});
         }
         return Json(tag);
       }}};
  CommandHandler handler(events, tasks, table);
  std::istringstream in(R"({"id":1,"cmd":"chatty","args":{"tag":"one"}})"
                        "\n"
                        R"({"id":"two","cmd":"chatty","args":{"tag":"two"}})"
                        "\n"
                        R"({"id":[3],"cmd":"nope"})"
                        "\n");
  EXPECT_EQ(run_session(handler, tasks, in, out), 0);

  std::map<std::string, int> events_seen;
  std::map<std::string, int> events_before_answer;
  std::set<std::string> answers;
  for (const auto& line : testing::lines_of(read_back(file))) {
    const Json parsed = Json::parse(line);  // throws on a torn line
    if (parsed.contains("event")) {
      ++events_seen[parsed["payload"]["phase"].get<std::string>()];
    } else {
      answers.insert(to_wire(parsed));
      if (parsed.contains("ok")) {
        events_before_answer[parsed["ok"].get<std::string>()] =
            events_seen[parsed["ok"].get<std::string>()];
      }
    }
  }
  std::fclose(file);
  EXPECT_EQ(answers, (std::set<std::string>{R"({"id":1,"ok":"one"})", R"({"id":"two","ok":"two"})",
                                            R"({"id":[3],"error":"Unknown command: nope"})"}));
  EXPECT_EQ(events_before_answer["one"], 500);
  EXPECT_EQ(events_before_answer["two"], 500);
}

}  // namespace
}  // namespace launcher::cli

#include "cli/progress_view.hpp"

namespace launcher::cli {
namespace {

TEST(ProgressView, LineShowsPhaseBarPercentBytesAndSpeed) {
  EXPECT_EQ(progress_line({512U << 10, 1U << 20, 2.5 * 1024 * 1024, "client"}, 10),
            "client [#####.....]  50.0%  512.0 KiB / 1.0 MiB  2.5 MiB/s");
  EXPECT_EQ(progress_line({100, 100, 0, "hdmap"}, 4), "hdmap  [####] 100.0%  100 B / 100 B  0 B/s");
}

}  // namespace
}  // namespace launcher::cli
