/*
 * Runs the write and take passes on real files in a temporary directory, with small zip archives
 * as client jars. The fixture turns sync on and offers helpers that put files into an instance and
 * run one pass, failing the test on an error. A typical test follows a game's life: `write`, then
 * `put` for what the game changes, then `take`, with the summary and the store compared
 * afterwards. Steps within a test build on the files left by earlier ones, so their order matters,
 * while each test starts with its own directory and store.
 */
#include "game/sync/sync_pass.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include "core/util/fs.h"

#include "game/instance/instance_ops.h"
#include "game/sync/options_file.h"
#include "game/sync/start_sync.h"
#include "game/sync/sync_config.h"
#include "game/sync/sync_readers.h"
#include "game/sync/sync_store.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game::sync {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

core::NbtCompound server(std::string name, std::string ip) {
  core::NbtCompound c;
  c.add("name", std::move(name)).add("ip", std::move(ip)).add("hidden", std::int8_t{0});
  return c;
}

// Keeps the list's order, so comparisons check the order of servers too. An entry without a name
// shows as "?".
std::vector<std::string> names(const ServerEntries& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(core::nbt_compound_get_str(e, "name").value_or("?"));
  return out;
}

class SyncPass : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncConfig config;
    // The source stays unset, which lets the first take that fills the store record one.
    config.enabled = config.decided = true;
    ASSERT_TRUE(write_sync_config(paths, config));
    // `jar` supplies data version 3955, the number expected in options files that had none.
    // `bare_jar` is a valid zip without a `version.json`.
    game::testing::write_zip(jar, {{"version.json", R"({"id":"1.21.1","world_version":3955})"}});
    game::testing::write_zip(bare_jar, {{"net/minecraft/Main.class", "x"}});
  }

  // The returned config is what the tests hand to the passes. Changing that copy later does not
  // alter the file written here. The check is an `EXPECT` because gtest's `ASSERT` macros need a
  // function that returns void.
  InstanceConfig add(const std::string& id, std::string version = "1.21.1", std::optional<std::string> group = {}) {
    auto config = new_instance_config(id, std::move(version));
    config.settings.sync_settings = true;
    config.group = std::move(group);
    EXPECT_TRUE(write_config_blocking(paths, id, config));
    return config;
  }
  fs::path game(const std::string& id) const { return instance_game_dir(paths, id); }
  void put(const std::string& id, const std::string& name, std::string_view bytes) const {
    ASSERT_TRUE(core::write_atomic(game(id) / name, bytes));
  }
  void put_servers(const std::string& id, const ServerEntries& list) const {
    put(id, "servers.dat", *encode_servers_dat(list));
  }
  // Dereferences the result unchecked, so the file must hold a readable list.
  ServerEntries servers_of(const fs::path& file) const {
    return *read_servers_dat(TempDir::read(file));
  }
  // An empty `with` selects `jar`. An error is reported as a test failure and then returned as
  // none, so a test that expects an error calls the pass itself.
  std::optional<std::string> write(const std::string& id, const InstanceConfig& c, const fs::path& with = {}) {
    auto r = write_instance_settings(paths, id, c, with.empty() ? jar : with);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : std::nullopt;
  }
  std::optional<std::string> take(const std::string& id, const InstanceConfig& c) {
    auto r = take_session_changes(paths, id, c);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : std::nullopt;
  }

  // Must stay the first member: `paths` and both jar paths are built from it, and members are
  // initialised in the order of declaration.
  TempDir dir;
  core::Paths paths{dir.path()};
  fs::path jar = dir / "client.jar";
  fs::path bare_jar = dir / "bare.jar";
};

