#include "app/commands/game/server_commands.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "game/servers/server_list.h"
#include "game/sync/sync_store.h"
#include "online/servers_dat.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ServerCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    app.state().manage(std::make_shared<game::ServersState>());
  }
  fs::path list_file() const { return dir.path() / "servers.json"; }
  std::vector<json> changes() {
    std::lock_guard lock(events_mutex);
    std::vector<json> out;
    for (const auto& [name, payload] : events)
      if (name == "servers_changed") out.push_back(json::parse(payload));
    return out;
  }
  // The call succeeds and sends exactly one `servers_changed` equal to its
  // answer.
  json change(const std::string& name, const json& args) {
    const auto before = changes().size();
    const auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    const auto after = changes();
    EXPECT_EQ(after.size(), before + 1) << name;
    if (after.size() == before + 1) {
      EXPECT_EQ(after.back(), r.value) << name;
    }
    return r.value;
  }
  static json server(std::string name, std::string address) {
    return {{"name", std::move(name)}, {"address", std::move(address)}};
  }
  std::vector<online::ServersDatEntry> dat(const std::string& id) {
    auto entries = online::instance_servers_dat(game::instance_game_dir(paths, id));
    EXPECT_TRUE(entries) << entries.error().to_string();
    return entries ? *entries : std::vector<online::ServersDatEntry>{};
  }
};

