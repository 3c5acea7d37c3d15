/*
 * Builds Modrinth App data folders in a temporary directory, reads them with read_modrinth_app and
 * checks the records that come out. Most tests write an app.db from SQL text, with row() supplying
 * the profile inserts, and go through read_unchanged, so each of those reads is also checked for
 * leaving the folder alone. Two tests replace or block the opening of the database, through an
 * injected opener and through a lock held by a child process. The last two cover the profile.json
 * folders and the quoting of launch arguments.
 */
#include "content/import/modrinth_app.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "content/import/reader_rules.h"
#include "core/util/child_process.h"
#include "core/util/spawn.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using game::Loader;
using namespace varu::testing;
using Values = std::vector<std::pair<std::string, std::string>>;

// Gives the SQL that inserts one profile, starting from a plain installed vanilla 1.20.1 row named
// after its path. The values in `more` are SQL literals, so text brings its own apostrophes while
// numbers and NULL go in bare. The path is wrapped but not escaped and must hold no apostrophe.
std::string row(const std::string& path, Values more = {}) {
  Values v = {{"path", "'" + path + "'"},
              {"install_stage", "'installed'"},
              {"name", "'" + path + "'"},
              {"game_version", "'1.20.1'"},
              {"mod_loader", "'vanilla'"}};
  for (auto& [name, literal] : more) {
    bool replaced = false;
    // A column already in the list gets its literal replaced in place, so each column is named
    // once in the insert and the last value given for it wins.
    for (auto& [n, l] : v)
      if (n == name) l = literal, replaced = true;
    if (!replaced) v.emplace_back(name, literal);
  }
  return modrinth_profile_insert(v);
}

// Reads the folder and proves the read changed nothing in it.
std::optional<ImportSource> read_unchanged(const fs::path& root, const DatabaseOpener& open = {}) {
  // The state has to be taken before the read, and the comparison comes after it has returned,
  // when the reader's connection and any copy should be finished with.
  const TreeState before = tree_state(root);
  auto source = read_modrinth_app(root, "", open);
  EXPECT_EQ(tree_state(root), before);
  return source;
}

// Returns the first record with this id, or null. The pointer goes into `s.instances`, so the
// source must outlive it and its list must not change meanwhile.
const ImportedInstance* find(const ImportSource& s, std::string_view id) {
  for (const ImportedInstance& r : s.instances)
    if (r.source_id == id) return &r;
  return nullptr;
}

// Looks for leftover copy folders in the system's temporary directory. The process id in the
// prefix keeps folders of other test processes running at the same time out of the answer.
bool import_folders_left() {
  const std::string prefix = "varu-import-" + std::to_string(::getpid()) + "-";
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with(prefix)) return true;
  return false;
}

