/*
 * Sends the sync commands through the command fixture and checks the JSON answers, the refusal
 * codes and the config file on disk. Within a test the calls build on one another: a later answer
 * depends on the instances added and the patches sent before it, so steps can't be reordered
 * freely.
 */
#include "app/commands/game/sync_commands.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "core/util/fs.h"
#include "game/sync/sync_config.h"
#include "game/sync/sync_store.h"
#include "online/servers_dat.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SyncCommandsTest : public testing::CommandFixture {
 protected:
  fs::path config_file() const { return game::sync::sync_config_path(paths); }
  // An absent file and a failed read both give an empty string; the first check is for the read,
  // the second for the file's presence.
  std::string config_text() {
    auto text = core::read_file_if_present(config_file());
    return text && *text ? **text : std::string();
  }
  // The assertion ends this helper, not the test that called it, so a failure here is recorded and
  // the test runs on.
  void write_servers(const std::string& id, const std::vector<online::ServersDatEntry>& entries) {
    auto bytes = online::servers_dat_bytes(entries);
    ASSERT_TRUE(bytes);
    write_file(game::instance_game_dir(paths, id) / "servers.dat", *bytes);
  }
  // A piece of the status text with its trailing comma, made to sit between `enabled` and
  // `waiting`.
  static const char* all_on() {
    return R"("categories":{"options":true,"servers":true,"commandHistory":true,"hotbars":true},)"
           R"("groups":{"video":true,"controls":true,"audio":true,"accessibility":true,"chat":true,"other":true},)";
  }
};

// Compares whole answers as text, which fixes the member order as well as the values. Without
// instances sync counts as on and waiting; one ordinary instance turns that into an offer.
TEST_F(SyncCommandsTest, StatusOfAFreshDataFolder) {
  ASSERT_FALSE(fs::exists(config_file()));
  auto r = call("sync_status");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, std::string(R"({"enabled":true,)") + all_on() +
                        R"("waiting":true,"offer":false,"options":0,"servers":0})");

  // One ordinary instance: sync is offered, not on.
  add_instance("inst");
  r = call("sync_status");
  EXPECT_EQ(r.text, std::string(R"({"enabled":false,)") + all_on() +
                        R"("waiting":false,"offer":true,"options":0,"servers":0})");
  // Asking for the status twice has not written a config.
  EXPECT_FALSE(fs::exists(config_file()));
}

// Covers each guard of `sync_start`. `tester` has no telling prefix, so its group alone must
// refuse it, and `dev-clients-missing` shows that the load error wins over the prefix check.
TEST_F(SyncCommandsTest, StartRefusalsLeaveTheStoreAlone) {
  add_instance("inst");
  add_instance("dev-clients-paper");
  game::InstanceConfig dev = game::new_instance_config("tester", "1.21");
  dev.group = "Dev";
  add_instance("tester", dev);
  struct Case {
    json id;
    std::string code;
  };
  std::optional<core::async::WatchSender<game::TaskOutcome>> sender;
  // The registered task is what makes `inst` busy; without it the last case would get past the
  // guards and start sync.
  game_->register_instance_task("inst", [] { return game::InstanceTask{.kind = "install"}; }, sender);
  for (const Case& c : {Case{"dev-clients-paper", "sync_test_client"}, Case{"tester", "sync_test_client"},
                        Case{"dev-clients-missing", "instance_not_found"}, Case{"inst", "instance_busy"}}) {
    auto r = call("sync_start", {{"instanceId", c.id}});
    EXPECT_FALSE(r.ok) << c.id;
    EXPECT_EQ(r.code(), c.code) << c.id << ": " << r.text;
  }
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_FALSE(fs::exists(game::sync::sync_dir(paths) / "options.json"));
  game_->remove_instance_task("inst");
}

