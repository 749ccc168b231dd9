/*
 * Checks that BuiltOnce keeps the first successful result of a factory and hands it to later
 * callers, while a failure is not kept. The factories count their own runs, which shows whether a
 * call built something or reused the stored value.
 */
#include "base/built_once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace launcher {
namespace {

TEST(BuiltOnce, AFailedBuildStoresNothingAndTheNextCallTriesAgain) {
  BuiltOnce<std::string> value;
  int builds = 0;
  const auto failing = [&]() -> Result<std::string> {
    ++builds;
    return fail("TLS layer unavailable");
  };
  const auto working = [&]() -> Result<std::string> {
    ++builds;
    return std::string("client");
  };
  EXPECT_EQ(value.get(failing), Result<std::string>(fail("TLS layer unavailable")));
  EXPECT_EQ(value.get(working), "client");
  // The failing factory would give an error and raise the count to 3 if it ran.
  EXPECT_EQ(value.get(failing), "client");  // built: the factory is not asked again
  EXPECT_EQ(builds, 2);
}

TEST(BuiltOnce, ConcurrentFirstCallsBuildOnce) {
  BuiltOnce<int> value;
  std::atomic<int> builds = 0;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The count doubles as the value: a second build would return 2, and the thread that got it
      // would fail.
      const auto got = value.get([&]() -> Result<int> { return ++builds; });
      EXPECT_EQ(got, 1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace launcher
