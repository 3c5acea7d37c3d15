/*
 * Tests the endpoint file reader, the stamp text, the mod check and the instance scan on real
 * files in temporary folders. The `file` helper writes the JSON with the test's own process id
 * unless told otherwise, so its files name a live process by default. A case then spoils one
 * thing, such as the host, the state or the pid, and expects the endpoint to vanish.
 */
#include "dev/mcp_tools/client_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/util/child_process.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// A process id that no process has any more: a child that ended and was reaped.
std::uint32_t ended_pid() {
  auto child = core::ChildProcess::start({.argv = {"/bin/true"}, .env = core::environment_without({})});
  EXPECT_TRUE(child);
  // EXPECT_TRUE records a failure but goes on, so this return keeps the empty result from being
  // used.
  if (!child) return 0;
  const auto pid = static_cast<std::uint32_t>(child->pid());
  // The wait reaps the child. Until then it would be a zombie, and its id would still exist.
  EXPECT_TRUE(child->wait());
  return pid;
}

// `extra` is put in raw behind the other members, so it has to begin with a comma, as in `,
// "state": "stopped"`. With `pid` set to nullopt the member is left out.
std::string file(std::string_view url, std::string_view extra = "", std::optional<std::uint32_t> pid = getpid()) {
  std::string out = "{\"url\": \"" + std::string(url) + "\", \"token\": \"t0k\"";
  if (pid) out += ", \"pid\": " + std::to_string(*pid);
  out += extra;
  return out + "}";
}