TEST_F(SyncCommandsTest, StartFromAnInstanceSharesItsListWithTheOthers) {
  add_synced_instance("a");
  add_synced_instance("b");
  write_servers("a", {{.name = "Lobby", .ip = "lobby.net"}, {.name = "Hub", .ip = "hub.net"}});
  write_file(game::instance_game_dir(paths, "a") / "options.txt", "fov:0.5\nkey_key.jump:key.keyboard.space\n");
  auto r = call("sync_start", {{"instanceId", "a"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["enabled"], true);
  EXPECT_EQ(r.value["offer"], false);
  EXPECT_EQ(r.value["waiting"], false);
  EXPECT_EQ(r.value["servers"], 2);
  // A lower bound: the file written above has two options, and the store may count more.
  EXPECT_GE(r.value["options"].get<int>(), 2);
  EXPECT_EQ(r.value["source"]["kind"], "instance");
  EXPECT_EQ(r.value["source"]["instanceId"], "a");
  EXPECT_EQ(r.value["source"]["name"], "a");
  EXPECT_TRUE(r.value["source"].contains("at"));
  // Searches the raw text because the parsed object sorts its keys; this checks that `source`
  // directly follows the groups and begins with `kind`.
  EXPECT_TRUE(r.text.find(R"("other":true},"source":{"kind":"instance")") != std::string::npos) << r.text;

  // The other instance now reads the shared list.
  r = call("instance_servers", {{"instanceId", "b"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value, json::parse(R"([{"name":"Lobby","address":"lobby.net"},{"name":"Hub","address":"hub.net"}])"));

  // Starting again empty clears the store.
  r = call("sync_start", {{"instanceId", nullptr}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["source"]["kind"], "empty");
  EXPECT_EQ(r.value["servers"], 0);
  EXPECT_EQ(r.value["options"], 0);
  EXPECT_EQ(r.value["waiting"], true);
}

TEST_F(SyncCommandsTest, UpdateChangesOnlyWhatThePatchNames) {
  add_instance("inst");  // undecided, off
  // Null groups change nothing but still write the file.
  auto r = call("sync_update", {{"patch", {{"groups", nullptr}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(fs::exists(config_file()));
  // The patch had no `enabled`, so the config is still undecided and the offer stands.
  EXPECT_EQ(r.value["offer"], true);
  EXPECT_EQ(r.value["enabled"], false);

  r = call("sync_update", {{"patch", {{"categories", {{"hotbars", false}}}}}});
  EXPECT_EQ(r.value["categories"], (json{{"options", true}, {"servers", true}, {"commandHistory", true}, {"hotbars", false}}));
  EXPECT_EQ(r.value["offer"], true);

  // The array forms: [enabled, categories, groups].
  r = call("sync_update", {{"patch", json::array({nullptr, nullptr, json::array({nullptr, false, nullptr, nullptr, true})})}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["groups"]["controls"], false);
  EXPECT_EQ(r.value["groups"]["chat"], true);
  EXPECT_EQ(r.value["offer"], true);

  // Sync was already off, yet the explicit `false` counts as a decision and ends the offer.
  r = call("sync_update", {{"patch", {{"enabled", false}}}});
  EXPECT_EQ(r.value["enabled"], false);
  EXPECT_EQ(r.value["offer"], false);
  // A one-element array sets `enabled` alone, so the hotbars choice made earlier must still be
  // there.
  r = call("sync_update", {{"patch", json::array({true})}});
  EXPECT_EQ(r.value["enabled"], true);
  EXPECT_EQ(r.value["categories"]["hotbars"], false);

  // Malformed patches are the bridge's refusals; the file stays.
  const std::string before = config_text();
  // One bad value for each depth: the patch itself, a member of it, and a member of a nested
  // record. These refusals carry a plain string as their value.
  for (const json& patch : {json("on"), json{{"enabled", "yes"}}, json{{"groups", {{"video", 1}}}}}) {
    r = call("sync_update", {{"patch", patch}});
    EXPECT_FALSE(r.ok) << patch.dump();
    EXPECT_TRUE(r.value.is_string()) << r.text;
  }
  EXPECT_EQ(config_text(), before);
}

}  // namespace
}  // namespace varu::app
