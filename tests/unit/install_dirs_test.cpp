#include "platform/install_dirs.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>

#include "support/fake_environment.hpp"

namespace launcher::platform {
namespace {

std::string database_home() { return getpwuid(getuid())->pw_dir; }

TEST(InstallDirs, FollowTheXdgAndHomeRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string install;
    std::string settings;
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/p"}},
       "/data/Velmora/velm",
       "/home/p/.otclient"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/p"}},
       "/home/p/.local/share/Velmora/velm",
       "/home/p/.otclient"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}},
       "/home/p/.local/share/Velmora/velm",
       "/home/p/.otclient"},
      {{{"HOME", ""}},
       database_home() + "/.local/share/Velmora/velm",
       database_home() + "/.otclient"},
      {{}, database_home() + "/.local/share/Velmora/velm", database_home() + "/.otclient"},
  };
  for (const auto& c : cases) {
    const auto env = testing::environment_of(c.env);
    EXPECT_EQ(client_install_dir(env).value(), c.install);
    EXPECT_EQ(otclient_config_dir(env).value(), c.settings);
  }
}

}  // namespace
}  // namespace launcher::platform
