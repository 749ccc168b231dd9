/*
 * Runs a command session from text in memory to a temporary file and checks the lines it wrote,
 * then checks the progress line and the time-left estimate behind it. In the session test, calls
 * go through CommandHandler to tasks that emit events through StdioAppHandle, and events and
 * answers share one LineWriter. The file is read back only after run_session has returned. The
 * estimate tests pass in their own time points, so no test has to wait for real time to pass.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "base/events.hpp"
#include "cli/line_writer.hpp"
#include "cli/progress_view.hpp"
#include "cli/recent_rate.hpp"
#include "cli/session.hpp"
#include "cli/stdio_app_handle.hpp"
#include "support/child_process.hpp"

namespace launcher::cli {
namespace {

// Rewinds first because the position stands at the end after writing, and C requires a
// repositioning call between writing and reading on one stream. The file stays open; the caller
// closes it.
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
  // The system deletes a tmpfile when it is closed, so nothing has to be cleaned up.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  LineWriter out(file);
  StdioAppHandle events(&out);
  TaskRunner tasks;
  std::vector<Command> table = {
      {"chatty", Runs::Task, [](const Json& args, AppHandle& app) -> CommandReply {
         // The tag travels as the phase of each event and as the answer, which lets the reader
         // tell the two calls apart.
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
  // The output is read right after this returns, so both tasks must have finished and answered by
  // then.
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
        // Copies the count at the moment the answer line appears; an event written after its
        // answer would leave it below 500.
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

namespace launcher::cli {
namespace {

TEST(ProgressView, LineShowsPhaseBarPercentBytesAndSpeed) {
  // 512 KiB of 1 MiB is 50%, which fills five of ten cells.
  EXPECT_EQ(progress_line({512U << 10, 1U << 20, 2.5 * 1024 * 1024, "client"}, 10),
            "client [#####.....]  50.0%  512.0 KiB / 1.0 MiB  2.5 MiB/s");
  // The five-letter phase gets one extra space, so its bar lines up with that of the six-letter
  // one.
  EXPECT_EQ(progress_line({100, 100, 0, "hdmap"}, 4), "hdmap  [####] 100.0%  100 B / 100 B  0 B/s");
  // The optional last argument is the seconds left: 150 s is 2.5 minutes, shown as 3. Without it
  // the line ends at the speed.
  EXPECT_EQ(progress_line({25, 100, 5, "client"}, 4, 150.0),
            "client [#...]  25.0%  25 B / 100 B  5 B/s  3 min left");
}

TEST(RecentRate, TimeLeftFollowsTheLastSecondsAndWaitsForEnoughOfThem) {
  using std::chrono::milliseconds;
  const RecentRate::Clock::time_point start{};
  constexpr std::uint64_t MB = 1 << 20;
  RecentRate rate;
  rate.add(start, 0);
  // One millisecond short of two seconds.
  rate.add(start + milliseconds(1999), 5 * MB);
  EXPECT_EQ(rate.seconds_left(100 * MB), std::nullopt);  // too short a history
  // 10 s at 1 MB/s, then 5 s at 4 MB/s: 70 MB left at 4 MB/s.
  rate.reset();
  for (int t = 0; t <= 10; ++t) rate.add(start + milliseconds(1000 * t), t * MB);
  // Continues from 10 MB at 10 s: 14 MB at 11 s, up to 30 MB at 15 s. The faster stretch alone
  // must set the rate, since the average over all 15 s would be 2 MB/s.
  for (int t = 1; t <= 5; ++t) rate.add(start + milliseconds(1000 * (10 + t)), (10 + 4 * t) * MB);
  EXPECT_EQ(rate.seconds_left(100 * MB), 70.0 / 4);
  EXPECT_EQ(rate.seconds_left(30 * MB), std::nullopt);  // nothing left
  // The byte count drops from 30 MB to 1 MB, which marks a new transfer. The old samples no longer
  // count, and a single one gives no rate.
  rate.add(start + milliseconds(16'000), MB);           // a new transfer
  EXPECT_EQ(rate.seconds_left(100 * MB), std::nullopt);
}

TEST(RecentRate, TextsRoundUp) {
  // Rounding goes up to the next unit shown: 42.3 s becomes 43 s and 150 s becomes 3 min. 3900 s
  // is 65 minutes, hence 1 h 5 min.
  const std::pair<double, const char*> cases[] = {{0.2, "1 s left"},  {42.3, "43 s left"},
                                                  {60, "1 min left"}, {150, "3 min left"},
                                                  {3600, "1 h left"}, {3900, "1 h 5 min left"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(time_left_text(seconds), text) << seconds;
}

}  // namespace
}  // namespace launcher::cli
