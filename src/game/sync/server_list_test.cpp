/*
 * Checks keys, fingerprints and the merge on lists built in memory, then the choice between the
 * shared list and an instance's own on files in a temporary folder. That last test is a sequence:
 * it writes the shared list, adds to it, turns the servers kind off and finally damages the
 * configuration. Its steps depend on the files the earlier ones left, so their order matters.
 */
#include "game/sync/server_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "game/sync/sync_config.h"
#include "tests/support/temp_dir.h"

namespace varu::game::sync {
namespace {

namespace fs = std::filesystem;

core::NbtCompound server(std::string name, std::string ip) {
  core::NbtCompound c;
  c.add("name", std::move(name)).add("ip", std::move(ip));
  return c;
}

core::NbtCompound with(core::NbtCompound c, std::string tag, core::NbtTag value) {
  c.add(std::move(tag), std::move(value));
  return c;
}

std::vector<std::string> names(const ServerEntries& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(core::nbt_compound_get_str(e, "name").value_or("?"));
  return out;
}

TEST(ServerList, KeysWithinAList) {
  core::NbtCompound no_ip;
  no_ip.add("name", std::string("x"));
  core::NbtCompound number_ip;
  number_ip.add("ip", std::int32_t{5});
  const ServerEntries list{server("a", "alpha:25565"), server("b", " ALPHA "), no_ip, number_ip,
                           server("c", "alpha:25566"), server("d", "alpha")};
  // Case, outer spaces and port 25565 don't count, so the first, second and last entries share the
  // base key "alpha" and are numbered across the entries between them. Port 25566 makes a key of
  // its own. A missing `ip` and a numeric one both give the empty base key, hence "" and "#2".
  EXPECT_EQ(server_keys(list), (std::vector<std::string>{"alpha", "alpha#2", "", "#2", "alpha:25566", "alpha#3"}));
}

TEST(ServerList, FingerprintsIgnoreOrderAndAZeroHidden) {
  const auto a = server("A", "alpha");
  const std::string base = server_fingerprint(a);
  // A SHA-1 digest is 20 bytes, written as two hex digits each.
  EXPECT_EQ(base.size(), 40u);
  struct Case {
    std::string name;
    core::NbtCompound entry;
    bool same;
  };
  core::NbtCompound reordered;
  reordered.add("ip", std::string("alpha")).add("name", std::string("A"));
  const Case cases[] = {
      {"hidden byte 0", with(a, "hidden", std::int8_t{0}), true},
      {"hidden long 0", with(a, "hidden", std::int64_t{0}), true},
      {"hidden byte 1", with(a, "hidden", std::int8_t{1}), false},
      {"hidden string", with(a, "hidden", std::string("0")), false},
      {"other order", reordered, true},
      {"icon added", with(a, "icon", std::string("aWNvbg==")), false},
      {"renamed", server("B", "alpha"), false},
      {"name twice, last wins", with(server("B", "alpha"), "name", std::string("A")), true},
  };
  for (const auto& c : cases) EXPECT_EQ(server_fingerprint(c.entry) == base, c.same) << c.name;
}

TEST(ServerList, ThreeWayMerge) {
  const auto a = server("a", "a.net"), b = server("b", "b.net"), c = server("c", "c.net");
  const auto a_icon = with(a, "icon", std::string("bmV3"));
  const auto b_renamed = server("b2", "b.net");
  struct Case {
    std::string name;
    ServerEntries before;  // what the store wrote (the marks)
    ServerEntries instance;
    ServerEntries store;
    std::vector<std::string> want;
    std::vector<bool> from_store;  // per result entry: the store's version
  };
  // In the first row `a` still matches its mark, so the store's version with the icon is taken;
  // `b2` has the key of `b` but a new fingerprint, so the instance's stays; `c` is unmarked and
  // only in the store, so it comes last.
  const Case cases[] = {
      {"edits on both sides", {a, b}, {a, b_renamed}, {a_icon, c}, {"a", "b2", "c"}, {true, false, true}},
      {"removed in the game", {a, b}, {b}, {a, b}, {"b"}, {true}},
      {"removed by another instance", {a}, {a}, {}, {}, {}},
      {"no marks", {}, {b, a}, {a_icon, c}, {"b", "a", "c"}, {false, false, true}},
      {"added in the game", {a}, {a, c}, {a}, {"a", "c"}, {true, false}},
      {"changed in the game and by another", {a}, {server("a2", "a.net")}, {a_icon}, {"a2"}, {false}},
  };
  for (const auto& t : cases) {
    auto merged = merge_server_lists(server_marks(t.before), t.instance, t.store);
    EXPECT_EQ(names(merged), t.want) << t.name;
    // The name check above doesn't end the test, so the bound keeps the index inside both lists
    // when their sizes differ. Names can't tell `a` from `a_icon`, which is why whole entries are
    // looked up.
    for (std::size_t i = 0; i < merged.size() && i < t.from_store.size(); ++i) {
      const bool in_store = std::ranges::find(t.store, merged[i]) != t.store.end();
      const bool in_instance = std::ranges::find(t.instance, merged[i]) != t.instance.end();
      if (t.from_store[i])
        EXPECT_TRUE(in_store) << t.name << " #" << i;
      else
        EXPECT_TRUE(in_instance) << t.name << " #" << i;
    }
  }
}

class SharedServers : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncConfig config;
    config.enabled = config.decided = true;
    ASSERT_TRUE(write_sync_config(paths, config));
    // An absent value counts as off, so the instance has to opt in explicitly.
    mine.settings.sync_settings = true;
  }
  // Has to stand before `paths`, which is built from it: members are initialised in the order of
  // declaration.
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};
  InstanceConfig mine = new_instance_config("Mine", "1.21.1");
};