TEST_F(ServerCommandsTest, AddUpdateRemoveThroughTheDispatcher) {
  // Nothing listed yet: reading creates no file.
  auto r = call("server_list");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "[]");
  EXPECT_FALSE(fs::exists(list_file()));

  json list = change("server_add", {{"server", server("  Lobby  ", " Play.Example.net:25565 ")}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Lobby");
  EXPECT_EQ(list[0]["address"], "Play.Example.net:25565");
  EXPECT_FALSE(list[0].contains("instanceId"));
  EXPECT_FALSE(list[0].contains("lastJoinedAt"));
  const json added_at = list[0]["addedAt"];

  // A blank name gives the address; a long one is cut to 64 characters; an
  // empty instance id is none.
  json other = server(" ", "other.net");
  other["instanceId"] = "";
  list = change("server_add", {{"server", other}});
  EXPECT_EQ(list[1]["name"], "other.net");
  EXPECT_FALSE(list[1].contains("instanceId"));
  list = change("server_add", {{"server", server(std::string(70, 'n'), "third.net:25570")}});
  EXPECT_EQ(list[2]["name"], std::string(64, 'n'));

  // Re-adding the first under its key moves it last with its old time.
  json again = server("Hub", "play.example.NET");
  again["instanceId"] = "nowhere";
  list = change("server_add", {{"server", again}, {"addToInstance", nullptr}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["name"], "Hub");
  EXPECT_EQ(list[2]["address"], "play.example.NET");
  EXPECT_EQ(list[2]["instanceId"], "nowhere");
  EXPECT_EQ(list[2]["addedAt"], added_at);
  EXPECT_EQ(call("server_list").value, list);

  // Updates: case only is no conflict; another entry's address is; a
  // missing entry is not_found unless the new address is bad or taken.
  list = change("server_update", {{"address", "play.example.net"},
                                  {"patch", {{"address", "PLAY.example.net"}, {"name", ""}, {"instanceId", nullptr}}}});
  EXPECT_EQ(list[2]["address"], "PLAY.example.net");
  EXPECT_EQ(list[2]["name"], "PLAY.example.net");
  EXPECT_FALSE(list[2].contains("instanceId"));
  const auto bytes = core::read_file_if_present(list_file());
  ASSERT_TRUE(bytes && *bytes);
  const auto sent = changes().size();
  struct Refused {
    std::string address;
    json patch;
    std::string code;
  };
  for (const Refused& t : {Refused{"other.net", {{"address", "third.net:25570"}}, "server_exists"},
                           Refused{"missing.net", {{"name", "x"}}, "not_found"},
                           Refused{"missing.net", {{"address", "a..b"}}, "server_address_invalid"},
                           Refused{"missing.net", {{"address", "Other.NET"}}, "server_exists"}}) {
    const auto rr = call("server_update", {{"address", t.address}, {"patch", t.patch}});
    EXPECT_FALSE(rr.ok);
    EXPECT_EQ(rr.code(), t.code) << t.address << " " << t.patch.dump();
  }
  EXPECT_EQ(*core::read_file_if_present(list_file()), *bytes);
  EXPECT_EQ(changes().size(), sent);

  // Move: by key, to a place; past the end is last; an unknown server is
  // not_found and the list stays.
  const auto names = [](const json& l) {
    std::vector<std::string> out;
    for (const auto& s : l) out.push_back(s["name"]);
    return out;
  };
  ASSERT_EQ(names(list), (std::vector<std::string>{"other.net", std::string(64, 'n'), "PLAY.example.net"}));
  list = change("server_move", {{"address", "play.EXAMPLE.net"}, {"index", 0}});
  EXPECT_EQ(names(list), (std::vector<std::string>{"PLAY.example.net", "other.net", std::string(64, 'n')}));
  list = change("server_move", {{"address", "other.net"}, {"index", 99}});
  EXPECT_EQ(names(list), (std::vector<std::string>{"PLAY.example.net", std::string(64, 'n'), "other.net"}));
  EXPECT_EQ(call("server_list").value, list);
  EXPECT_EQ(call("server_move", {{"address", "missing.net"}, {"index", 0}}).code(), "not_found");
  EXPECT_FALSE(call("server_move", {{"address", "other.net"}, {"index", -1}}).ok);
  EXPECT_EQ(call("server_list").value, list);

  // Remove: by key, all matches; an unknown address still rewrites and
  // announces the unchanged list.
  list = change("server_remove", {{"address", " OTHER.net:25565"}});
  EXPECT_EQ(list.size(), 2u);
  list = change("server_remove", {{"address", "never.net"}});
  EXPECT_EQ(list.size(), 2u);

  // Bad arguments are the bridge's refusal.
  EXPECT_FALSE(call("server_update", {{"address", "x"}}).ok);
  EXPECT_FALSE(call("server_add", {{"server", {{"name", "x"}}}}).ok);
}

TEST_F(ServerCommandsTest, BadAddressesAndRunningGamesChangeNothing) {
  add_instance("inst");
  ASSERT_TRUE(game_->begin_launch("inst", core::async::CancelToken()));
  for (const char* address : {"", "lobby:0", "a..b"}) {
    auto r = call("server_add", {{"server", server("x", address)}});
    EXPECT_EQ(r.code(), "server_address_invalid") << address;
    json s = server("x", address);
    s["instanceId"] = "inst";
    r = call("server_add", {{"server", s}, {"addToInstance", true}});
    EXPECT_EQ(r.code(), "server_add_game_running") << address;
  }
  game_->end_launch("inst");
  json s = server("x", "a..b");
  s["instanceId"] = "inst";
  EXPECT_EQ(call("server_add", {{"server", s}, {"addToInstance", true}}).code(), "server_address_invalid");
  s["instanceId"] = "ghost";
  s["address"] = "fine.net";
  EXPECT_EQ(call("server_add", {{"server", s}, {"addToInstance", true}}).code(), "instance_not_found");
  EXPECT_FALSE(fs::exists(list_file()));
  EXPECT_FALSE(fs::exists(game::instance_game_dir(paths, "inst") / "servers.dat"));
  EXPECT_TRUE(changes().empty());
}

TEST_F(ServerCommandsTest, AddToInstanceWritesItsOwnListOrTheSharedOne) {
  add_instance("inst");
  json s = server("Lobby", "Lobby.net");
  s["instanceId"] = "inst";
  // No servers.dat yet: made with the one entry.
  change("server_add", {{"server", s}, {"addToInstance", true}});
  auto entries = dat("inst");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Lobby");
  EXPECT_EQ(entries[0].ip, "Lobby.net");

  // The same server in other case or with the default port adds nothing;
  // a new one follows the last visible entry.
  s["address"] = "lobby.NET:25565";
  change("server_add", {{"server", s}, {"addToInstance", true}});
  EXPECT_EQ(dat("inst").size(), 1u);
  entries.push_back({.name = "Secret", .ip = "hidden.net", .hidden = true});
  ASSERT_TRUE(core::write_atomic(game::instance_game_dir(paths, "inst") / "servers.dat",
                                 *online::servers_dat_bytes(entries)));
  s["address"] = "second.net";
  s["name"] = "Second";
  change("server_add", {{"server", s}, {"addToInstance", false}});
  EXPECT_EQ(dat("inst").size(), 2u);  // not asked: the game's list stays
  change("server_add", {{"server", s}, {"addToInstance", true}});
  entries = dat("inst");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].ip, "second.net");
  EXPECT_TRUE(entries[2].hidden);

  // An instance that shares its servers through settings sync: the shared
  // list takes it, the game folder stays alone.
  add_synced_instance("synced");
  ASSERT_NO_FATAL_FAILURE(turn_sync_on());
  ASSERT_TRUE(game::sync::write_synced_servers(game::sync::sync_dir(paths),
                                               {online::entry_to_compound({.name = "A", .ip = "a.net"})}));
  s["instanceId"] = "synced";
  change("server_add", {{"server", s}, {"addToInstance", true}});
  auto shared = game::sync::read_synced_servers(game::sync::sync_dir(paths));
  ASSERT_TRUE(shared && *shared);
  EXPECT_EQ((*shared)->size(), 2u);
  EXPECT_FALSE(fs::exists(game::instance_game_dir(paths, "synced") / "servers.dat"));

  // A damaged servers.dat is the command's error after the list was saved.
  write_file(game::instance_game_dir(paths, "inst") / "servers.dat", "not nbt");
  s["instanceId"] = "inst";
  s["address"] = "third.net";
  const auto r = call("server_add", {{"server", s}, {"addToInstance", true}});
  EXPECT_EQ(r.code(), "invalid_data");
  EXPECT_NE(r.value.dump().find("servers.dat"), std::string::npos) << r.text;
  EXPECT_EQ(call("server_list").value.back()["address"], "third.net");
}