TEST_F(SyncPass, TwoInstancesShareOneStore) {
  auto a = add("a");
  auto b = add("b");
  // Five lines, of which the store takes three: fov, lang and the jump key. The data version and
  // fullscreen stay with the instance, hence "3 options" after the take.
  const std::string a_options = "version:3955\nfov:0.5\nlang:en_us\nfullscreen:true\nkey_key.jump:key.keyboard.space\n";
  put("a", "options.txt", a_options);
  put_servers("a", {server("Alpha", "alpha.net"), server("Beta", "beta.net")});
  put("a", "command_history.txt", "/help\n");
  put("a", "hotbar.nbt", "hotbars");

  // A's first game with an empty store: its files stay as they are.
  EXPECT_EQ(write("a", a), "0 options");
  EXPECT_EQ(TempDir::read(game("a") / "options.txt"), a_options);
  auto snap = decode_snapshot(TempDir::read(sync_snapshot_path(paths.root, "a")), "snap");
  ASSERT_TRUE(snap);
  // An empty map, not none: the category was on but had nothing to apply. The take therefore
  // compares with an empty baseline and counts each shared value as new.
  EXPECT_EQ(snap->options, OptionMap{});
  EXPECT_EQ(snap->servers, (ServersMark{false, {}}));
  EXPECT_EQ(snap->files.size(), 2u);
  // The name is recorded without a hash because the store had no hotbars yet.
  EXPECT_EQ(snap->files.at("hotbar.nbt"), std::nullopt);
  // The backup is made even though this write left the options file as it was.
  EXPECT_TRUE(fs::exists(paths.instance_dir("a") / ".varu/sync-backup/options.txt"));

  // After it, the store learns everything and records A as its source.
  EXPECT_EQ(take("a", a), "3 options, 2 servers, command_history.txt, hotbar.nbt");
  EXPECT_FALSE(fs::exists(sync_snapshot_path(paths.root, "a")));
  auto store = *read_synced_options(sync_dir(paths));
  EXPECT_EQ(store.options, (OptionMap{{"fov", "0.5"}, {"lang", "en_us"}}));
  // The key binding is kept apart from the plain options, under the modern format its value is
  // written in.
  EXPECT_EQ(store.keys.modern, (OptionMap{{"key_key.jump", "key.keyboard.space"}}));
  auto config = *read_sync_config(paths);
  ASSERT_TRUE(config.source);
  EXPECT_EQ(config.source->kind, "instance");
  EXPECT_EQ(config.source->instance_id, "a");

  // B's next game gets them.
  put("b", "options.txt", "version:3955\nfov:0.9\n");
  // The write does not weigh B's own values against the store's: its fov of 0.9 gives way to 0.5.
  // The three options are fov, lang and the jump key.
  EXPECT_EQ(write("b", b), "3 options, 2 servers, command_history.txt, hotbar.nbt");
  EXPECT_EQ(TempDir::read(game("b") / "options.txt"),
            "version:3955\nfov:0.5\nlang:en_us\nkey_key.jump:key.keyboard.space\n");
  EXPECT_EQ(names(servers_of(game("b") / "servers.dat")), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(TempDir::read(game("b") / "hotbar.nbt"), "hotbars");

  // Both play at once: B changes fov and removes Beta, A gives Alpha an icon.
  EXPECT_EQ(write("a", a), "3 options, 2 servers, command_history.txt, hotbar.nbt");
  // B's snapshot is still the one from its write above, so both instances now have an open
  // snapshot with the same baseline: fov 0.5 and the servers Alpha and Beta.
  put("b", "options.txt", "version:3955\nfov:0.7\nlang:en_us\nkey_key.jump:key.keyboard.space\n");
  put_servers("b", {server("Alpha", "alpha.net")});
  auto alpha_icon = server("Alpha", "alpha.net");
  alpha_icon.add("icon", std::string("aWNvbg=="));
  put_servers("a", {alpha_icon, server("Beta", "beta.net")});
  // The one option is fov, 0.5 to 0.7. The server count is the length of the merged list, not the
  // number of changes.
  EXPECT_EQ(take("b", b), "1 options, 1 servers");
  // A's files still hold fov 0.5 and Beta, as its snapshot does, so neither undoes what B stored a
  // moment ago. Alpha's icon is the sole difference taken.
  EXPECT_EQ(take("a", a), "1 servers");
  auto shared = read_synced_servers(sync_dir(paths));
  ASSERT_TRUE(shared && *shared);
  ASSERT_EQ(names(**shared), std::vector<std::string>{"Alpha"});
  // Compares the whole entry, so the icon must have come through the merge along with the name and
  // address.
  EXPECT_EQ((*shared)->at(0), alpha_icon);
  EXPECT_EQ(read_synced_options(sync_dir(paths))->options.at("fov"), "0.7");

  // Only the hotbars changed: the take names that file alone.
  EXPECT_TRUE(write("b", b));
  put("b", "hotbar.nbt", "new hotbars");
  EXPECT_EQ(take("b", b), "hotbar.nbt");
  EXPECT_EQ(TempDir::read(sync_dir(paths) / "hotbar.nbt"), "new hotbars");

  // Two writes in a row: the second takes the first's snapshot first.
  EXPECT_TRUE(write("b", b));
  put("b", "command_history.txt", "/spawn\n");
  EXPECT_TRUE(write("b", b));
  EXPECT_EQ(TempDir::read(sync_dir(paths) / "command_history.txt"), "/spawn\n");

  auto status = read_sync_status(paths);
  ASSERT_TRUE(status);
  // Two plain options and one key binding: the count covers both kinds.
  EXPECT_EQ(status->options, 3u);
  EXPECT_EQ(status->servers, 1u);
}

// A take that can't write the store keeps the snapshot, and the next take
// finds the game's change; a snapshot taken twice (as after a kill between
// the store's write and the snapshot's removal) writes nothing new.
TEST_F(SyncPass, AGamesChangesSurviveAFailedOrRepeatedTake) {
  auto a = add("a");
  put("a", "options.txt", "version:3955\nfov:0.5\n");
  put("a", "command_history.txt", "/help\n");
  // This first round fills the store. The second write then leaves a snapshot with fov 0.5 and a
  // hash for the history file, the baseline for the changes below.
  EXPECT_TRUE(write("a", a));
  EXPECT_TRUE(take("a", a));
  EXPECT_TRUE(write("a", a));
  put("a", "command_history.txt", "/spawn\n");
  put("a", "options.txt", "version:3955\nfov:0.8\n");

  // The store's file can't be replaced: the take fails and keeps the snapshot.
  const fs::path history = sync_dir(paths) / "command_history.txt";
  fs::remove(history);
  // A directory with something in it can't be replaced by renaming a file onto it, so the store's
  // write of the history fails.
  fs::create_directories(history / "in-the-way");
  // Options are taken before the history, so fov 0.8 is already in the store when this call fails.
  EXPECT_FALSE(take_session_changes(paths, "a", a));
  ASSERT_TRUE(fs::exists(sync_snapshot_path(paths.root, "a")));

  fs::remove_all(history);
  // Kept because the next take deletes the file; it is put back further down to replay the same
  // take.
  const std::string snapshot = TempDir::read(sync_snapshot_path(paths.root, "a"));
  // The option is counted again although the store got it during the failed take: the snapshot
  // still says 0.5 and the game's file 0.8.
  EXPECT_EQ(take("a", a), "1 options, command_history.txt");
  EXPECT_FALSE(fs::exists(sync_snapshot_path(paths.root, "a")));
  EXPECT_EQ(TempDir::read(history), "/spawn\n");
  EXPECT_EQ(read_synced_options(sync_dir(paths))->options.at("fov"), "0.8");

  // The same snapshot once more: the store keeps the same values.
  ASSERT_TRUE(core::write_atomic(sync_snapshot_path(paths.root, "a"), snapshot));
  const std::string options_before = TempDir::read(sync_dir(paths) / "options.json");
  // Checks that a summary came back, not its text. The unchanged store is checked by comparing the
  // file's bytes.
  EXPECT_TRUE(take("a", a));
  EXPECT_EQ(TempDir::read(sync_dir(paths) / "options.json"), options_before);
  EXPECT_EQ(TempDir::read(history), "/spawn\n");
  EXPECT_FALSE(fs::exists(sync_snapshot_path(paths.root, "a")));
}

TEST_F(SyncPass, DataVersionComesFromTheClientJar) {
  auto seed = add("seed");
  put("seed", "options.txt", "fov:0.5\n");
  // Fills the store with fov 0.5, so the cases have a value to apply. With an empty store the pass
  // would not look for a data version at all.
  ASSERT_TRUE(start_sync(paths, SyncStartSource{"seed", seed}));

  struct Case {
    std::string id, version;
    fs::path jar;
    std::optional<std::string> options;  // the file written; none: no file
    std::string summary;
  };
  // None of these instances has an options file, so the key format follows the game version. The
  // two modern ones without a readable version get no options, while 1.8.9 gets them without a
  // version line.
  const Case cases[] = {
      {"modern", "1.21.1", jar, "version:3955\nfov:0.5\n", "1 options, command_history.txt"},
      {"modern-bare", "1.21.1", bare_jar, std::nullopt, "command_history.txt"},
      {"legacy-bare", "1.8.9", bare_jar, "fov:0.5\n", "1 options, command_history.txt"},
      {"modern-nojar", "1.21.1", dir / "missing.jar", std::nullopt, "command_history.txt"},
  };
  for (const auto& c : cases) {
    auto instance = add(c.id, c.version);
    // Gives the pass a second category to write, which shows that it goes on after skipping the
    // options.
    ASSERT_TRUE(core::write_atomic(sync_dir(paths) / "command_history.txt", "/x\n"));
    auto summary = write(c.id, instance, c.jar);
    std::error_code ec;
    if (c.options) {
      EXPECT_EQ(TempDir::read(game(c.id) / "options.txt"), *c.options) << c.id;
    } else {
      EXPECT_FALSE(fs::exists(game(c.id) / "options.txt", ec)) << c.id;
    }
    EXPECT_EQ(summary, c.summary) << c.id;
    // The snapshot keeps no options when none were written.
    auto snap = decode_snapshot(TempDir::read(sync_snapshot_path(paths.root, c.id)), "snap");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->options.has_value(), c.options.has_value()) << c.id;
  }
}