// Seven rows go in and five records come out: the paths "a/b" and ".." are left out. Each
// remaining row mixes several columns, so a change to one rule may show up in more than one
// record.
TEST(ModrinthApp, RowsBecomeRecords) {
  TempDir dir;
  const fs::path root = dir / "ModrinthApp";
  // This Java lies outside the data folder and is kept for "Full"; the next one lies inside it and
  // is dropped for "OutOfRange", although both files exist.
  const fs::path java = put_file(dir / "jdk" / "bin" / "java", "");
  const fs::path inner_java = put_file(root / "meta" / "java" / "bin" / "java", "");
  const fs::path icon = put_file(root / "caches" / "icon.png", "png");
  put_file(root / "profiles" / "Full" / "mods" / "a.jar", "x");
  // An SQL literal holding a JSON array of four arguments. The doubled apostrophe is SQL escaping,
  // so the stored text reads "it's".
  const std::string args = R"('["-Xmx6G", "-Dfoo=a b", "it''s", "-XX:+UseG1GC"]')";
  write_sqlite_db(root / "app.db", std::string(kModrinthProfilesTable) + kModrinthSettingsTable +
                                       row("Full", {{"name", "'Full Pack'"},
                                                    {"mod_loader", "'forge'"},
                                                    {"mod_loader_version", "'1.20.1-47.2.0'"},
                                                    {"groups", R"('["Favourites", "Old"]')"},
                                                    {"linked_project_id", "'AABB'"},
                                                    {"linked_version_id", "'v1'"},
                                                    {"created", "1600000000"},
                                                    {"last_played", "1700000000"},
                                                    {"submitted_time_played", "NULL"},
                                                    {"recent_time_played", "3600"},
                                                    {"icon_path", "'" + icon.string() + "'"},
                                                    {"override_java_path", "'" + java.string() + "'"},
                                                    {"override_extra_launch_args", args},
                                                    {"override_custom_env_vars", R"('[["A", "1"], ["B", "2"]]')"},
                                                    {"override_mc_force_fullscreen", "1"},
                                                    {"override_hook_wrapper", "'gamemoderun'"}}) +
                                       row("MemoryWins", {{"override_extra_launch_args", args},
                                                          {"override_mc_memory_max", "2048"},
                                                          {"override_mc_force_fullscreen", "2"},
                                                          {"override_mc_game_resolution_x", "854"},
                                                          {"override_mc_game_resolution_y", "-1"},
                                                          {"mod_loader", "'fabric'"},
                                                          {"mod_loader_version", "'0.15.7'"},
                                                          {"last_played", "1700000000"}}) +
                                       row("OutOfRange", {{"override_extra_launch_args", args},
                                                          {"override_mc_memory_max", "5000000000"},
                                                          {"override_custom_env_vars", R"('{"A": "1"}')"},
                                                          {"groups", "'[]'"},
                                                          {"override_java_path", "'" + inner_java.string() + "'"},
                                                          {"mod_loader", "'liteloader'"},
                                                          {"install_stage", "'Installed'"}}) +
                                       row("Negative", {{"override_mc_memory_max", "-1"},
                                                        {"override_java_path", "'/nowhere/java'"},
                                                        {"install_stage", "'installing'"},
                                                        {"name", "''"},
                                                        {"mod_loader_version", "'1.0'"},
                                                        {"created", "0"},
                                                        {"last_played", "-5"}}) +
                                       row("a/b") + row("..") +
                                       row("My Pack", {{"name", "''"}, {"install_stage", "''"}}));

  const auto source = read_unchanged(root);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->name, "Modrinth App");
  EXPECT_EQ(source->kind, ImportKind::ModrinthApp);
  ASSERT_EQ(source->instances.size(), 5u);
  // Both profiles were last played at 1700000000, so the name breaks the tie: "Full Pack" comes
  // before "MemoryWins".
  EXPECT_EQ(source->instances[0].source_id, "Full");  // played, then by name
  EXPECT_EQ(source->instances[1].source_id, "MemoryWins");

  const ImportedInstance& full = *find(*source, "Full");
  EXPECT_EQ(full.name, "Full Pack");
  EXPECT_EQ(full.status, ImportStatus::Ready);
  EXPECT_EQ(full.game_dir, root / "profiles" / "Full");
  // The stored '1.20.1-47.2.0' loses its game version, leaving the Forge release alone.
  EXPECT_EQ(full.loader, (ImportedLoader{Loader::Forge, "47.2.0"}));
  // Of the two groups in the JSON array, the first is taken.
  EXPECT_EQ(full.group, "Favourites");
  EXPECT_EQ(full.managed_pack, (ManagedPack{"modrinth", "AABB", "v1"}));
  EXPECT_EQ(full.created, 1'600'000'000);
  EXPECT_EQ(full.last_played, 1'700'000'000);
  // The submitted time is NULL and counts as nothing, so the total is the recent 3600 seconds.
  EXPECT_EQ(full.play_time_seconds, 3600u);
  EXPECT_EQ(full.icon, ImportIcon(import_icon::File{icon}));
  EXPECT_EQ(full.java_path, java.string());
  // Three of the four arguments remain: -Xmx6G has moved to the memory limit, where 6 GiB becomes
  // 6 * 1024 = 6144 MiB.
  EXPECT_EQ(full.jvm_args, (std::vector<std::string>{"-Dfoo=a b", "it's", "-XX:+UseG1GC"}));
  EXPECT_EQ(full.memory_max_mb, 6144u);
  EXPECT_EQ(full.env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
  // Fullscreen alone is enough for a window setting, with both sizes left unset.
  EXPECT_EQ(full.window,
            (ImportedWindow{.width = std::nullopt, .height = std::nullopt, .maximized = false, .fullscreen = true}));
  EXPECT_EQ(full.hooks, (LaunchHooks{std::nullopt, "gamemoderun", std::nullopt}));
  EXPECT_EQ(full.mods_count, 1u);
  EXPECT_TRUE(full.notices.empty());

  const ImportedInstance& wins = *find(*source, "MemoryWins");
  // The same -Xmx6G is in this row's arguments, but the memory column takes precedence over it.
  EXPECT_EQ(wins.memory_max_mb, 2048u);
  // Width and height are judged separately: 854 stands while -1 is dropped. A fullscreen value of
  // 2 doesn't count as on.
  EXPECT_EQ(wins.window,
            (ImportedWindow{.width = 854, .height = std::nullopt, .maximized = false, .fullscreen = false}));
  EXPECT_EQ(wins.loader, (ImportedLoader{Loader::Fabric, "0.15.7"}));
  // With all three hook columns unset there is no hooks value at all, rather than one with three
  // empty members.
  EXPECT_EQ(wins.hooks, std::nullopt);

  const ImportedInstance& range = *find(*source, "OutOfRange");
  // 5000000000 is above 4294967295, the largest 32-bit value, so the column is passed over and
  // -Xmx6G from the arguments applies.
  EXPECT_EQ(range.memory_max_mb, 6144u);
  // The variables have to be an array of pairs, as in "Full"; a JSON object yields none.
  EXPECT_TRUE(range.env.empty());
  EXPECT_EQ(range.group, std::nullopt);
  EXPECT_EQ(range.java_path, std::nullopt);
  // A loader name that isn't recognised leaves the loader unset and the record still appears.
  EXPECT_EQ(range.loader, std::nullopt);
  EXPECT_EQ(range.status, ImportStatus::Incomplete);
  EXPECT_EQ(range.notices, std::vector<std::string>{"java_path_dropped"});

  const ImportedInstance& negative = *find(*source, "Negative");
  // -1 is rejected too, and this row has no launch arguments to fall back on.
  EXPECT_EQ(negative.memory_max_mb, std::nullopt);
  EXPECT_EQ(negative.name, "Negative");
  // A loader version next to 'vanilla' is ignored: without a mod loader there is nothing for it to
  // describe.
  EXPECT_EQ(negative.loader, std::nullopt);
  // Only times after the Unix epoch count, so neither 0 for the creation nor -5 for the last play
  // is kept.
  EXPECT_EQ(negative.created, std::nullopt);
  EXPECT_EQ(negative.last_played, std::nullopt);
  EXPECT_EQ(negative.play_time_seconds, std::nullopt);
  EXPECT_EQ(negative.status, ImportStatus::Incomplete);
  // A Java path that doesn't exist gives the same notice as one inside the data folder.
  EXPECT_EQ(negative.notices, std::vector<std::string>{"java_path_dropped"});

  // An empty name falls back to the profile's path, and an empty install stage is not an installed
  // one.
  EXPECT_EQ(find(*source, "My Pack")->name, "My Pack");
  EXPECT_EQ(find(*source, "My Pack")->status, ImportStatus::Incomplete);
  // A path must name a single folder below profiles/, so one with a separator gives no record.
  EXPECT_EQ(find(*source, "a/b"), nullptr);
}

// A profiles table without the later columns must still read, with each absent column treated as
// unset. The second half checks which folder the profiles are looked for in when the settings name
// a custom one.
TEST(ModrinthApp, OlderTablesAndCustomFolders) {
  TempDir dir;
  const fs::path root = dir / "app";
  const fs::path custom = dir / "custom";
  fs::create_directories(custom / "profiles");
  // The table has just the five columns row() fills by default plus last_played, and there is no
  // settings table, so the game folder falls back to the data folder.
  write_sqlite_db(root / "app.db",
                  "CREATE TABLE profiles (path TEXT, install_stage TEXT, name TEXT, game_version TEXT, "
                  "mod_loader TEXT, last_played INTEGER);" +
                      row("Old", {{"override_java_path", "'/x'"}}).substr(0, 0) + row("Old"));
  auto source = read_unchanged(root);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->instances.size(), 1u);
  const ImportedInstance& old = source->instances[0];
  EXPECT_EQ(old.game_dir, root / "profiles" / "Old");
  EXPECT_EQ(old.java_path, std::nullopt);
  EXPECT_TRUE(old.jvm_args.empty());
  EXPECT_EQ(old.window, std::nullopt);
  EXPECT_EQ(old.hooks, std::nullopt);
  EXPECT_EQ(old.memory_max_mb, std::nullopt);

  // Rebuilds the data folder around one profile "P" with the given custom folder and returns the
  // game folder read for it, or an empty path without a source. `custom` lies beside the root, so
  // the removal doesn't touch it.
  const auto with_settings = [&](const std::string& custom_dir) {
    fs::remove_all(root);
    write_sqlite_db(root / "app.db", std::string(kModrinthProfilesTable) + kModrinthSettingsTable +
                                         "INSERT INTO settings (id, custom_dir) VALUES (0, '" + custom_dir + "');" +
                                         row("P"));
    auto s = read_unchanged(root);
    return s ? s->instances.at(0).game_dir : fs::path();
  };
  EXPECT_EQ(with_settings(custom.string()), custom / "profiles" / "P");
  // A custom folder that doesn't exist is ignored in favour of the data folder.
  EXPECT_EQ(with_settings((dir / "nothing").string()), root / "profiles" / "P");
  // Reads the database the call above left behind, so it has to stay after it.
  EXPECT_EQ(read_unchanged(root)->instances.at(0).source_root, root);
}

// Three databases fail at different points: at the header, at a value and at the query. Each must
// give one unreadable record carrying the reason, not an empty or absent source.
TEST(ModrinthApp, DatabasesThatDontRead) {
  TempDir dir;
  const fs::path root = dir / "app";
  std::string junk;  // bytes without the database header
  // The bytes start 11, 48, 85, 122, so the first one already differs from the "S" that opens an
  // SQLite header. Being computed, they are the same on each run.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 37 + 11) & 0xFF);
  put_file(root / "app.db", junk);
  auto source = read_unchanged(root);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->instances.size(), 1u);
  EXPECT_EQ(source->instances[0].status, ImportStatus::Unreadable);
  EXPECT_EQ(source->instances[0].error, "file is not a database");
  // With no profile to name, the record takes the database's file name as its id.
  EXPECT_EQ(source->instances[0].source_id, "app.db");
  EXPECT_EQ(source->instances[0].name, "Modrinth App");

  fs::remove_all(root);
  // SQLite stores text that isn't a number in an integer column as it is, so the insert succeeds
  // and the reader meets the wrong type. The good rows A and C don't survive it: the result is a
  // single record.
  write_sqlite_db(root / "app.db", std::string(kModrinthProfilesTable) + row("A") +
                                       row("B", {{"last_played", "'yesterday'"}}) + row("C"));
  source = read_unchanged(root);
  ASSERT_EQ(source->instances.size(), 1u);
  EXPECT_EQ(source->instances[0].error, "datatype mismatch in column `last_played`");

  fs::remove_all(root);
  // This file is a valid database, so it opens and fails only when the profiles are queried.
  write_sqlite_db(root / "app.db", kModrinthSettingsTable);
  source = read_unchanged(root);
  EXPECT_EQ(source->instances.at(0).error, "no such table: profiles");

  // A folder that isn't there is no source at all, unlike a damaged database.
  EXPECT_EQ(read_modrinth_app(dir / "nothing", ""), std::nullopt);
}

