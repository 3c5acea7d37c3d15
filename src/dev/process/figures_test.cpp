/*
 * Checks the polls against a scripted game, then against a fake RCON server over a real socket,
 * and the port probe against loopback ports. ScriptedGame answers from a table and records each
 * command in order, so the tests can check what was asked as well as what was read. The
 * UnknownCommands set is shared between polls where learning is tested and new where a case must
 * not depend on an earlier one.
 */
#include "dev/process/figures.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "dev/process/rcon.h"
#include "tests/support/fake_rcon.h"
#include "tests/support/loopback_socket.h"

namespace varu::dev {
namespace {

// A game that answers commands from a table; records what it was asked.
struct ScriptedGame {
  std::map<std::string, std::string> answers;
  std::vector<std::string> asked;
  // The sender holds a pointer to this game, so the game must outlive it.
  CommandSender sender() {
    return [this](std::string_view command) -> core::Result<std::string> {
      asked.emplace_back(command);
      auto it = answers.find(std::string(command));
      // A command missing from the table fails like a broken connection. That differs from an
      // "unknown command" reply, which would teach the fallback.
      if (it == answers.end()) return core::fail(core::CoreError::area("rcon_failed", "The RCON connection failed."));
      return it->second;
    };
  }
};

TEST(FigurePolls, ByServerKind) {
  // The literals are split because a hex escape takes in every hex digit after it, and both "6"
  // and "a" are hex digits.
  ScriptedGame paper{{{"spigot:tps", "\xC2\xA7" "6TPS from last 1m, 5m, 15m: \xC2\xA7" "a*20.0, 19.9, 19.8"},
                      {"paper:mspt", "Server tick times: 1.2/0.9/3.4, 2/1/5"},
                      {"minecraft:list", "There are 2 of a max of 20 players online: a, b"}}};
  UnknownCommands unknown;
  auto sender = paper.sender();
  GameFigures f = poll_server_figures(ServerKind::Paper, &sender, unknown, nullptr);
  EXPECT_EQ(f.tps, 20.0);
  EXPECT_EQ(f.mspt, 1.2);
  EXPECT_EQ(f.players, 2u);
  EXPECT_EQ(f.max_players, 20u);

  ScriptedGame proxy;
  auto proxy_sender = proxy.sender();
  EXPECT_FALSE(poll_server_figures(ServerKind::Velocity, &proxy_sender, unknown, nullptr).any());
  // A proxy is turned away before any command is sent.
  EXPECT_TRUE(proxy.asked.empty());

  struct TickCase {
    const char* answer;
    double mspt;
    double tps;
  };
  // 1000 / 0.5 is 2000, capped at 20; 1000 / 100 is 10; a time of 0 is raised to 0.001 first and
  // ends at the cap too.
  for (const TickCase& c : {TickCase{"The average time per tick: 0.5 ms", 0.5, 20.0},
                            TickCase{"The average time per tick: 100 ms", 100, 10.0},
                            TickCase{"The average time per tick: 0 ms", 0, 20.0}}) {
    SCOPED_TRACE(c.answer);
    // The player list isn't in the table and fails, which must not cost the tick figures.
    ScriptedGame vanilla{{{"minecraft:tick query", c.answer}}};
    auto s = vanilla.sender();
    UnknownCommands u;
    GameFigures v = poll_server_figures(ServerKind::Vanilla, &s, u, nullptr);
    EXPECT_EQ(v.mspt, c.mspt);
    EXPECT_DOUBLE_EQ(v.tps.value_or(-1), c.tps);
  }
}

TEST(FigurePolls, UnknownCommandsFallBackOncePerServer) {
  // Neither form of the tick query is known here, while the list works in its plain form.
  ScriptedGame old{{{"minecraft:tick query", "Unknown or incomplete command, see below for error"},
                    {"tick query", "Unknown command"},
                    {"minecraft:list", "Unknown command. Type \"/help\" for help."},
                    {"list", "There are 0 of a max 10 players online:"}}};
  UnknownCommands unknown;
  auto sender = old.sender();
  GameFigures first = poll_server_figures(ServerKind::Fabric, &sender, unknown, nullptr);
  EXPECT_FALSE(first.mspt);
  // Zero players is a figure in its own right, not a missing one.
  EXPECT_EQ(first.players, 0u);
  EXPECT_EQ(old.asked, (std::vector<std::string>{"minecraft:tick query", "tick query", "minecraft:list", "list"}));
  old.asked.clear();
  poll_server_figures(ServerKind::Fabric, &sender, unknown, nullptr);
  // The namespaced forms are skipped now. The plain tick query is asked again although it failed,
  // since only commands with a colon are learnt.
  EXPECT_EQ(old.asked, (std::vector<std::string>{"tick query", "list"}));
  EXPECT_TRUE(reply_is_unknown_command("UNKNOWN COMMAND"));
  EXPECT_FALSE(reply_is_unknown_command("There are 0 of a max 10 players"));
  auto plain = sample_command(unknown, sender, "list");
  EXPECT_EQ(*plain, "There are 0 of a max 10 players online:");
}

TEST(FigurePolls, TheStewardRoad) {
  auto steward = [] { return std::optional<std::string>("Paper | Players (3/50) | TPS 19.5 / 20 | MSPT 4.2 average"); };
  UnknownCommands unknown;
  // Without a sender the poll goes straight to the Steward text.
  GameFigures no_rcon = poll_server_figures(ServerKind::Paper, nullptr, unknown, steward);
  EXPECT_EQ(no_rcon.tps, 19.5);
  EXPECT_EQ(no_rcon.mspt, 4.2);
  EXPECT_EQ(no_rcon.players, 3u);
  EXPECT_EQ(no_rcon.max_players, 50u);

  ScriptedGame failing;  // every command fails
  auto sender = failing.sender();
  GameFigures fallback = poll_server_figures(ServerKind::Paper, &sender, unknown, steward);
  EXPECT_EQ(fallback.players, 3u);
  // Three commands, each asked once: a failure isn't an unknown command, so no plain form is
  // tried.
  EXPECT_EQ(failing.asked.size(), 3u);
  EXPECT_FALSE(poll_server_figures(ServerKind::Paper, nullptr, unknown, [] { return std::optional<std::string>(); }).any());
  // A missing Steward function is allowed and gives an empty result.
  EXPECT_FALSE(poll_server_figures(ServerKind::Paper, nullptr, unknown, nullptr).any());
}

TEST(FigurePolls, OverRealRcon) {
  testing::FakeRcon server([](testing::RconPeerConnection& c, int) {
    if (!c.login()) return;
    while (auto p = c.read()) {
      // Each answer repeats the request's id, by which RCON matches replies to requests.
      if (p->type == kRconReply) c.write(p->id, kRconReply, "");
      else if (p->body == "minecraft:list") c.write(p->id, kRconReply, "There are 1 of a max of 8 players online: x");
      else c.write(p->id, kRconReply, "Unknown command");
    }
  });
  ServerConfig config;
  config.ports.rcon = server.port();
  config.rcon_password = "pw";
  // Lives across all the commands of the poll, so the connection can be used again.
  RconSlot slot;
  CommandSender over_rcon = [&](std::string_view command) { return rcon_command(slot, config, command); };
  UnknownCommands unknown;
  GameFigures f = poll_server_figures(ServerKind::Vanilla, &over_rcon, unknown, nullptr);
  EXPECT_EQ(f.players, 1u);
  EXPECT_FALSE(f.mspt);
  // The tick query in both forms and the list, three commands, share one connection.
  EXPECT_EQ(server.connections(), 1);
}

TEST(ServerPortProbe, LocalNoneExternalOpenOrClosed) {
  ServerConfig local;
  EXPECT_EQ(probe_server_port(local), std::nullopt);
  // The peer needs no login handling, because the probe only connects and sends nothing.
  testing::FakeRcon open([](testing::RconPeerConnection& c, int) { c.read(); });
  ServerConfig ext;
  ext.location = ExternalLocation{"127.0.0.1:" + std::to_string(open.port())};
  EXPECT_EQ(probe_server_port(ext), true);
  ext.location = ExternalLocation{"127.0.0.1:" + std::to_string(varu::testing::refused_loopback_port())};
  EXPECT_EQ(probe_server_port(ext), false);
  // No port at all, then one that isn't a number: both give false before any lookup, not none.
  ext.location = ExternalLocation{"127.0.0.1"};
  EXPECT_EQ(probe_server_port(ext), false);
  ext.location = ExternalLocation{"127.0.0.1:port"};
  EXPECT_EQ(probe_server_port(ext), false);
}

}  // namespace
}  // namespace varu::dev
