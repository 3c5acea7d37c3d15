/*
 * Drives the server commands through the dispatcher against local peers that play Minecraft
 * servers, and checks the exact answers, the order of their members and the number of connections
 * made. Some peers return a fixed status whatever protocol is announced, others echo the announced
 * one, which separates the two ways a server can accept an instance. The version choice is also
 * tested directly, without a network. The last test covers which `servers.dat` an instance's list
 * is read from.
 */
#include "app/commands/online/online_commands.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "app/play/online_state.h"
#include "game/meta/protocol.h"
#include "game/sync/sync_store.h"
#include "online/ping/favicon_test_support.h"
#include "online/ping/peer_test_support.h"
#include "online/servers_dat.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
namespace pt = online::testing;
using nlohmann::json;

// Every test gets its own `Online` state, and with it a pinger whose cached answers don't carry
// over from another test.
class OnlineCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    app.state().manage(std::make_shared<Online>(dir.path() / "join-codes.json"));
  }
  // The answer's keys in the order it wrote them.
  static std::vector<std::string> keys(const testing::Reply& r) {
    // Parsed again from the text because `r.value` is plain json, which sorts its keys and has
    // lost the written order.
    std::vector<std::string> out;
    const auto o = nlohmann::ordered_json::parse(r.text);
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  }
};

TEST_F(OnlineCommandsTest, PingOfARealServer) {
  const json config = json::array({{{"name", "mc"},
                                    {"version", "1.20.4"},
                                    {"motd", {{"text", "Hi "}, {"extra", json::array({{{"text", "there"}, {"bold", true}}})}}},
                                    {"online", 3},
                                    {"max", 20},
                                    {"sample", json::array({{{"name", "Steve"}, {"id", "4566e69f-c907-48ee-8d71-d7ba5aa00d20"}}})},
                                    {"favicon", pt::png_data_url(64, 64)}}});
  pt::MinecraftPeer peer(config.dump());
  ASSERT_TRUE(peer.ready());
  // The address comes back exactly as passed, spaces and all.
  const std::string address = "  " + peer.address("mc") + " ";
  // The ping must still reach the peer, so the spaces are ignored for connecting and kept for the
  // answer.
  auto r = call("server_ping", {{"address", address}});
  ASSERT_TRUE(r.ok) << r.text;
  const json& v = r.value;
  EXPECT_EQ(v["address"], address);
  EXPECT_EQ(v["online"], true);
  // The sample comes from the server as objects with a name and an id, and only the names are
  // passed on.
  EXPECT_EQ(v["players"], (json{{"online", 3}, {"max", 20}, {"sample", {"Steve"}}}));
  // 765 is the protocol of 1.20.4, and the range on the next line is worked out from it.
  EXPECT_EQ(v["version"]["protocol"], 765);
  EXPECT_EQ(v["versionRange"], "1.20.4");
  // A plain run is {text} alone; a bold one has `bold` and no other style.
  ASSERT_EQ(v["motd"].size(), 2u) << v["motd"].dump();
  EXPECT_EQ(v["motd"][0], (json{{"text", "Hi "}}));
  EXPECT_EQ(v["motd"][1], (json{{"text", "there"}, {"bold", true}}));
  EXPECT_EQ(v["faviconDataUrl"], pt::png_data_url(64, 64));
  // The latency differs from run to run, so only its presence is checked.
  EXPECT_TRUE(v.contains("latencyMs"));
  EXPECT_FALSE(v.contains("error"));
  EXPECT_EQ(keys(r), (std::vector<std::string>{"address", "online", "players", "version", "versionRange", "motd",
                                                "faviconDataUrl", "latencyMs"}));
}

TEST_F(OnlineCommandsTest, FailedPingsAreAnswersNotErrors) {
  struct Case {
    std::string address, error, code;
  };
  // The space in the first address is inside it, so trimming can't repair it; nothing listens on
  // the second one's port.
  const std::vector<Case> cases{
      {"a b", "Invalid address", "invalid"},
      {"127.0.0.1:" + std::to_string(pt::closed_port()), "Offline", "refused"},
  };
  for (const auto& c : cases) {
    auto r = call("server_ping", {{"address", c.address}});
    ASSERT_TRUE(r.ok) << c.address << ": " << r.text;
    // The whole object is compared: a failed ping has no players, version or motd members, not
    // even empty ones.
    EXPECT_EQ(r.value, (json{{"address", c.address}, {"online", false}, {"error", c.error}, {"errorCode", c.code}}))
        << c.address;
    EXPECT_EQ(keys(r), (std::vector<std::string>{"address", "online", "error", "errorCode"}));
  }
}