TEST(ModrinthApp, ADatabaseItCantOpenInPlaceIsReadFromACopy) {
  TempDir dir;
  const fs::path root = dir / "app";
  write_sqlite_db(root / "app.db", std::string(kModrinthProfilesTable) + row("A"));
  const DatabaseOpener refuse_in_place = [&](const fs::path& file, sqlite3** db) {
    // Opens the real file yet reports failure, since SQLite usually hands out a handle even when
    // opening fails. The reader therefore has to cope with an error code and a handle together.
    if (file == root / "app.db") {
      open_database_read_only(file, db);
      return SQLITE_CANTOPEN;
    }
    // Reached only for the copy, which keeps the name app.db inside a folder of its own. That
    // folder must be open to its owner alone, as it holds the user's data in a shared temporary
    // directory.
    EXPECT_TRUE(fs::exists(file.parent_path() / "app.db"));
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("varu-import-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    return open_database_read_only(file, db);
  };
  const auto source = read_unchanged(root, refuse_in_place);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->instances.size(), 1u);
  EXPECT_EQ(source->instances[0].source_id, "A");
  // Game folders still derive from the original data folder, not from where the copy was read.
  EXPECT_EQ(source->instances[0].game_dir, root / "profiles" / "A");
  EXPECT_FALSE(import_folders_left());

  // The copy fails to read as well: the record says why, and the folder goes.
  const DatabaseOpener refuse_all = [](const fs::path& file, sqlite3** db) {
    open_database_read_only(file, db);
    return SQLITE_READONLY;
  };
  const auto refused = read_unchanged(root, refuse_all);
  EXPECT_EQ(refused->instances.at(0).status, ImportStatus::Unreadable);
  EXPECT_FALSE(import_folders_left());
}