TEST_F(ServerCommandsTest, ServerTimeListsAndLooksUpByKey) {
  auto store = game_->server_time();
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  store->record_server_session("a.net", now - 100'000, now - 90'000);
  store->record_server_session("b.net", now - 80'000, now - 70'000);
  store->set_open_session("inst", std::pair{std::string("b.net"), now - 20'000}, 1);

  auto r = call("server_time_list");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["key"], "a.net");
  EXPECT_FALSE(r.value[0].contains("playingSince"));
  EXPECT_EQ(r.value[0]["seconds"], 10);
  EXPECT_EQ(r.value[1]["key"], "b.net");
  EXPECT_EQ(r.value[1]["sessions"], 2);
  EXPECT_TRUE(r.value[1].contains("playingSince"));
  EXPECT_GE(r.value[1]["seconds"].get<int>(), 30);
  const auto all = call("server_time_list", {{"addresses", nullptr}}).value;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], r.value[0]);  // the open one's times move with the clock

  // Addresses by key: case, spaces, the default port and what follows "?"
  // don't matter; twice gives once; unknown adds nothing.
  r = call("server_time_list", {{"addresses", {" B.NET:25565 ", "b.net?x=1", "nowhere.net"}}});
  ASSERT_EQ(r.value.size(), 1u) << r.text;
  EXPECT_EQ(r.value[0]["key"], "b.net");
  EXPECT_EQ(call("server_time_list", {{"addresses", json::array()}}).text, "[]");

  r = call("server_time_get", {{"address", "A.net"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["key"], "a.net");
  r = call("server_time_get", {{"address", "never.net"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_FALSE(call("server_time_get").ok);
  EXPECT_FALSE(call("server_time_list", {{"addresses", "a.net"}}).ok);
}

}  // namespace
}  // namespace varu::app