TEST_F(SyncPass, TestClientsAndOptedOutInstancesAreLeftAlone) {
  auto seed = add("seed");
  put("seed", "options.txt", "fov:0.5\n");
  ASSERT_TRUE(start_sync(paths, SyncStartSource{"seed", seed}));
  // Each of the three differs from an ordinary instance in one respect: its group, its id, or a
  // sync setting left unset.
  auto dev = add("bench", "1.21.1", "Dev");
  auto client = add("dev-clients-3");
  auto off = add("off");
  off.settings.sync_settings = std::nullopt;
  const std::vector<std::pair<std::string, InstanceConfig>> left_alone{
      {"bench", dev}, {"dev-clients-3", client}, {"off", off}};
  for (const auto& [id, config] : left_alone) {
    // The store holds 0.5, so a pass that wrongly took part would show up as a changed value here.
    put(id, "options.txt", "fov:0.1\n");
    EXPECT_EQ(write(id, config), std::nullopt) << id;
    EXPECT_FALSE(fs::exists(sync_snapshot_path(paths.root, id))) << id;
    EXPECT_FALSE(fs::exists(paths.instance_dir(id) / ".varu/sync-backup")) << id;
    EXPECT_EQ(TempDir::read(game(id) / "options.txt"), "fov:0.1\n");
  }
}