TEST_F(OnlineCommandsTest, VersionWithoutAKnownGameVersionHasNoRange) {
  // The peer called "odd" returns this fixed status to any ping. No known game version has
  // protocol 123456, so there is nothing to build a range from.
  pt::HostilePeer peer({"odd=status"},
                       {R"(MC_STATUS_odd={"version":{"name":"Custom","protocol":123456},"players":{"online":0,"max":1},"description":""})"});
  ASSERT_TRUE(peer.ready());
  auto r = call("server_ping", {{"address", peer.address("odd")}});
  ASSERT_TRUE(r.ok) << r.text;
  // The server's own name and number are still passed on as they came.
  EXPECT_EQ(r.value["version"], (json{{"name", "Custom"}, {"protocol", 123456}}));
  EXPECT_FALSE(r.value.contains("versionRange"));
}

TEST_F(OnlineCommandsTest, CompatOfTenInstancesOnOneVersion) {
  pt::MinecraftPeer peer(
      json::array({{{"name", "mc"}, {"version", "1.20.4"}, {"motd", "x"}, {"online", 0}, {"max", 5}}}).dump());
  ASSERT_TRUE(peer.ready());
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back("inst" + std::to_string(i));
    add_instance(ids.back(), game::new_instance_config(ids.back(), "1.20.4"));
  }
  // Neither this instance nor the next may be listed: the server speaks 765 and not the protocol
  // of 1.21.1, and the version of the next has no known protocol.
  add_instance("other", game::new_instance_config("other", "1.21.1"));
  add_instance("unknown", game::new_instance_config("unknown", "0.0.1-mine"));
  auto r = call("server_compat", {{"address", peer.address("mc")}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["address"], peer.address("mc"));
  EXPECT_EQ(r.value["online"], true);
  auto compatible = r.value["compatible"].get<std::vector<std::string>>();
  // The order of the list is not part of the test. The names inst0 to inst9 are already in sorted
  // order, so `ids` needs no sorting.
  std::sort(compatible.begin(), compatible.end());
  EXPECT_EQ(compatible, ids);
  // The server answers the newest ping with its own 765.
  EXPECT_EQ(r.value["optimizedVersion"], "1.20.4");
}

