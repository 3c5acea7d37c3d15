#include "core/util/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "tests/support/child_test.h"
#include "tests/support/deep_chain.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

TEST(TempSweep, NamesAndTheirOwners) {
  struct Case {
    std::string name;
    std::optional<pid_t> owner;
  } cases[] = {
      {".settings.json.4242-0.tmp", 4242},
      {".a.b.c.17-123.tmp", 17},
      {".tmp-1.20.1-4242", 4242},
      {".tmp-fabric-loader-0.15-99", 99},
      {".old-java-runtime-gamma-77", 77},
      {".varu-restore-4242-3", 4242},
      {".varu-backup-x-y-12-0", 12},
      // Not ours, or not carrying a process id: left alone.
      {"settings.json", std::nullopt},
      {"client.jar.part", std::nullopt},
      {"libjvm.varu-part", std::nullopt},
      {".settings.json.tmp", std::nullopt},
      {".settings.json.42.tmp", std::nullopt},
      {".settings.json.x-1.tmp", std::nullopt},
      {".tmp-", std::nullopt},
      {".tmp-name", std::nullopt},
      {".tmp--5", std::nullopt},
      {".old-a-0", std::nullopt},
      {".varu-restore-4242", std::nullopt},
      {".old-a-99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_name_owner(c.name), c.owner) << c.name;
  // What the writers really make is recognised as this process's.
  EXPECT_EQ(temp_name_owner(temp_path_for(fs::path("/x/settings.json")).filename().string()), ::getpid());
}

// Every name a writer makes reads back as its process's temporary, however
// the file or folder it is made for is named: after the other forms'
// prefixes, with dots, dashes and digits, or itself shaped as one.
TEST(TempSweep, EveryNameTheWritersMakeReadsBack) {
  constexpr std::string_view kPieces[] = {"tmp-", "old-",  "varu-", ".tmp-", ".old-", ".varu-",
                                          ".",    "-",     "0",     "12",    "a",     "tmp",
                                          ".tmp", "x.7-9", ".json", "-3",    "-4-5",  ".5-6.tmp"};
  std::mt19937 random(20270104);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1), count(1, 6);
  const pid_t self = ::getpid();
  for (int i = 0; i < 5000; ++i) {
    std::string name;
    for (std::size_t n = count(random); n > 0; --n) name += kPieces[piece(random)];
    if (name == "." || name == "..") continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(temp_name_owner(base::temp_name_for(name)), self);
    EXPECT_EQ(temp_name_owner(fmt::format(".tmp-{}-{}", name, self)), self);
    EXPECT_EQ(temp_name_owner(fmt::format(".old-{}-{}", name, self)), self);
    EXPECT_EQ(temp_name_owner(fmt::format(".varu-{}-{}-{}", name, self, i)), self);
  }

  // And the sweep of named files takes those of such names.
  TempDir dir;
  const pid_t gone = varu::testing::gone_pid();
  const std::string_view names[] = {"tmp-1.zip", "old-notes.txt", "varu-x-1-2", ".tmp-y-3", "a.5-6.tmp"};
  for (std::string_view name : names) {
    dir.write(name, "keep");
    dir.write(fmt::format(".{}.{}-{}.tmp", name, gone, 18446744073709551615ull), "half");
  }
  EXPECT_EQ(sweep_stale_write_temps(dir.path(), names), std::size(names));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
}

// A child that runs until the object goes (its standard input closed).
class RunningChild {
 public:
  RunningChild() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    input_.reset(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c;
      while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
  }
  ~RunningChild() {
    input_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  base::UniqueFd input_;
  pid_t pid_ = -1;
};

// Sets the modification time of `path` (not followed) an hour back.
void backdate(const fs::path& path) {
  const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// An id handed out again: the process that has it now started after the
// temporary was last changed, so it isn't the writer and the temporary
// goes (a file, an unpacking folder, a mark). One changed since that
// process started stays, and so does a name linked to an older file since
// then (a placed file), as do this process's own.
TEST(TempSweep, AnIdHandedOutAgainIsNotTheWriter) {
  TempDir dir;
  const RunningChild child;
  ASSERT_GT(child.pid(), 0);
  const pid_t id = child.pid();
  const fs::path stale = dir.write(fmt::format("files/.a.txt.{}-1.tmp", id), "half");
  const fs::path stale_folder = dir.write(fmt::format("natives/.tmp-1.21-{}/liblwjgl.so", id), "x").parent_path();
  const fs::path stale_out = dir.write(fmt::format("out/.pack.mrpack.{}-0.tmp", id), "half");
  const fs::path stale_mark = dir.write(fmt::format("marks/{}-0", id), stale_out.string());
  for (const fs::path& p : {stale, stale_folder, stale_mark}) backdate(p);
  const fs::path live = dir.write(fmt::format("files/.b.txt.{}-2.tmp", id), "half");
  const fs::path old_source = dir.write("store/x.jar", "jar");
  backdate(old_source);
  const fs::path linked = dir / fmt::format("files/.x.jar.{}-3.tmp", id);
  fs::create_hard_link(old_source, linked);
  const fs::path own = dir.write(fmt::format("files/.d.txt.{}-4.tmp", ::getpid()), "half");
  backdate(own);

  EXPECT_EQ(sweep_stale_temp_files(dir / "files"), 1u);
  EXPECT_EQ(sweep_stale_temp_files(dir / "natives", kUnpackTemps), 1u);
  EXPECT_EQ(sweep_outside_temp_marks(dir / "marks"), 1u);
  for (const fs::path& p : {stale, stale_folder, stale_out, stale_mark}) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : {live, linked, own}) EXPECT_TRUE(fs::exists(p)) << p;
}

// A folder whose every file may be written (a server's): every atomic
// write's temporary a gone writer left anywhere below it goes; a live
// writer's, other shapes, links of the shape and what lies behind a link
// (a folder outside, a file outside) stay.
TEST(TempSweep, AHeldFoldersSweepTakesEveryGoneWritersTemporaryBelowIt) {
  TempDir dir;
  const pid_t gone = varu::testing::gone_pid();
  const std::string g = std::to_string(gone);
  const auto n = [](int i) { return fmt::format("{:020}", i); };
  struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      {"server/.server.properties." + g + "-" + n(0) + ".tmp", false},
      {"server/.notes.txt." + g + "-18446744073709551615.tmp", false},
      {"server/plugins/Db/.config.yml." + g + "-" + n(2) + ".tmp", false},
      {"server/world/data/deep/er/.raids.dat." + g + "-" + n(3) + ".tmp", false},
      {"server/.tmp-1.zip." + g + "-" + n(4) + ".tmp", false},
      {"server/.old-a.txt." + g + "-" + n(5) + ".tmp", false},
      {"server/.notes.txt." + std::to_string(::getpid()) + "-" + n(6) + ".tmp", true},  // a save under way
      {"server/.notes.txt." + g + ".tmp", true},
      {"server/.notes.txt." + g + "-x.tmp", true},
      {"server/.tmp-cache-" + g + "/x", true},  // not an atomic write's
      {"server/.old-jars-" + g + "/x.jar", true},
      {"server/notes.txt", true},
      {"outside/.secret.txt." + g + "-" + n(7) + ".tmp", true},
      {"outside/secret.txt", true},
  };
  for (const auto& c : cases) dir.write(c.path, "x");
  fs::create_directory(dir / ("server/.dir.txt." + g + "-" + n(8) + ".tmp"));  // a folder of the shape
  fs::create_symlink(dir / "outside/secret.txt", dir / ("server/.link.txt." + g + "-" + n(9) + ".tmp"));
  fs::create_directory_symlink(dir / "outside", dir / "server/plugins/Out");
  const base::UniqueFd held(::open((dir / "server").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);

  EXPECT_EQ(sweep_write_temps_beneath(held.get(), dir / "server"), 6u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.path), c.stays) << c.path;
  EXPECT_TRUE(fs::is_directory(dir / ("server/.dir.txt." + g + "-" + n(8) + ".tmp")));
  EXPECT_TRUE(fs::is_symlink(dir / ("server/.link.txt." + g + "-" + n(9) + ".tmp")));
}

// A user's own files that only look like a write's temporary stay in a
// server's folder, whatever process their numbers name: only the exact form
// the writers make goes.
TEST(TempSweep, AHeldFoldersSweepLeavesTheUsersLookAlikes) {
  TempDir dir;
  const std::string g = std::to_string(varu::testing::gone_pid());
  const std::string twenty = "12345678901234567890";
  const std::string look_alikes[] = {
      ".notes.2023-12.tmp",
      ".backup.2023-12.tmp",
      ".backup.99999999-1.tmp",
      "plugins/Notes/.draft.2023-11.tmp",
      ".notes." + g + "-12.tmp",                    // a number short of the writers' 20 digits
      ".notes." + g + "-" + twenty + "1.tmp",       // one digit too many
      ".notes." + g + "-18446744073709551616.tmp",  // past 64 bits
      ".notes.0" + g + "-" + twenty + ".tmp",       // a leading zero
      ".notes.0-" + twenty + ".tmp",                // no process 0
      ".notes.4194305-" + twenty + ".tmp",          // past the kernel's highest id
      ".notes.-" + twenty + ".tmp",                 // no process id
      "." + g + "-" + twenty + ".tmp",              // no file name
      ".notes." + g + "-" + twenty.substr(0, 19) + "x.tmp",
      ".notes." + g + "_" + twenty + ".tmp",
      "notes." + g + "-" + twenty + ".tmp",  // not hidden
  };
  for (const auto& name : look_alikes) dir.write("server/" + name, "mine");
  const std::string writers = base::temp_name_for("notes.txt");
  EXPECT_EQ(write_temp_owner(writers), ::getpid()) << writers;
  const std::string stale = ".notes.txt." + g + "-" + twenty + ".tmp";
  dir.write("server/" + stale, "half");
  const base::UniqueFd held(::open((dir / "server").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);

  EXPECT_EQ(sweep_write_temps_beneath(held.get(), dir / "server"), 1u);
  EXPECT_FALSE(fs::exists(dir / "server" / stale));
  for (const auto& name : look_alikes) {
    EXPECT_EQ(write_temp_owner(fs::path(name).filename().string()), std::nullopt) << name;
    EXPECT_EQ(TempDir::read(dir / "server" / name), "mine") << name;
  }
}

// A folder on another mount inside the server's folder (a bind mount of
// the same device, a tmpfs) isn't the folder's own: its files all stay.
TEST(TempSweep, AHeldFoldersSweepStopsAtAnotherMount) {
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  TempDir dir;
  const std::string stale = fmt::format(".a.txt.{}-{:020}.tmp", varu::testing::gone_pid(), 1);
  dir.write("packs/" + stale, "theirs");
  dir.write("server/" + stale, "half");
  const auto bound = varu::testing::ScopedMount::bind(dir / "packs", dir / "server/world/packs");
  VARU_SKIP_UNLESS_MOUNTED(bound);
  const auto tmpfs = varu::testing::ScopedMount::tmpfs(dir / "server/plugins/Cache");
  VARU_SKIP_UNLESS_MOUNTED(tmpfs);
  dir.write("server/plugins/Cache/" + stale, "theirs");
  const base::UniqueFd held(::open((dir / "server").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);

  EXPECT_EQ(sweep_write_temps_beneath(held.get(), dir / "server"), 1u);
  EXPECT_FALSE(fs::exists(dir / "server" / stale));
  EXPECT_EQ(TempDir::read(dir / "server/world/packs" / stale), "theirs");
  EXPECT_EQ(TempDir::read(dir / "server/plugins/Cache" / stale), "theirs");
}

// A held folder's sweep goes to any depth, within a few descriptors: a
// writer's temporary at the bottom of a chain deeper than a path can name
// goes, a look-alike beside it stays.
TEST(TempSweep, AHeldFoldersSweepReachesTheBottomOfAChainDeeperThanAnyPath) {
  TempDir dir;
  const std::string stale = fmt::format(".a.txt.{}-{:020}.tmp", varu::testing::gone_pid(), 1);
  ASSERT_TRUE(varu::testing::make_chain(dir / "server/world", 3'000, "half", stale));
  ASSERT_TRUE(varu::testing::make_chain(dir / "server/world", 3'000, "mine", ".notes.2023-12.tmp"));
  const base::UniqueFd held(::open((dir / "server").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  {
    varu::testing::FdLimit limit(32);
    EXPECT_EQ(sweep_write_temps_beneath(held.get(), dir / "server"), 1u);
  }
  EXPECT_EQ(varu::testing::chain_end(dir / "server/world", stale).leaf, std::nullopt);
  EXPECT_EQ(varu::testing::chain_end(dir / "server/world", ".notes.2023-12.tmp").leaf, "mine");
}

// The names of the higher layers' folders and files, as their writers
// spell them, which the start-up code hands down.
constexpr GameFileCopies kCopies[] = {{"modpack-backup", "files", true}, {"retarget-undo", "mods"}};
constexpr std::string_view kServerWrites[] = {"server.properties", "eula.txt", "ops.json", "velocity.toml",
                                              "forwarding.secret"};
constexpr std::string_view kClientWrites[] = {"options.txt", "servers.dat", "client.json"};
constexpr DataFolderLayout kLayout{.trash = ".trash",
                                   .instance_records = ".varu",
                                   .instance_game = "minecraft",
                                   .game_file_copies = kCopies,
                                   .dev_server_folder = "server",
                                   .server_folder_writes = kServerWrites,
                                   .test_client_writes = kClientWrites};

// A store's tree is swept 64 folders deep at most, within a bounded number
// of descriptors: a deeper chain ends the sweep there, the temporaries
// above that depth gone.
TEST(TempSweep, TheDataFolderSweepOfADeepStoreStopsAtItsDepth) {
  constexpr int kDeep = 1'000;
  TempDir dir;
  const std::string stale = fmt::format(".a.txt.{}-{:020}.tmp", varu::testing::gone_pid(), 1);
  ASSERT_TRUE(varu::testing::make_chain(dir / "cache", kDeep, "deep", stale));
  ASSERT_TRUE(varu::testing::make_chain(dir / "cache", 3, "shallow", stale));
  {
    varu::testing::FdLimit limit(96);
    EXPECT_EQ(sweep_data_folder_temps(Paths{.root = dir.path()}, kLayout), 1u);
  }
  EXPECT_EQ(varu::testing::chain_end(dir / "cache").depth, kDeep);
  EXPECT_FALSE(fs::exists(dir / "cache/d/d/d" / stale));
  EXPECT_EQ(varu::testing::chain_end(dir / "cache", stale).leaf, "deep");
}

TEST(TempSweep, RemovesOnlyWhatAGoneProcessLeft) {
  TempDir dir;
  const pid_t gone = varu::testing::gone_pid();
  const pid_t alive = ::getppid();
  const std::string stale_file = fmt::format(".settings.json.{}-0.tmp", gone);
  const std::string stale_dir = fmt::format(".tmp-1.20.1-{}", gone);
  const std::string stale_deep = fmt::format(".client.jar.{}-4.tmp", gone);
  struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      {stale_file, false},
      {stale_dir + "/liblwjgl.so", false},
      {fmt::format(".old-runtime-{}/bin/java", gone), false},
      {"store/versions/1.20.1/" + stale_deep, false},
      {fmt::format(".settings.json.{}-0.tmp", ::getpid()), true},
      {fmt::format(".accounts.json.{}-1.tmp", alive), true},
      {"settings.json", true},
      {"store/versions/1.20.1/1.20.1.jar.part", true},
      {"store/versions/1.20.1/1.20.1.json", true},
  };
  for (const auto& c : cases) dir.write(c.path, "x");
  // A link named like a stale file is removed itself; what it points at stays.
  const fs::path target = dir.write("outside/keep", "keep");
  fs::create_symlink(dir / "outside", dir / fmt::format(".old-link-{}", gone));

  const auto sweep_both = [&] {
    return sweep_stale_temp_files(dir.path(), kAllTemps) + sweep_stale_temp_files(dir / "store/versions/1.20.1");
  };
  EXPECT_EQ(sweep_both(), 5u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.path), c.stays) << c.path;
  EXPECT_FALSE(fs::exists(dir / stale_dir));
  EXPECT_EQ(TempDir::read(target), "keep");
  EXPECT_EQ(sweep_both(), 0u);

  // The one-folder sweep stays in its folder, and runs once per folder.
  dir.write(stale_file, "x");
  dir.write("store/" + stale_deep, "x");
  EXPECT_EQ(sweep_stale_temp_files_once(dir.path()), 1u);
  EXPECT_TRUE(fs::exists(dir / "store" / stale_deep));
  dir.write(stale_file, "x");
  EXPECT_EQ(sweep_stale_temp_files_once(dir.path()), 0u);
  EXPECT_TRUE(fs::exists(dir / stale_file));
}

// An atomic write's temporary is a regular file: a folder or a link that
// only carries its shape is not this system's, and stays whole, whether the
// sweep looks for the temporaries of named files (what a killed update's
// recovery removes beside its journal's paths) or for every such name.
TEST(TempSweep, AnAtomicWritesTemporaryIsOnlyEverARegularFile) {
  TempDir dir;
  const pid_t gone = varu::testing::gone_pid();
  const std::string file = fmt::format(".options.txt.{}-0.tmp", gone);
  const std::string folder = fmt::format(".servers.dat.{}-1.tmp", gone);
  const std::string link = fmt::format(".options.txt.{}-2.tmp", gone);
  const std::string names[] = {"options.txt", "servers.dat"};
  const std::vector<std::string_view> of(std::begin(names), std::end(names));
  const auto lay_out = [&](const std::string& in) {
    dir.write(in + "/" + file, "x");
    dir.write(in + "/" + folder + "/level.dat", "world");
    dir.write(in + "/" + folder + fmt::format("/.inner.{}-0.tmp", gone), "x");
    fs::create_symlink(dir / "outside.txt", dir / in / link);
  };
  dir.write("outside.txt", "keep");
  lay_out("named");
  lay_out("tree/deep");

  EXPECT_EQ(sweep_stale_write_temps(dir / "named", of), 1u);
  EXPECT_EQ(sweep_stale_temp_files(dir / "tree/deep", kAllTemps), 1u);
  for (const fs::path& in : {dir / "named", dir / "tree/deep"}) {
    SCOPED_TRACE(in.string());
    EXPECT_FALSE(fs::exists(in / file));
    EXPECT_EQ(TempDir::read(in / folder / "level.dat"), "world");
    EXPECT_TRUE(fs::is_symlink(in / link));
  }
  // The folder of the shape isn't walked into either: it is no one's folder
  // this sweep knows.
  EXPECT_TRUE(fs::exists(dir / "tree/deep" / folder / fmt::format(".inner.{}-0.tmp", gone)));
  EXPECT_EQ(TempDir::read(dir / "outside.txt"), "keep");
}

// The start-up sweep takes each form only where the launcher makes it: its
// stale temporaries go, the player's and the mods' names of the same shapes
// (a world backup, a mod's work folder) stay, wherever they are in a game
// folder, a dev server's folder or an instance's other folders, and the
// game folder is swept once more when an instance opens.
TEST(TempSweep, TheDataFolderSweepTakesOnlyTheLaunchersOwnTemporaries) {
  TempDir dir;
  const pid_t gone = varu::testing::gone_pid();
  const std::string g = std::to_string(gone);
  struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      // The launcher's own folders.
      {".settings.json." + g + "-0.tmp", false},
      {"store/versions/1.21/.1.21.json." + g + "-2.tmp", false},
      {"store/natives/.tmp-1.21-" + g + "/liblwjgl.so", false},
      {"java/.old-java-runtime-delta-" + g + "/bin/java", false},
      {"instances/a/.instance.json." + g + "-1.tmp", false},
      {"instances/a/.varu/.sync-snapshot.json." + g + "-0.tmp", false},
      {"backups/a/.house-2027-01-03_10-00-00.zip." + g + "-0.tmp", false},
      {"instances/a/.varu/modpack-backup/.backup.json." + g + "-0.tmp", false},
      {"instances/a/.varu/share/.received.json." + g + "-0.tmp", false},
      {"store/versions/.tmp-1.21-" + g + "/x", true},  // not where natives are unpacked
      {".old-settings-" + g + "/x", true},             // not where runtimes are moved aside
      // An instance's other folders, and the player's files its records keep
      // copies of (a modpack update's backup, a retarget's undo).
      {"instances/a/notes/.draft." + g + "-2.tmp", true},
      {"instances/a/.varu/modpack-backup/files/config/.sodium.json." + g + "-0.tmp", true},
      {"instances/a/.varu/modpack-backup.new/files/config/.sodium.json." + g + "-0.tmp", true},
      {"instances/a/.varu/modpack-backup.failed-1767400000/files/mods/.x.jar." + g + "-0.tmp", true},
      {"instances/a/.varu/share/modpack-backup/files/config/.sodium.json." + g + "-0.tmp", true},
      {"instances/a/.varu/retarget-undo/mods/.x.jar." + g + "-0.tmp", true},
      {".trash/a-1767400000000/minecraft/config/.sodium.json." + g + "-0.tmp", true},
      // Dev mode: its records, each dev server's and workspace server's own
      // record files, the files the launcher writes in a server's folder and
      // a test client's; what the servers and clients keep (worlds, plugins'
      // data, configs, world snapshots) stays.
      {"dev/.dev.json." + g + "-0.tmp", false},
      {"dev/cache/servers/.paper-1.21.jar." + g + "-0.tmp", false},
      {"dev/servers/s1/.server.json." + g + "-1.tmp", false},
      {"dev/servers/s1/server/.server.properties." + g + "-0.tmp", false},
      {"dev/servers/s1/server/.eula.txt." + g + "-0.tmp", false},
      {"dev/clients/.templates.json." + g + "-0.tmp", false},
      {"dev/clients/bot-1/.client.json." + g + "-0.tmp", false},
      {"dev/clients/bot-1/.options.txt." + g + "-0.tmp", false},
      {"dev/workspaces/w/.state.json." + g + "-0.tmp", false},
      {"dev/workspaces/w/servers/s2/.prepare.json." + g + "-0.tmp", false},
      {"dev/servers/s1/server/plugins/Shop/.userdata." + g + "-1.tmp", true},
      {"dev/servers/s1/server/world/.level.dat." + g + "-0.tmp", true},
      {"dev/servers/s1/server/.notes.txt." + g + "-0.tmp", true},
      {"dev/servers/s1/snapshots/before/world/.level.dat." + g + "-0.tmp", true},
      {"dev/workspaces/w/servers/s2/snapshots/x/plugins/Shop/.userdata." + g + "-1.tmp", true},
      {"dev/clients/bot-1/config/.sodium.json." + g + "-0.tmp", true},
      {"dev/clients/bot-1/saves/w/.level.dat." + g + "-0.tmp", true},
      // A game folder: the files the launcher writes there, and its world work.
      {"instances/a/minecraft/.options.txt." + g + "-0.tmp", false},
      {"instances/a/minecraft/.servers.dat." + g + "-3.tmp", false},
      {"instances/b/minecraft/.hotbar.nbt." + g + "-1.tmp", false},
      {"instances/a/minecraft/saves/.varu-removing-" + g + "-0/world/level.dat", false},
      {"instances/a/minecraft/saves/.varu-restoring-" + g + "-1/world/level.dat", false},
      // The player's and the mods' namesakes in it.
      {"instances/a/minecraft/saves/.old-house-" + g + "/level.dat", true},
      {"instances/a/minecraft/saves/.old-house-2019/level.dat", true},
      {"instances/a/minecraft/.tmp-resourcepacks-" + g + "/pack.zip", true},
      {"instances/a/minecraft/.old-mods-" + g + "/sodium.jar", true},
      {"instances/a/minecraft/.varu-removing-" + g + "-0/x", true},
      {"instances/a/minecraft/saves/.varu-other-" + g + "-0/x", true},
      {"instances/a/minecraft/saves/house/.level.dat." + g + "-0.tmp", true},
      {"instances/a/minecraft/saves/house/.old-region-" + g + "/r.0.0.mca", true},
      {"instances/a/minecraft/config/.tmp-cache-" + g + "/x", true},
      {"instances/a/minecraft/config/.sodium.json." + g + "-0.tmp", true},
      {"instances/a/minecraft/mods/.old-jars-" + g + "/x.jar", true},
      {"instances/a/minecraft/.notes.txt." + g + "-0.tmp", true},
      // Names of a live process stay everywhere.
      {fmt::format("instances/a/minecraft/.options.txt.{}-0.tmp", ::getpid()), true},
      {fmt::format("store/natives/.tmp-1.20-{}/x", ::getpid()), true},
      {fmt::format("dev/servers/s1/.server.json.{}-0.tmp", ::getpid()), true},
  };
  for (const auto& c : cases) dir.write(c.path, "x");
  const Paths paths{.root = dir.path()};
  EXPECT_EQ(sweep_data_folder_temps(paths, kLayout), 24u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.path), c.stays) << c.path;
  EXPECT_FALSE(fs::exists(dir / ("store/natives/.tmp-1.21-" + g)));
  EXPECT_FALSE(fs::exists(dir / ("instances/a/minecraft/saves/.varu-removing-" + g + "-0")));

  // As an instance opens: its game folder the same way, once.
  for (const auto& c : cases) dir.write(c.path, "x");
  EXPECT_EQ(sweep_game_folder_temps_once(dir / "instances/a/minecraft"), 4u);
  for (const auto& c : cases) {
    if (c.path.starts_with("instances/a/minecraft/")) {
      EXPECT_EQ(fs::exists(dir / c.path), c.stays) << c.path;
    }
  }
  dir.write("instances/a/minecraft/.options.txt." + g + "-0.tmp", "x");
  EXPECT_EQ(sweep_game_folder_temps_once(dir / "instances/a/minecraft"), 0u);
}

// Marks of temporary files outside the data folder: a gone process's
// marked file and its writer's siblings go with the mark; a live process's
// stay, and a mark never removes what isn't a temporary name of its process.
TEST(TempSweep, RemovesWhatTheMarksOfAGoneProcessName) {
  TempDir dir;
  const pid_t gone = varu::testing::gone_pid();
  const fs::path marks = dir / "data/cache/temp-marks";
  const std::string temp = fmt::format(".pack.mrpack.{}-0.tmp", gone);
  struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      {"out/" + temp, false},
      {"out/" + temp + ".Ab12Cd", false},
      {"out/" + temp + "x", true},
      {"out/pack.mrpack", true},
      {fmt::format("out/.pack.mrpack.{}-0.tmp", ::getpid()), true},
      {"out/keep.txt", true},
      {"home/notes.txt", true},
  };
  for (const auto& c : cases) dir.write(c.path, "x");
  const auto mark = [&](pid_t owner, int n, const fs::path& named) {
    ASSERT_TRUE(write_atomic(marks / fmt::format("{}-{}", owner, n), named.string()));
  };
  mark(gone, 0, dir / "out" / temp);
  mark(gone, 1, dir / "out/keep.txt");                                               // no temporary name: nothing goes
  mark(gone, 2, "out/" + temp);                                                      // not absolute: nothing goes
  mark(::getpid(), 99, dir / fmt::format("out/.pack.mrpack.{}-0.tmp", ::getpid()));  // alive: stays marked
  // Forged: the system calls see the path up to its NUL, the player's file,
  // while its text ends in a temporary name of the gone process.
  mark(gone, 3,
       (dir / "home/notes.txt").string() + std::string(1, '\0') + "/" + fmt::format(".pack.mrpack.{}-1.tmp", gone));

  EXPECT_EQ(sweep_data_folder_temps(Paths{.root = dir / "data"}, kLayout), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.path), c.stays) << c.path;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(marks)) left.push_back(e.path().filename().string());
  ASSERT_EQ(left, std::vector<std::string>{fmt::format("{}-99", ::getpid())});

  // A mark made and dropped by this process leaves nothing. It names its
  // folder with links resolved: the sweep refuses a folder that is a link.
  fs::create_directory_symlink(dir / "out", dir / "linked-out");
  {
    const OutsideTempMark held(marks, dir / "linked-out/.other.mrpack.1-0.tmp");
    EXPECT_EQ(std::distance(fs::directory_iterator(marks), fs::directory_iterator()), 2);
    std::vector<std::string> held_text;
    for (const auto& e : fs::directory_iterator(marks))
      if (e.path().filename() != left.front()) held_text.push_back(TempDir::read(e.path()));
    EXPECT_EQ(held_text, std::vector<std::string>{(fs::canonical(dir / "out") / ".other.mrpack.1-0.tmp").string()});
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(marks), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace varu::core