TEST_F(SyncPass, DamagedSnapshotsAndLists) {
  auto a = add("a");
  // A snapshot without `at`: deleted, nothing taken.
  ASSERT_TRUE(core::write_atomic(sync_snapshot_path(paths.root, "a"), "{}"));
  // A damaged snapshot gives none rather than an error, so the `take` helper can be used.
  EXPECT_EQ(take("a", a), std::nullopt);
  EXPECT_FALSE(fs::exists(sync_snapshot_path(paths.root, "a")));

  // The game's servers.dat damaged at the take: the shared list stays.
  ASSERT_TRUE(write_synced_servers(sync_dir(paths), {server("Alpha", "alpha.net")}));
  // The shared list is written into the instance, and the snapshot marks it as shared. Without
  // that, the damaged file below would not be tried against an existing list.
  EXPECT_EQ(write("a", a), "0 options, 1 servers");
  put("a", "servers.dat", "garbage");
  put("a", "options.txt", "fov:0.3\n");
  // The options are still taken in the same pass in which the server list can't be decoded: fov
  // 0.3 is new against the empty baseline.
  EXPECT_EQ(take("a", a), "1 options");
  EXPECT_EQ(names(**read_synced_servers(sync_dir(paths))), std::vector<std::string>{"Alpha"});

  // A damaged config fails both passes; the file stays.
  dir.write("sync/config.json", "{");
  // Called directly because `write` would count the expected error as a failure.
  EXPECT_FALSE(write_instance_settings(paths, "a", a, jar));
  EXPECT_EQ(TempDir::read(dir / "sync/config.json"), "{");
}

