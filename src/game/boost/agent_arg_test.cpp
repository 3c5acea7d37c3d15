#include "game/boost/agent_arg.h"

#include <gtest/gtest.h>

#include <fstream>

#include "game/boost/agent_jar.h"
#include "tests/support/temp_dir.h"

namespace varu::game::boost {
namespace {

namespace fs = std::filesystem;

TEST(PrepareBoostAgent, PutsTheAgentFirst) {
  varu::testing::TempDir dir;
  const core::Paths paths{dir.path()};
  struct Case {
    const char* version;
    bool varu;
    const char* look;
  };
  for (const Case& c : {Case{"26.1", false, "neutral"}, Case{"26.1-snapshot-3", true, "varu"}}) {
    std::vector<std::string> args{"-Xmx2G", "-Dfoo=bar"};
    ASSERT_TRUE(prepare_boost_agent(args, paths, true, c.version, c.varu));
    const fs::path jar = dir.path() / "boost" / boost_jar_name();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "-javaagent:" + jar.string() + "=mc=" + c.version + ",look=" + c.look);
    EXPECT_EQ(args[1], "-Xmx2G");
    EXPECT_EQ(fs::file_size(jar), agent_jar_bytes().size());
  }
}

TEST(PrepareBoostAgent, LeavesTheCommandAloneWhenItCantOrShouldnt) {
  varu::testing::TempDir dir;
  const fs::path with_equals = dir.path() / "data=1";
  fs::create_directories(with_equals);
  const fs::path comma = dir.path() / "comma";
  fs::create_directories(comma);
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(blocked);
  std::ofstream(blocked / "boost") << "a file where the folder belongs";
  struct Case {
    fs::path data;
    bool on;
    const char* version;
  };
  const Case cases[] = {
      {dir.path(), false, "26.1"},   // Boost off
      {dir.path(), true, "1.21.11"},  // too old
      {comma, true, "26.1,x"},        // a comma would end the version early
      {with_equals, true, "26.1"},    // "=" in the jar path
      {blocked, true, "26.1"},        // the jar can't be written
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-Xmx2G"};
    EXPECT_FALSE(prepare_boost_agent(args, core::Paths{c.data}, c.on, c.version, false)) << c.data << " " << c.version;
    EXPECT_EQ(args, std::vector<std::string>{"-Xmx2G"});
  }
  EXPECT_FALSE(fs::exists(dir.path() / "boost")) << "off and unsupported versions write no jar";
}

}  // namespace
}  // namespace varu::game::boost
