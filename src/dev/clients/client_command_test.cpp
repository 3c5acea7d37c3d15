/*
 * Pins the exact text of a client's command line: which arguments appear, in which order, and how
 * they are quoted when joined. Most tests are tables of cases compared with whole lists, so an
 * added, dropped or moved argument fails them. The joined form is also run through the launch
 * builder's own splitter, which ties the two sides' quoting rules together.
 */
#include "dev/clients/client_command.h"

#include <gtest/gtest.h>

#include <regex>

#include "game/launch/command.h"

namespace varu::dev {
namespace {

using Args = std::vector<std::string>;

TEST(ClientCommand, TheJvmArgumentsOfLeanAndFullClients) {
  struct Case {
    const char* what;
    ClientLaunchOptions options;
    Args want;
  };
  // None of these cases sets `cds`, so no archive flag may appear; the CDS flags have their own
  // test.
  const Case cases[] = {
      {"lean, packs skipped",
       {.packs = "skip", .heap_mb = 512, .fps = 30, .lean = true},
       {"-XX:+UseG1GC", "-XX:TieredStopAtLevel=1", "-XX:ActiveProcessorCount=2", "-Dsteward.lean=true",
        "-Dsteward.lean.fps=1", "-Dsteward.lean.packs=skip", "-Dsteward.mcp.external=true", "-Dsteward.mcp.port=0",
        "-Dsteward.mcp.allow=commands,screenshots", "-Dsteward.servers=/dev home/server-list.json"}},
      {"lean, frames off, no packs choice",
       {.heap_mb = 512, .fps = 0, .lean = true},
       {"-XX:+UseG1GC", "-XX:TieredStopAtLevel=1", "-XX:ActiveProcessorCount=2", "-Dsteward.lean=true",
        "-Dsteward.lean.fps=0", "-Dsteward.mcp.external=true", "-Dsteward.mcp.port=0",
        "-Dsteward.mcp.allow=commands,screenshots", "-Dsteward.servers=/dev home/server-list.json"}},
      {"full client: no lean flags even with packs and fps",
       {.packs = "load", .heap_mb = 2048, .fps = 60, .lean = false},
       {"-XX:+UseG1GC", "-Dsteward.lean=false", "-Dsteward.mcp.external=true", "-Dsteward.mcp.port=0",
        "-Dsteward.mcp.allow=commands,screenshots", "-Dsteward.servers=/dev home/server-list.json"}},
  };
  // The list's path holds a blank and still stays one argument without quotes: quoting is left to
  // join_jvm_args.
  for (const Case& c : cases)
    EXPECT_EQ(client_command_jvm_args(c.options, "/dev home/server-list.json"), c.want) << c.what;
}

TEST(ClientCommand, TheCdsFlagsOfEachMode) {
  const std::filesystem::path base = "/d/cds/base-0123456789ab.jsa";
  const std::filesystem::path top = "/d/cds/1.20.4-abc-0123456789ab.jsa";
  struct Case {
    CdsMode mode;
    Args want;  // between the lean flags and -Dsteward.lean
  };
  const Case cases[] = {
      {CdsMode::Use, {"-XX:SharedArchiveFile=" + base.string() + ":" + top.string(), "-Xlog:cds=off",
                      "-Xlog:cds+dynamic=off"}},
      {CdsMode::Create, {"-XX:+AutoCreateSharedArchive", "-XX:SharedArchiveFile=" + base.string() + ":" + top.string(),
                         "-Xlog:cds=off", "-Xlog:cds+dynamic=off"}},
      {CdsMode::BaseOnly, {"-XX:SharedArchiveFile=" + base.string(), "-Xlog:cds=off", "-Xlog:cds+dynamic=off"}},
  };
  for (const Case& c : cases) {
    Args got = client_jvm_args({.cds = ClientCds{base, top, c.mode}, .heap_mb = 512, .fps = 1, .lean = true});
    Args want{"-XX:+UseG1GC", "-XX:TieredStopAtLevel=1", "-XX:ActiveProcessorCount=2"};
    // The mode's flags belong between the processor count and the first Steward property, so the
    // wanted list is put together in that order around them.
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.insert(want.end(), {"-Dsteward.lean=true", "-Dsteward.lean.fps=1", "-Dsteward.mcp.external=true",
                             "-Dsteward.mcp.port=0", "-Dsteward.mcp.allow=commands,screenshots"});
    EXPECT_EQ(got, want) << static_cast<int>(c.mode);
  }
}

// The joined string is what the launch builder splits back into words: each
// argument must come back whole.
TEST(ClientCommand, JoinedArgumentsSplitBackWhole) {
  struct Case {
    Args args;
    std::string want;
  };
  // In the fourth case double quotes and backslashes gain a backslash, the single quote only
  // brings the outer quotes, and the empty argument becomes `""`. The tab of the last case stays a
  // real tab between the quotes.
  const Case cases[] = {
      {{}, ""},
      {{"-XX:+UseG1GC", "-Dsteward.lean=true"}, "-XX:+UseG1GC -Dsteward.lean=true"},
      {{"-Dsteward.servers=/home/a b/server-list.json"}, R"("-Dsteward.servers=/home/a b/server-list.json")"},
      {{R"(-Da="q")", R"(-Db=c:\x)", "-Dc=it's", ""}, R"("-Da=\"q\"" "-Db=c:\\x" "-Dc=it's" "")"},
      {{"-Dtab=a\tb", "plain"}, "\"-Dtab=a\tb\" plain"},
  };
  for (const Case& c : cases) {
    const std::string joined = join_jvm_args(c.args);
    EXPECT_EQ(joined, c.want);
    // An empty list is compared as a string only; what the splitter makes of an empty string isn't
    // claimed here.
    if (!c.args.empty()) {
      EXPECT_EQ(game::launch::command::split_command_words(joined), c.args) << joined;
    }
  }
}

TEST(ClientCommand, TheUnitNameAndTheMemoryCap) {
  const std::string unit = client_unit_name("tester1");
  EXPECT_TRUE(std::regex_match(unit, std::regex("varu-dev-client-tester1-[0-9a-f]{6}"))) << unit;
  // Six hex digits allow 16,777,216 endings, so two equal names in a row are very unlikely, though
  // not impossible.
  EXPECT_NE(client_unit_name("tester1"), client_unit_name("tester1"));

  struct Case {
    std::uint32_t heap;
    bool packs;
    std::optional<CdsMode> mode;
    std::uint32_t want;
  };
  // Use and BaseOnly add nothing to 512 + 700 = 1212, while Create makes it 1724. With packs, 2048
  // + 700 + 5120 = 7868, and Create brings that to 8380.
  const Case cases[] = {
      {512, false, std::nullopt, 1212},       {512, false, CdsMode::Use, 1212}, {512, false, CdsMode::BaseOnly, 1212},
      {512, false, CdsMode::Create, 1724},    {2048, true, std::nullopt, 7868}, {2048, true, CdsMode::Create, 8380},
  };
  for (const Case& c : cases) EXPECT_EQ(client_memory_cap_mb(c.heap, c.packs, c.mode), c.want) << c.heap;
}

}  // namespace
}  // namespace varu::dev