TEST_F(SyncPass, StartingSync) {
  auto a = add("a", "1.8.9");
  // Empty, over a store full of values.
  ASSERT_TRUE(write_synced_options(sync_dir(paths), SyncedOptions{.options = {{"fov", "0.5"}}}));
  ASSERT_TRUE(core::write_atomic(sync_dir(paths) / "hotbar.nbt", "x"));
  ASSERT_TRUE(core::write_atomic(sync_dir(paths) / "servers.dat.corrupt", "old"));
  ASSERT_TRUE(start_sync(paths, std::nullopt));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(sync_dir(paths))) left.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::ranges::sort(left);
  // The options and hotbars are gone, the set-aside `.corrupt` file stays, and the new
  // configuration is there.
  EXPECT_EQ(left, (std::vector<std::string>{"config.json", "servers.dat.corrupt"}));
  auto config = *read_sync_config(paths);
  EXPECT_TRUE(config.enabled && config.decided);
  EXPECT_EQ(config.source->kind, "empty");
  // No list and no plain files are mentioned, since starting from nothing left none in the store.
  EXPECT_EQ(write("a", a), "0 options");
  EXPECT_TRUE(take("a", a));

  // From an instance, twice: the same store but for `at`.
  put("a", "options.txt", "key_key.jump:57\nfov:0.5\nversion:1343\nfullscreen:true\nlastServer:x\nlang:EN_US\n");
  put_servers("a", {server("Alpha", "alpha.net")});
  std::string first;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(start_sync(paths, SyncStartSource{"a", a}));
    auto options = *read_synced_options(sync_dir(paths));
    // Six lines give two plain options: `EN_US` is stored in lower case, the jump key goes to the
    // legacy set checked next, and version, fullscreen and lastServer are left out.
    EXPECT_EQ(options.options, (OptionMap{{"fov", "0.5"}, {"lang", "en_us"}}));
    EXPECT_EQ(options.keys.legacy, (OptionMap{{"key_key.jump", "57"}}));
    EXPECT_EQ(names(**read_synced_servers(sync_dir(paths))), std::vector<std::string>{"Alpha"});
    auto c = *read_sync_config(paths);
    EXPECT_EQ(c.source->kind, "instance");
    EXPECT_EQ(c.source->instance_id, "a");
    const std::string text = TempDir::read(sync_dir(paths) / "options.json");
    // The first round sets the reference text and the second must match it, which shows that
    // starting again from the same instance writes the same bytes.
    if (i == 0) first = text;
    EXPECT_EQ(text, first);
  }

  // From an instance with a damaged servers.dat: no shared list; the next
  // game records that and its list becomes the shared one.
  put("a", "servers.dat", "garbage");
  ASSERT_TRUE(start_sync(paths, SyncStartSource{"a", a}));
  EXPECT_FALSE(fs::exists(sync_dir(paths) / "servers.dat"));
  EXPECT_TRUE(write("a", a));
  EXPECT_EQ(decode_snapshot(TempDir::read(sync_snapshot_path(paths.root, "a")), "s")->servers, (ServersMark{false, {}}));
  put_servers("a", {server("Gamma", "gamma.net")});
  // The snapshot says that no list was shared, so Gamma is adopted as it stands and not merged
  // with an empty base.
  EXPECT_TRUE(take("a", a));
  EXPECT_EQ(names(**read_synced_servers(sync_dir(paths))), std::vector<std::string>{"Gamma"});

  // A damaged config: the error, nothing changed.
  dir.write("sync/config.json", "{");
  EXPECT_FALSE(start_sync(paths, std::nullopt));
  // The list stored by the take above is still there, so the failed start did not clear the store
  // first.
  EXPECT_TRUE(fs::exists(sync_dir(paths) / "servers.dat"));
}