// The lock is held by another process because POSIX file locks belong to a process and are dropped
// when it closes any descriptor of the file. The steps are ordered: start the child, wait for its
// line, read, then let it go.
TEST(ModrinthApp, ABusyDatabaseIsReportedWithoutACopy) {
  TempDir dir;
  const fs::path root = dir / "app";
  write_sqlite_db(root / "app.db", std::string(kModrinthProfilesTable) + row("A"));
  // A second connection, in another process, holds the database exclusively
  // until its standard input closes.
  int to_child[2], from_child[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input pipe; holding
  // that, it would never see its input end.
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  // The parent's two ends close themselves, so a failed assertion below also ends the child's
  // input.
  base::UniqueFd write_end(to_child[1]), read_end(from_child[0]);
  core::SpawnSpec spec;
  // With isolation_level=None Python sends BEGIN EXCLUSIVE as written. The flush matters because
  // output to a pipe is buffered, and the test would otherwise wait for a line that never leaves
  // the child.
  spec.argv = {"python3", "-c",
               "import sqlite3, sys\n"
               "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
               "c.execute('BEGIN EXCLUSIVE')\n"
               "print('locked', flush=True)\n"
               "sys.stdin.read()\n",
               (root / "app.db").string()};
  spec.search_path = true;
  spec.env = core::environment_without({});
  spec.stdin_fd = to_child[0];
  spec.stdout_fd = from_child[1];
  // The parent closes its copies of the child's ends right after the start. With the output end
  // still open here, the read below would block for good if the child died instead of returning 0.
  auto child = core::ChildProcess::start(spec);
  ::close(to_child[0]);
  ::close(from_child[1]);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  std::string said;  // the child's line once it holds the lock
  // Reads byte by byte up to the newline; the database is known to be locked only from then on.
  for (char c = 0; c != '\n';) {
    ASSERT_EQ(::read(read_end.get(), &c, 1), 1) << "the locking child ended early";
    said += c;
  }
  ASSERT_EQ(said, "locked\n");

  const auto source = read_unchanged(root);
  // Closing the pipe is what lets the child finish, so it must come after the read under test and
  // before the wait, which would otherwise hang.
  write_end.reset();
  ASSERT_TRUE(child->wait().has_value());
  ASSERT_TRUE(source);
  ASSERT_EQ(source->instances.size(), 1u);
  EXPECT_EQ(source->instances[0].status, ImportStatus::Unreadable);
  // The text is spelled out instead of using kDatabaseLockedError, so a change to the constant
  // fails here.
  EXPECT_EQ(source->instances[0].error, "import_database_locked: Modrinth App's database stayed busy");
  EXPECT_FALSE(import_folders_left());
}

// Without an app.db the profiles come from profile.json files. Five folders give four records, as
// "NoFile" has no such file and is skipped.
TEST(ModrinthApp, OlderProfileFolders) {
  TempDir dir;
  const fs::path root = dir / "app";
  put_file(root / "profiles" / "Fab" / "profile.json", R"({"install_stage": "installed", "path": "fab-id",
      "metadata": {"name": "Fabric Pack", "game_version": "1.20.1", "loader": "fabric",
                   "loader_version": {"id": "0.15.7", "stable": true}, "groups": ["G"],
                   "linked_data": {"project_id": "P", "version_id": "V"}, "date_created": "2023-01-01T00:00:00Z",
                   "last_played": "2024-01-01T01:00:00+01:00", "submitted_time_played": 60,
                   "recent_time_played": 40, "extra": [1]}})");
  put_file(root / "profiles" / "Empty" / "profile.json", R"({"metadata": {}})");
  // The error position counts from 1: on the second line the stray brace is the 11th character,
  // after two spaces, the quoted key, the colon and a space.
  put_file(root / "profiles" / "Broken" / "profile.json", "{\n  \"path\": }");
  // One bad value makes this profile unreadable without affecting the others. Column 39 is the
  // last character of 1.5.
  put_file(root / "profiles" / "Float" / "profile.json", R"({"metadata": {"recent_time_played": 1.5}})");
  fs::create_directories(root / "profiles" / "NoFile");
  const auto source = read_unchanged(root);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->instances.size(), 4u);
  // The id comes from the "path" in the file, while the game folder below is the folder actually
  // holding it.
  const ImportedInstance& fab = *find(*source, "fab-id");
  EXPECT_EQ(fab.name, "Fabric Pack");
  EXPECT_EQ(fab.status, ImportStatus::Ready);
  EXPECT_EQ(fab.game_dir, root / "profiles" / "Fab");
  EXPECT_EQ(fab.loader, (ImportedLoader{Loader::Fabric, "0.15.7"}));
  EXPECT_EQ(fab.group, "G");
  EXPECT_EQ(fab.managed_pack, (ManagedPack{"modrinth", "P", "V"}));
  EXPECT_EQ(fab.created, 1'672'531'200);
  // 01:00 at an offset of +01:00 is midnight UTC, so the offset must be applied.
  EXPECT_EQ(fab.last_played, 1'704'067'200);
  // Submitted and recent time are added: 60 + 40.
  EXPECT_EQ(fab.play_time_seconds, 100u);

  // Without a "path" the folder name serves as the id, but the missing name stays empty instead of
  // being filled from it.
  const ImportedInstance& empty = *find(*source, "Empty");
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.status, ImportStatus::Incomplete);
  EXPECT_EQ(empty.game_version, std::nullopt);
  EXPECT_EQ(empty.play_time_seconds, std::nullopt);

  EXPECT_EQ(find(*source, "Broken")->status, ImportStatus::Unreadable);
  EXPECT_EQ(find(*source, "Broken")->error, "expected value at line 2 column 11");
  EXPECT_EQ(find(*source, "Float")->error, "invalid type: floating point `1.5`, expected u64 at line 1 column 39");
}

// Quoting and splitting must stay inverse to each other: the arguments are quoted, joined with
// spaces and split again.
TEST(ModrinthApp, LaunchArgumentsSurviveTheQuoting) {
  const std::vector<std::string> args = {"-Dfoo=a b", "it's", "", "back\\slash", "\"q\"", "tab\there", "plain"};
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + quote_launch_argument(a);
  // An apostrophe can't stand inside apostrophes, so the quoting closes, adds an escaped one and
  // opens again.
  EXPECT_EQ(quote_launch_argument("it's"), "'it'\\''s'");
  // None of the arguments sets a memory size, so none is taken out of the list while splitting.
  std::optional<std::uint32_t> min, max;
  std::vector<std::string> notices;
  std::vector<std::string> expected = args;
  std::erase(expected, "");  // an empty argument travels as nothing
  EXPECT_EQ(split_jvm_args(joined, min, max, notices), expected);
}

}  // namespace
}  // namespace varu::content
