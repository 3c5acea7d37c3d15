// The ping against servers of an independent Minecraft protocol
// implementation, and our reading compared with that implementation's own
// status ping of the same servers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/ping/exchange.h"
#include "online/ping/favicon_test_support.h"
#include "online/ping/peer_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using core::async::Clock;
using nlohmann::json;

struct Server {
  std::string name;
  std::string version;
  json motd;
  std::string legacy_motd;
  std::int64_t online, max;
  std::vector<std::string> sample;
  std::optional<std::string> favicon;
};

json config_of(const std::vector<Server>& servers) {
  json out = json::array();
  for (const auto& s : servers) {
    json j{{"name", s.name}, {"version", s.version}, {"motd", s.motd}, {"legacyMotd", s.legacy_motd},
           {"online", s.online}, {"max", s.max}};
    json sample = json::array();
    for (std::size_t i = 0; i < s.sample.size(); ++i)
      sample.push_back({{"name", s.sample[i]}, {"id", "4566e69f-c907-48ee-8d71-d7ba5aa00d2" + std::to_string(i % 10)}});
    j["sample"] = sample;
    if (s.favicon) j["favicon"] = *s.favicon;
    out.push_back(j);
  }
  return out;
}

// The library's own reading of a server's status.
json library_ping(std::uint16_t port) {
  const std::string cmd = "node '" + (testing::minecraft_peer_dir() / "servers.js").string() +
                          "' ping 127.0.0.1 " + std::to_string(port) + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return json::parse(out, nullptr, false);
}

std::vector<TextRun> runs_of(const json& component) {
  auto doc = core::json::Document::parse(component.dump());
  TextRunList list;
  walk_component(list, doc->root(), TextStyle{}, 0);
  return finish_text_runs(list);
}

class MinecraftPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(testing::minecraft_peer_dir() / "node_modules/minecraft-protocol"))
        << "the test peer isn't installed: run scripts/setup";
  }
};

TEST_F(MinecraftPeerTest, StatusOfEachServerMatchesWhatItWasGiven) {
  const std::string big_favicon = testing::png_data_url(64, 64);
  const std::vector<Server> servers{
      {"new", "1.20.4", json{{"text", "Hello "}, {"color", "gold"}, {"extra", json::array({{{"text", "world"}, {"bold", true}}})}},
       "New", 3, 20, {"Steve", "Alex"}, big_favicon},
      {"old", "1.8.9", "Old \u00a7aone", "Old \u00a7aone", 0, 10, {}, std::nullopt},
      {"mid", "1.12.2", json{{"translate", "selectServer.defaultName"}}, "Mid", 7, 7, {"\u00a7cRed"},
       testing::png_data_url(32, 32)},
  };
  testing::MinecraftPeer peer(config_of(servers).dump());
  ASSERT_TRUE(peer.ready());
  Pinger pinger(default_ping_config(), {}, [] { return std::shared_ptr<SrvResolver>(); });
  for (const auto& s : servers) {
    const json theirs = library_ping(peer.port(s.name));
    ASSERT_TRUE(theirs.is_object()) << s.name << ": " << theirs.dump();
    for (std::int32_t protocol : {47, 767}) {
      const std::string address = "127.0.0.1:" + std::to_string(peer.port(s.name));
      const PingOutcome got = ping_once(pinger, *parse_server_address(address), protocol);
      ASSERT_EQ(got.kind, kNoFailure) << s.name << " " << got.result.error.value_or("");
      const PingResult& r = got.result;
      EXPECT_TRUE(r.online);
      EXPECT_FALSE(r.legacy);
      ASSERT_TRUE(r.version) << s.name;
      EXPECT_EQ(r.version->name, theirs["version"]["name"].get<std::string>()) << s.name;
      EXPECT_EQ(r.version->protocol, theirs["version"]["protocol"].get<std::int32_t>()) << s.name;
      ASSERT_TRUE(r.players);
      EXPECT_EQ(r.players->online, s.online);
      EXPECT_EQ(r.players->max, s.max);
      EXPECT_EQ(r.players->online, theirs["players"]["online"].get<std::int64_t>());
      std::vector<std::string> names;
      for (const auto& n : s.sample) names.push_back(strip_formatting_codes(n));
      EXPECT_EQ(r.players->sample.value_or(std::vector<std::string>{}), names) << s.name;
      EXPECT_EQ(r.motd.value_or(std::vector<TextRun>{}), runs_of(theirs["description"])) << s.name;
      EXPECT_TRUE(r.latency_ms) << s.name;
      EXPECT_LT(*r.latency_ms, static_cast<std::uint64_t>(varu::testing::timeouts::event().count()));
      EXPECT_EQ(r.favicon_data_url.has_value(), s.name == "new") << s.name;
    }
  }
  // The motd runs themselves, as we read them.
  const auto fresh = ping_once(pinger, *parse_server_address("127.0.0.1:" + std::to_string(peer.port("new"))), 767);
  EXPECT_EQ(fresh.result.motd, (std::vector<TextRun>{{.text = "Hello ", .color = "#ffaa00"},
                                                     {.text = "world", .color = "#ffaa00", .bold = true}}));
  EXPECT_EQ(fresh.result.favicon_data_url, big_favicon);
  const auto mid = ping_once(pinger, *parse_server_address("127.0.0.1:" + std::to_string(peer.port("mid"))), 340);
  EXPECT_EQ(mid.result.motd, (std::vector<TextRun>{{.text = "Minecraft Server"}}));
  EXPECT_EQ(mid.result.version, (ServerVersion{"1.12.2", 340}));
}

TEST_F(MinecraftPeerTest, LegacyAnswer) {
  const std::vector<Server> servers{{"old", "1.8.9", "Old", "Old \u00a7aone", 0, 10, {}, std::nullopt}};
  testing::MinecraftPeer peer(config_of(servers).dump());
  ASSERT_TRUE(peer.ready());
  const auto to = SockAddr::from_ip("127.0.0.1", peer.port("old"));
  auto connected = connect_first({to}, Clock::now() + 3s, 3s);
  ASSERT_TRUE(std::holds_alternative<Connected>(connected));
  Socket& socket = std::get<Connected>(connected).socket;
  ASSERT_FALSE(write_with_deadline(socket, encode_legacy_request("127.0.0.1", peer.port("old")), Clock::now() + 3s).error);
  auto kick = read_legacy_kick(socket, Clock::now() + 3s);
  ASSERT_TRUE(kick) << kick.error().reason;
  auto reply = parse_legacy_reply(*kick);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->motd, "Old \u00a7aone");
  EXPECT_EQ(reply->max, 10);
  EXPECT_EQ(reply->online, 0);
  EXPECT_TRUE(reply->protocol);
  const PingResult r = legacy_ping_result("old", *reply);
  EXPECT_EQ(r.motd, (std::vector<TextRun>{{.text = "Old "}, {.text = "one", .color = "#55ff55"}}));
  ASSERT_TRUE(r.version);
  EXPECT_EQ(r.version->protocol, *reply->protocol);
}

}  // namespace
}  // namespace varu::online