TEST_F(SyncPass, WriteIfChangedKeepsAnEqualFile) {
  const fs::path f = dir / "f.txt";
  ASSERT_TRUE(replace_file(f, "same"));
  // The contents would be equal whether or not the file was rewritten, so the modification time is
  // what tells the two apart.
  const auto before = fs::last_write_time(f);
  ASSERT_TRUE(write_if_changed(f, "same"));
  EXPECT_EQ(fs::last_write_time(f), before);
  ASSERT_TRUE(write_if_changed(f, "other"));
  EXPECT_EQ(TempDir::read(f), "other");
}

TEST_F(SyncPass, ClientDataVersionOfHostileJars) {
  struct Case {
    std::string name;
    std::vector<game::testing::ZipEntry> entries;
    std::optional<std::int64_t> want;
  };
  // Most rows break one condition. 9223372036854775808 is one more than a signed 64-bit integer
  // can hold, the invalid byte sits outside the version itself, and the huge entry is valid JSON
  // whose 2 MiB of padding passes the 1 MiB limit. The -1 row shows that negative numbers are
  // accepted.
  const Case cases[] = {
      {"plain", {{"version.json", R"({"world_version":3955})"}}, 3955},
      {"stored", {{"version.json", R"({"world_version":-1})", false}}, -1},
      {"no entry", {{"other.json", R"({"world_version":1})"}}, std::nullopt},
      {"not an integer", {{"version.json", R"({"world_version":1.5})"}}, std::nullopt},
      {"too big", {{"version.json", R"({"world_version":9223372036854775808})"}}, std::nullopt},
      {"string", {{"version.json", R"({"world_version":"3955"})"}}, std::nullopt},
      {"array", {{"version.json", R"([3955])"}}, std::nullopt},
      {"not json", {{"version.json", "world_version=3955"}}, std::nullopt},
      {"not utf-8", {{"version.json", "{\"world_version\":3955,\"x\":\"\xff\"}"}}, std::nullopt},
      {"huge", {{"version.json", R"({"world_version":1,"pad":")" + std::string(2u << 20, ' ') + "\"}"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / (c.name + ".jar");
    game::testing::write_zip(p, c.entries);
    EXPECT_EQ(client_data_version(p), c.want) << c.name;
  }
  dir.write("text.jar", "not a zip");
  EXPECT_EQ(client_data_version(dir / "text.jar"), std::nullopt);
  EXPECT_EQ(client_data_version(dir / "missing.jar"), std::nullopt);

  // An encrypted entry can't be read without its password.
  const fs::path locked = dir / "locked.jar";
  int error = 0;
  zip_t* z = zip_open(locked.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_TRUE(z);
  const std::string body = R"({"world_version":7})";
  // The last argument, 0, leaves the buffer with the caller: libzip reads it when the archive is
  // closed, so `body` must live until then.
  zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
  const zip_int64_t index = zip_file_add(z, "version.json", src, 0);
  ASSERT_GE(index, 0);
  // Returns an error when libzip was built without this cipher. The unfinished archive is then
  // dropped and the rest of the test skipped.
  if (zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") != 0) {
    zip_discard(z);
    GTEST_SKIP() << "libzip without encryption";
  }
  // Only closing writes the archive to disk, so it has to succeed before the file can be read
  // back.
  ASSERT_EQ(zip_close(z), 0);
  // The jar opens and lists `version.json`, but no password is given, so its contents can't be
  // read and the answer is none.
  EXPECT_EQ(client_data_version(locked), std::nullopt);
}

}  // namespace
}  // namespace varu::game::sync
