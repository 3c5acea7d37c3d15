#include "dev/spawn/admission.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "dev/process/rcon.h"
#include "dev/spawn/spawn_test_support.h"
#include "tests/support/fake_mcp.h"
#include "tests/support/fake_rcon.h"

namespace varu::dev {
namespace {

using testing::FakeMcp;
using testing::FakeRcon;
using testing::RconPeerConnection;

const std::vector<std::string> kNames{"Tester1", "Bot_2"};

// A server running outside the bench, reached through RCON, whose console
// answers "whitelist add" as the game does.
class Admission : public ::testing::Test {
 protected:
  SpawnBench s;
  std::mutex heard;
  std::vector<std::string> commands;
  FakeRcon rcon{[this](RconPeerConnection& c, int) {
    if (!c.login()) return;
    while (auto p = c.read()) {
      if (p->type != kRconCommand) {
        c.write(p->id, kRconReply, "");  // the end of a reply
        continue;
      }
      {
        std::lock_guard lock(heard);
        commands.push_back(p->body);
      }
      c.write(p->id, kRconReply, fmt::format("Added {} to the whitelist", p->body.substr(p->body.rfind(' ') + 1)));
    }
  }};

  std::shared_ptr<ServerEntry> server(std::string id, bool running, ServerKind kind = ServerKind::Paper) {
    ServerConfig c = ServersBench::managed(id, 25566, kind);
    c.ports.rcon = rcon.port();
    c.rcon_password = "pw";
    return running ? s.outside(c) : s.b.add(c);
  }
  void file(std::string_view id, std::string_view rel, std::string_view text) {
    s.b.home.write(fmt::format("dev/servers/{}/server/{}", id, rel), text);
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(heard);
    return commands;
  }
};

TEST(WhitelistOn, TheLastEntryInAnyCase) {
  EXPECT_TRUE(whitelist_on("white-list=TRUE\n"));
  EXPECT_TRUE(whitelist_on("white-list=false\nwhite-list=True\n"));
  EXPECT_FALSE(whitelist_on("white-list=true\nwhite-list=false\n"));
  EXPECT_FALSE(whitelist_on("enforce-whitelist=true\n"));
  EXPECT_FALSE(whitelist_on("white-list=yes\n"));
  EXPECT_FALSE(whitelist_on("pvp=true\n"));
  EXPECT_TRUE(whitelist_on("white-list:True"));
  EXPECT_FALSE(whitelist_on(""));
}

TEST_F(Admission, AnOutsideAddressAdmitsNobody) {
  auto admitted = admit_test_players(*s.b.manager, std::nullopt, kNames);
  ASSERT_TRUE(admitted);
  EXPECT_TRUE(admitted->empty());
  EXPECT_EQ(rcon.connections(), 0);
}

TEST_F(Admission, StewardAdmitsEveryoneWhateverTheWhitelist) {
  std::mutex calls_lock;
  std::vector<nlohmann::json> calls;
  FakeMcp steward;  // after what its script reads: it stops before they go
  steward.script([&](const testing::McpExchange& x) {
    if (x.method() == "initialize") return FakeMcp::json_result(x.message["id"], nlohmann::json::object(), "s1");
    if (x.is_notification()) return FakeMcp::accepted();
    std::lock_guard lock(calls_lock);
    calls.push_back(x.message["params"]);
    return FakeMcp::json_result(x.message["id"], {{"content", nlohmann::json::array()}, {"isError", false}});
  });
  server("lobby", true);
  file("lobby", "server.properties", "white-list=false\n");
  file("lobby", "plugins/Steward/mcp.json", fmt::format(R"({{"url":"{}","token":"t"}})", steward.url()));
  auto admitted = admit_test_players(*s.b.manager, std::string("lobby"), kNames);
  ASSERT_TRUE(admitted) << message_of(admitted.error());
  EXPECT_EQ(*admitted, kNames);
  std::lock_guard lock(calls_lock);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["name"], "test_players");
  EXPECT_EQ(calls[0]["arguments"], (nlohmann::json{{"action", "add"}, {"names", kNames}}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Admission, WithoutStewardTheConsoleWhitelistsWhenTheListIsOn) {
  // A Steward whose `test_players` answers with an error: the console
  // commands then go through its `server_command`.
  FakeMcp refusing;
  refusing.script([&](const testing::McpExchange& x) {
    if (x.method() == "initialize") return FakeMcp::json_result(x.message["id"], nlohmann::json::object(), "s1");
    if (x.is_notification()) return FakeMcp::accepted();
    const auto& params = x.message["params"];
    if (params.value("name", "") != "server_command")
      return FakeMcp::json_result(x.message["id"], {{"content", nlohmann::json::array()}, {"isError", true}});
    const std::string command = params["arguments"].value("command", "");
    {
      std::lock_guard lock(heard);
      commands.push_back(command);
    }
    const std::string said = fmt::format("Added {} to the whitelist", command.substr(command.rfind(' ') + 1));
    return FakeMcp::json_result(x.message["id"], {{"content", {{{"type", "text"}, {"text", said}}}}});
  });
  struct Case {
    const char* id;
    std::optional<std::string> properties;
    std::optional<std::string> steward_url;
    ServerKind kind;
    bool whitelisted;
  };
  const Case cases[] = {
      {"down", "motd=x\nwhite-list=TRUE\n", "http://127.0.0.1:1/mcp", ServerKind::Paper, true},
      {"refusing", "white-list=true\n", refusing.url(), ServerKind::Paper, true},
      {"off", "white-list=false\n", std::nullopt, ServerKind::Paper, false},
      {"missing", std::nullopt, std::nullopt, ServerKind::Paper, false},
      {"proxy", "white-list=true\n", std::nullopt, ServerKind::Velocity, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    {
      std::lock_guard lock(heard);
      commands.clear();
    }
    server(c.id, true, c.kind);
    if (c.properties) file(c.id, "server.properties", *c.properties);
    if (c.steward_url) file(c.id, "plugins/Steward/mcp.json", fmt::format(R"({{"url":"{}","token":"t"}})", *c.steward_url));
    auto admitted = admit_test_players(*s.b.manager, std::string(c.id), kNames);
    ASSERT_TRUE(admitted) << message_of(admitted.error());
    EXPECT_EQ(*admitted, c.whitelisted ? kNames : std::vector<std::string>{});
    EXPECT_EQ(sent(), c.whitelisted ? (std::vector<std::string>{"whitelist add Tester1", "whitelist add Bot_2"})
                                    : std::vector<std::string>{});
  }
}

TEST_F(Admission, AServerThatStoppedFailsTheAdmission) {
  server("gone", false);
  file("gone", "server.properties", "white-list=true\n");
  auto admitted = admit_test_players(*s.b.manager, std::string("gone"), kNames);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(code_of(admitted.error()), "dev_server_stopped");
  EXPECT_TRUE(sent().empty());
  auto unknown = admit_test_players(*s.b.manager, std::string("nowhere"), kNames);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(code_of(unknown.error()), "dev_unknown_server");
}

}  // namespace
}  // namespace varu::dev