TEST_F(OnlineCommandsTest, CompatCountsPingsAndFollowsAnEchoingProxy) {
  pt::HostilePeer peer({"echo=echo", "own=status"});
  ASSERT_TRUE(peer.ready());
  // Ten instances on one version, to show that the pings follow the protocols and not the
  // instances.
  for (int i = 0; i < 10; ++i) add_instance("same" + std::to_string(i), game::new_instance_config("s", "1.21.1"));
  auto r = call("server_compat", {{"address", peer.address("echo")}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["compatible"].size(), 10u);
  // The echoing peer accepts the newest protocol too, so the newest version itself is the
  // suggestion.
  EXPECT_EQ(r.value["optimizedVersion"], game::kNewestKnownVersion);
  ASSERT_TRUE(peer.wait_handshakes("echo", 2));
  // Waiting for two handshakes doesn't rule out a third; the pause gives a surplus one time to
  // arrive before the exact count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer.handshakes("echo").size(), 2u);  // 767 and the newest

  // Again at once, and a ping of the same server: all from the cache.
  r = call("server_compat", {{"address", peer.address("echo")}});
  EXPECT_EQ(r.value["compatible"].size(), 10u);
  r = call("server_ping", {{"address", peer.address("echo")}});
  // The single ping announces the newest protocol as well, which is why the cached answer fits it.
  EXPECT_EQ(r.value["version"]["protocol"], game::kNewestKnownProtocol);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer.handshakes("echo").size(), 2u);

  // A server that answers its own 767 to every ping: the ten join it, and
  // a new instance would be the newest version speaking 767.
  r = call("server_compat", {{"address", peer.address("own")}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["compatible"].size(), 10u);
  EXPECT_EQ(r.value["online"], true);
  // The newest ping was answered with 767, not accepted, so the version is looked up by that
  // number.
  EXPECT_EQ(r.value["optimizedVersion"], "1.21.1");
}

TEST_F(OnlineCommandsTest, CompatWithoutAPackSetForTheServersVersion) {
  // The version a plain instance would be made for is still said: the
  // newest name of the protocol the server speaks.
  pt::HostilePeer peer(
      {"old=status", "odd=status"},
      {R"(MC_STATUS_old={"version":{"name":"1.8.9","protocol":47},"players":{"online":0,"max":1},"description":""})",
       R"(MC_STATUS_odd={"version":{"name":"Custom","protocol":123456},"players":{"online":0,"max":1},"description":""})"});
  ASSERT_TRUE(peer.ready());
  auto r = call("server_compat", {{"address", peer.address("old")}});
  ASSERT_TRUE(r.ok) << r.text;
  // Protocol 47 has a known version, so `gameVersion` is there, but the optimized pack has no set
  // for it and `optimizedVersion` is left out.
  EXPECT_EQ(r.value, (json{{"address", peer.address("old")},
                           {"online", true},
                           {"compatible", json::array()},
                           {"gameVersion", "1.8.9"}}));
  r = call("server_compat", {{"address", peer.address("odd")}});
  ASSERT_TRUE(r.ok) << r.text;
  // With an unknown protocol there is no version to name, and both members are missing although
  // the server is online.
  EXPECT_EQ(r.value, (json{{"address", peer.address("odd")}, {"online", true}, {"compatible", json::array()}}));
}

TEST_F(OnlineCommandsTest, CompatWithoutInstancesAndOfAnUnreachableServer) {
  pt::HostilePeer peer({"echo=echo"});
  ASSERT_TRUE(peer.ready());
  // No instance exists yet, so the newest protocol is the only one pinged; the single handshake
  // counted below confirms it.
  auto r = call("server_compat", {{"address", peer.address("echo")}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value, (json{{"address", peer.address("echo")},
                           {"online", true},
                           {"compatible", json::array()},
                           {"gameVersion", game::kNewestKnownVersion},
                           {"optimizedVersion", game::kNewestKnownVersion}}));
  ASSERT_TRUE(peer.wait_handshakes("echo", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer.handshakes("echo").size(), 1u);

  add_instance("a", game::new_instance_config("a", "1.21.1"));
  const std::string closed = "127.0.0.1:" + std::to_string(pt::closed_port());
  r = call("server_compat", {{"address", closed}});
  ASSERT_TRUE(r.ok) << r.text;
  // A failed ping carries no version, so no game version is suggested either.
  EXPECT_EQ(r.value, (json{{"address", closed}, {"online", false}, {"compatible", json::array()}}));
}

TEST_F(OnlineCommandsTest, CompatRefusesAnUnreadableInstanceListAndPingsNothing) {
  pt::HostilePeer peer({"echo=echo"});
  ASSERT_TRUE(peer.ready());
  // A plain file in place of the instances folder makes the listing fail.
  fs::remove_all(dir.path() / "instances");
  write_file(dir.path() / "instances", "not a folder");
  auto r = call("server_compat", {{"address", peer.address("echo")}});
  EXPECT_FALSE(r.ok) << r.text;
  EXPECT_FALSE(r.code().empty()) << r.text;
  // A ping started by mistake would need a moment to connect; without the pause the count could be
  // zero just because it was read too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.accepts("echo"), 0u);
}

TEST(CompatCandidate, FromTheNewestPing) {
  // An online answer with the given protocol; the version's name plays no part in the choice.
  auto answered = [](std::int32_t protocol) {
    online::PingResult r;
    r.online = true;
    r.version = online::ServerVersion{.name = "x", .protocol = protocol};
    return r;
  };
  const std::string newest(game::kNewestKnownVersion);
  const std::int32_t p = game::kNewestKnownProtocol;
  // In turn: the newest accepted as announced, two older protocols named by their newest known
  // version, an unknown protocol, and a ping that got no answer.
  EXPECT_EQ(compat_candidate({{p, answered(p)}}, newest, p), newest);
  EXPECT_EQ(compat_candidate({{p, answered(767)}}, newest, p), "1.21.1");
  EXPECT_EQ(compat_candidate({{p, answered(4)}}, newest, p), "1.7.5");
  EXPECT_EQ(compat_candidate({{p, answered(123456)}}, newest, p), std::nullopt);
  EXPECT_EQ(compat_candidate({{p, online::failure_ping_result("a", online::PingFailure::TimedOut)}}, newest, p),
            std::nullopt);
}

TEST_F(OnlineCommandsTest, InstanceServersFromItsOwnListOrTheSharedOne) {
  add_instance("inst");
  auto r = call("instance_servers", {{"instanceId", "inst"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value, json::array());  // never started: no servers.dat

  const std::string icon = pt::png_base64(64, 64);
  const auto own_dir = game::instance_game_dir(paths, "inst");
  // Each entry tests one rule: a hidden one is left out, an icon of 32 by 32 pixels or one that
  // isn't base64 is dropped while its server stays, and an empty name is kept.
  const std::vector<online::ServersDatEntry> own{
      {.name = "Hidden first", .ip = "h1.net", .hidden = true},
      {.name = "Lobby", .ip = "lobby.net", .icon = icon},
      {.name = "Small", .ip = "small.net", .icon = pt::png_base64(32, 32)},
      {.name = "", .ip = "noname.net", .icon = "not base64!"},
  };
  auto bytes = online::servers_dat_bytes(own);
  ASSERT_TRUE(bytes);
  write_file(own_dir / "servers.dat", *bytes);
  const json own_answer = json::array({{{"name", "Lobby"}, {"address", "lobby.net"}, {"iconDataUrl", "data:image/png;base64," + icon}},
                                       {{"name", "Small"}, {"address", "small.net"}},
                                       {{"name", ""}, {"address", "noname.net"}}});
  r = call("instance_servers", {{"instanceId", "inst"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value, own_answer);

  // Sync on, but the store has no list yet (a folder in its place doesn't
  // count): the own list.
  add_synced_instance("inst");
  ASSERT_NO_FATAL_FAILURE(turn_sync_on());
  fs::create_directories(game::sync::sync_dir(paths) / "servers.dat");
  r = call("instance_servers", {{"instanceId", "inst"}});
  EXPECT_EQ(r.value, own_answer);
  // The folder has to go before the shared list can be written to the same path.
  fs::remove(game::sync::sync_dir(paths) / "servers.dat");

  ASSERT_TRUE(game::sync::write_synced_servers(game::sync::sync_dir(paths),
                                               {online::entry_to_compound({.name = "Shared", .ip = "shared.net"})}));
  r = call("instance_servers", {{"instanceId", "inst"}});
  // The shared list takes the place of the instance's own; the two are not merged.
  EXPECT_EQ(r.value, json::array({{{"name", "Shared"}, {"address", "shared.net"}}}));

  // Not opted in, or a test client: the own list.
  struct Case {
    std::string id;
    std::optional<bool> sync;
    std::optional<std::string> group;
  };
  // The first two have not opted in: one says no, the other has no setting. The last two have sync
  // on but count as test clients, one by its id and the other by its group.
  for (const Case& c : {Case{"off", false, {}}, Case{"unset", std::nullopt, {}},
                        Case{"dev-clients-paper", true, {}}, Case{"grouped", true, "Dev"}}) {
    game::InstanceConfig cfg = game::new_instance_config(c.id, "1.21");
    cfg.settings.sync_settings = c.sync;
    cfg.group = c.group;
    add_instance(c.id, cfg);
    // Same bytes as before, and the shared list still exists, so picking the wrong source would
    // show "Shared" in the answer.
    write_file(game::instance_game_dir(paths, c.id) / "servers.dat", *bytes);
    r = call("instance_servers", {{"instanceId", c.id}});
    EXPECT_EQ(r.value, own_answer) << c.id;
  }

  // Errors: an unknown instance, a damaged file naming it.
  r = call("instance_servers", {{"instanceId", "missing"}});
  EXPECT_EQ(r.code(), "instance_not_found") << r.text;
  // "off" reads its own file, not the shared one, so the damage is sure to be met.
  write_file(game::instance_game_dir(paths, "off") / "servers.dat", "not nbt");
  r = call("instance_servers", {{"instanceId", "off"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "invalid_data") << r.text;
  // The error has to name the file, so that the reader knows which one is damaged.
  EXPECT_NE(r.text.find("servers.dat"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace varu::app