TEST_F(SharedServers, WhichListAnInstanceUses) {
  // Sync on but no shared list yet: the instance's own folder.
  EXPECT_EQ(*instance_servers_dir(paths, "mine", mine), instance_game_dir(paths, "mine"));
  EXPECT_FALSE(*add_synced_server(paths, "mine", mine, "A", "a.net"));

  ASSERT_TRUE(write_synced_servers(sync_dir(paths), {server("Alpha", "alpha")}));
  EXPECT_EQ(*instance_servers_dir(paths, "mine", mine), sync_dir(paths));
  EXPECT_EQ(*instance_servers_dir(paths, "dev-clients-3", mine), instance_game_dir(paths, "dev-clients-3"));
  InstanceConfig dev = mine;
  dev.group = "Dev";
  EXPECT_EQ(*instance_servers_dir(paths, "bench", dev), instance_game_dir(paths, "bench"));
  EXPECT_FALSE(*add_synced_server(paths, "bench", dev, "B", "b.net"));

  // Already listed under the same key: handled, nothing written.
  const auto before = fs::last_write_time(sync_dir(paths) / "servers.dat");
  EXPECT_TRUE(*add_synced_server(paths, "mine", mine, "Again", "  Alpha:25565 "));
  // The write time shows that the write step was skipped; comparing the contents would also pass
  // if the same list had been written again.
  EXPECT_EQ(fs::last_write_time(sync_dir(paths) / "servers.dat"), before);
  EXPECT_TRUE(*add_synced_server(paths, "mine", mine, "Beta", " beta.net "));
  auto list = read_synced_servers(sync_dir(paths));
  ASSERT_TRUE(list && *list);
  EXPECT_EQ(names(**list), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(core::nbt_compound_get_str((*list)->back(), "ip"), "beta.net");
  // The fingerprint leaves a zero `hidden` out, so an entry with this tag and the same entry
  // without it have the same digest.
  EXPECT_EQ(core::nbt_compound_get_int((*list)->back(), "hidden"), 0);

  // The servers kind off: the instance keeps its own list.
  auto config = *read_sync_config(paths);
  config.categories.servers = false;
  ASSERT_TRUE(write_sync_config(paths, config));
  // The store's `servers.dat` is still there, so it is the switched-off kind alone that sends the
  // instance back to its own folder.
  EXPECT_EQ(*instance_servers_dir(paths, "mine", mine), instance_game_dir(paths, "mine"));

  // A damaged config is the error.
  dir.write("sync/config.json", "{");
  EXPECT_FALSE(instance_servers_dir(paths, "mine", mine));
  // The result itself is tested, without a `*`: an error is expected here, not the value false
  // that means the instance keeps its own list.
  EXPECT_FALSE(add_synced_server(paths, "mine", mine, "C", "c.net"));
}

}  // namespace
}  // namespace varu::game::sync