TEST(ReadClientFile, OnlyALiveLoopbackEndpointWithATokenCounts) {
  testing::TempDir dir;
  const std::uint32_t dead = ended_pid();
  struct Case {
    const char* what;
    std::string text;
    bool endpoint;
  };
  const Case cases[] = {
      {"localhost", file("http://localhost:7000/mcp"), true},
      {"127.0.0.1", file("http://127.0.0.1:7000/mcp"), true},
      {"127.4.5.6", file("http://127.4.5.6:7000/mcp"), true},
      {"[::1]", file("http://[::1]:7000/mcp"), true},
      {"0.0.0.0", file("http://0.0.0.0:7000/mcp"), false},
      {"192.168.1.2", file("http://192.168.1.2:7000/mcp"), false},
      {"another name", file("http://example.test:7000/mcp"), false},
      {"IPv4-mapped loopback", file("http://[::ffff:127.0.0.1]:7000/mcp"), false},
      {"no host", file("file:///tmp/x"), false},
      {"not a URL", file("::"), false},
      {"stopped", file("http://127.0.0.1:7000/mcp", ", \"state\": \"stopped\""), false},
      {"Stopped is another word", file("http://127.0.0.1:7000/mcp", ", \"state\": \"Stopped\""), true},
      {"an empty token", "{\"url\": \"http://127.0.0.1:7000/mcp\", \"token\": \"\", \"pid\": 1}", false},
      {"no pid", file("http://127.0.0.1:7000/mcp", "", std::nullopt), false},
      {"an ended process", file("http://127.0.0.1:7000/mcp", "", dead), false},
      {"a member twice", file("http://127.0.0.1:7000/mcp", ", \"token\": \"again\""), false},
      {"a pid of the wrong type", "{\"url\": \"http://127.0.0.1:7000/mcp\", \"token\": \"t\", \"pid\": \"1\"}", false},
      {"no url", "{\"token\": \"t\", \"pid\": 1}", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases write to one path, so each file replaces the one before it.
    const fs::path p = dir.write("client-mcp.json", c.text);
    EXPECT_EQ(read_client_file(p).has_value(), c.endpoint);
  }
  EXPECT_FALSE(read_client_file(dir / "missing.json"));
}

TEST(ReadClientFile, TheRecordAndItsStamp) {
  testing::TempDir dir;
  // The unknown member `x` must not spoil the record.
  const fs::path p = dir.write("g/config/steward/client-mcp.json", file("http://127.0.0.1:7000/mcp", ", \"state\": \"menu\", \"x\": [1]"));
  const auto e = client_file_endpoint(dir / "g");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->url, "http://127.0.0.1:7000/mcp");
  EXPECT_EQ(e->token, "t0k");
  EXPECT_EQ(e->state, "menu");
  EXPECT_EQ(e->pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(e->found, "client-mcp.json");
  // This kind of file gives no version, so the field stays unset.
  EXPECT_FALSE(e->version);
  ASSERT_TRUE(e->stamp);
  EXPECT_FALSE(e->stamp->empty());
  // The stamp's value depends on when the file was written, so only its form is checked: decimal
  // digits.
  EXPECT_TRUE(std::all_of(e->stamp->begin(), e->stamp->end(), [](char c) { return c >= '0' && c <= '9'; }));

  const fs::path q = dir.write("h/config/steward/client-mcp.json", file("http://127.0.0.1:7000/mcp"));
  EXPECT_FALSE(read_client_file(q)->state);
}

TEST(MillisText, WholeMillisecondsSince1970) {
  using namespace std::chrono;
  // The extra 999 microseconds are cut off, not rounded up to 124.
  EXPECT_EQ(millis_text(system_clock::time_point(milliseconds(1'700'000'000'123) + microseconds(999))), "1700000000123");
  // 1970 itself is the first moment with a text; one millisecond earlier gives none.
  EXPECT_EQ(millis_text(system_clock::time_point()), "0");
  EXPECT_EQ(millis_text(system_clock::time_point(-milliseconds(1))), "");
}

TEST(HasStewardMod, ALowerCaseNameThatBeginsStewardAndEndsJar) {
  struct Case {
    const char* name;
    bool mod;
  };
  // The dash is part of the beginning, so "steward.jar" fails, while "steward-.jar" passes with
  // nothing between the two parts.
  const Case cases[] = {{"Steward-Client-1.2.JAR", true}, {"steward-client-1.0.jar", true}, {"steward.jar", false},
                        {"my-steward-1.0.jar", false},      {"steward-.jar", true},            {"steward-1.0.zip", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.write(std::string("mods/") + c.name, "jar");
    // An unrelated jar beside the tested one must neither count as the mod nor end the search.
    dir.write("mods/other.jar", "jar");
    EXPECT_EQ(has_steward_mod(dir.path()), c.mod);
  }
  // Without a `mods` folder the answer is false, not an error.
  testing::TempDir empty;
  EXPECT_FALSE(has_steward_mod(empty.path()));
}

TEST(ScanInstanceGames, InstancesWithAnEndpointSortedById) {
  testing::TempDir dir;
  const std::string ok = file("http://127.0.0.1:7000/mcp");
  // `b` is written before `a`, so the expected order comes from the sort and not from the order of
  // creation.
  dir.write("instances/b/minecraft/config/steward/client-mcp.json", ok);
  dir.write("instances/b/instance.json", R"({"name": "Bee"})");
  dir.write("instances/a/minecraft/config/steward/client-mcp.json", ok);
  // A name that isn't a string is passed over, and the game keeps its id "a" as its name.
  dir.write("instances/a/instance.json", R"({"name": 7})");
  dir.write("instances/c/minecraft/config/steward/client-mcp.json", file("http://127.0.0.1:7000/mcp", ", \"state\": \"stopped\""));
  dir.write("instances/d/instance.json", R"({"name": "No endpoint"})");
  dir.write("instances/e/minecraft/config/steward/client-mcp.json", ok);
  const auto games = scan_instance_games(dir / "instances");
  // Of the five folders, `c` drops out as stopped and `d` for want of an endpoint file.
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].id, "a");
  EXPECT_EQ(games[0].name, "a");
  EXPECT_EQ(games[1].id, "b");
  EXPECT_EQ(games[1].name, "Bee");
  EXPECT_EQ(games[2].name, "e");  // no instance.json
  EXPECT_TRUE(games[1].endpoint);
  EXPECT_TRUE(scan_instance_games(dir / "nowhere").empty());
}

}  // namespace
}  // namespace varu::dev
