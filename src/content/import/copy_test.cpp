#include "content/import/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/child_process.h"
#include "tests/support/deep_chain.h"
#include "tests/support/fake_game.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using namespace varu::testing;

constexpr std::int64_t kT = 1'600'000'000;

const core::AreaError* area_of(const core::Result<CopyReport>& r) {
  return r ? nullptr : std::get_if<core::AreaError>(&r.error().variant());
}

// Room for any copy, so that the tests don't depend on how full the
// machine's disk is; the room check has its own case below.
std::optional<std::uint64_t> plenty_of_room(const fs::path&) { return std::uint64_t{1} << 50; }

// The copy with a task of its own; the source tree is proven unchanged.
struct Copy {
  core::StartedTask task = core::create_detached_task("import");
  core::Result<CopyReport> run(const fs::path& src, const fs::path& dst, bool saves = true, bool shots = true,
                               const MountFreeBytes& free = plenty_of_room) {
    const TreeState before = tree_state(src);
    auto r = copy_game_folder(src, dst, saves, shots, task.handle, free);
    EXPECT_EQ(tree_state(src), before);
    return r;
  }
};

TEST(ImportCopy, ChecksComeFirst) {
  TempDir dir;
  const fs::path src = dir / "src";
  put_file(src / "options.txt", "fov:1\n");
  Copy copy;

  auto gone = copy.run(dir / "gone", dir / "dst");
  ASSERT_NE(area_of(gone), nullptr);
  EXPECT_EQ(area_of(gone)->said.code, "import_source_not_found");
  EXPECT_EQ(area_of(gone)->said.english, "This instance's folder is gone.");
  EXPECT_EQ(area_of(gone)->detail, (dir / "gone").string());
  EXPECT_FALSE(fs::exists(dir / "dst"));

  put_file(dir / "full" / ".hidden", "");
  auto full = copy.run(src, dir / "full");
  ASSERT_FALSE(full);
  ASSERT_TRUE(full.error().is<core::InvalidInputError>());
  EXPECT_EQ(std::get<core::InvalidInputError>(full.error().variant()).message,
            (dir / "full").string() + " isn't empty.");

  auto small = copy.run(src, dir / "small", true, true, [](const fs::path&) { return std::uint64_t{10}; });
  ASSERT_NE(area_of(small), nullptr);
  EXPECT_EQ(area_of(small)->said.code, "import_insufficient_space");
  EXPECT_EQ(area_of(small)->said.params,
            (core::Params{{"needed", std::int64_t{536'870'912 + 6}}, {"free", std::int64_t{10}}}));
  EXPECT_FALSE(fs::exists(dir / "small" / "options.txt"));
  // The real room is the mount's, whatever it is.
  EXPECT_TRUE(mount_free_bytes()(fs::canonical(dir.path())).has_value());

  fs::create_directories(dir / "empty");
  auto ok = copy.run(src, dir / "empty");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->files, 1u);
  EXPECT_EQ(core::snapshot(*copy.task.task).stage->code, "copying");
  EXPECT_EQ(core::snapshot(*copy.task.task).done, 6u);
}

TEST(ImportCopy, RefusesAFolderAGameRunsFrom) {
  const auto java = fake_game_java();
  const auto classes = fake_game_classes();
  if (!java || !classes) GTEST_SKIP() << "no JDK 17";
  TempDir dir;
  const fs::path src = dir / "src";
  put_file(src / "options.txt", "fov:1\n");
  put_file(dir / "dst" / "x", "");
  auto child = core::ChildProcess::start(
      {.argv = {java->string(), "-cp", classes->string(), "FakeGame", "--gameDir", (dir / "." / "src").string()},
       .env = {"FAKE_GAME_MODE=wait", "PATH=/usr/bin:/bin"},
       .work_dir = src});
  ASSERT_TRUE(child);
  ASSERT_TRUE(wait_fake_game_report(src));
  EXPECT_TRUE(game_folder_in_use(src));
  auto r = copy_game_folder(src, dir / "dst", true, true, core::create_detached_task("import").handle);
  ASSERT_NE(area_of(r), nullptr);
  EXPECT_EQ(area_of(r)->said.code, "import_source_in_use");
  child->kill(SIGKILL);
  (void)child->wait();
  EXPECT_FALSE(game_folder_in_use(src));
}

TEST(ImportCopy, CopiesWhatImportsKeepWithTimesModesAndLinks) {
  TempDir dir;
  const fs::path src = dir / "inst" / ".minecraft";
  for (const char* kept : {"options.txt", "config/latest.log", "mods/a.jar", "resourcepacks/p.zip"})
    set_mtime(put_file(src / kept, kept), kT);
  ::chmod((src / "mods/a.jar").c_str(), 0640);
  for (const char* skipped : {"logs/latest.log", "crash-reports/c.txt", "versions/1.20.1/1.20.1.jar",
                              "launcher_accounts.json", "config/launcher_msa_credentials.bin", "session.lock",
                              "mods/x.jar.part", "saves/World/level.dat", "screenshots/s.png"})
    put_file(src / skipped, "no");
  put_file(dir / "shared" / "shared.jar", "shared");
  fs::create_symlink("../../../shared/shared.jar", src / "mods" / "shared.jar");
  fs::create_symlink("a.jar", src / "mods" / "inside.jar");
  fs::create_symlink("../nowhere.jar", src / "mods" / "dangling.jar");
  fs::create_symlink("../nowhere2.jar", src / "mods" / "dangling2.jar");

  Copy copy;
  auto r = copy.run(src, dir / "dst", false, false);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->files, 4u);
  EXPECT_EQ(r->bytes, std::string("options.txtconfig/latest.logmods/a.jarresourcepacks/p.zipmods/a.jar").size());
  EXPECT_EQ(r->links, 1u);
  EXPECT_EQ(r->notices, std::vector<std::string>{"symlink_skipped"});

  TreeState copied = tree_state(dir / "dst");
  std::vector<std::string> paths;
  for (const auto& [path, entry] : copied) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"config", "config/latest.log", "mods", "mods/a.jar", "mods/inside.jar",
                                             "options.txt", "resourcepacks", "resourcepacks/p.zip"}));
  EXPECT_EQ(copied["mods/a.jar"].mode, 0640u);
  EXPECT_EQ(copied["mods/a.jar"].mtime_ns, kT * 1'000'000'000);
  // The link inside is copied as its file; the one out of the source is left out.
  EXPECT_EQ(copied["mods/inside.jar"].type, 'f');
  EXPECT_EQ(copied["mods/inside.jar"].content, copied["mods/a.jar"].content);

  // Saves come along when asked for; a cancelled task stops before the
  // first entry.
  auto with_saves = copy.run(src, dir / "dst2", true, false);
  ASSERT_TRUE(with_saves);
  EXPECT_TRUE(fs::exists(dir / "dst2" / "saves" / "World" / "level.dat"));
  EXPECT_FALSE(fs::exists(dir / "dst2" / "screenshots"));
  Copy cancelled;
  cancelled.task.task->cancellation().cancel();
  auto stopped = cancelled.run(src, dir / "dst3");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<core::CancelledError>());
  EXPECT_TRUE(fs::is_empty(dir / "dst3"));
}


// An instance folder whose links lead to the user's secrets is imported
// without them: no link is made, nothing outside is copied, and the report
// says links were left out; links inside the instance come as their files.
TEST(ImportCopy, LinksOutOfTheInstanceAreLeftOutAndSaidSo) {
  TempDir dir;
  const fs::path src = dir / "inst" / ".minecraft";
  const fs::path secret = put_file(dir / "home" / ".ssh" / "id_ed25519", "PRIVATE KEY");
  put_file(dir / "home" / "notes" / "n.txt", "notes");
  put_file(src / "config" / "real.txt", "real");
  struct Case {
    std::string link;
    fs::path target;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"config/x.txt", secret, false},
      {"config/relative.txt", "../../../home/.ssh/id_ed25519", false},
      {"config/out-and-back.txt", "../../../inst/.minecraft/config/real.txt", true},
      {"config/inside.txt", "real.txt", true},
      {"config/notes", dir / "home" / "notes", false},
      {"config/folder-inside", ".", false},
      {"config/dangling.txt", "gone.txt", false},
  };
  for (const Case& c : cases) fs::create_symlink(c.target, src / c.link);
  LogCapture log(dir, "varu_content=warn");

  Copy copy;
  auto r = copy.run(src, dir / "dst");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->notices, std::vector<std::string>{"symlink_skipped"});
  EXPECT_EQ(r->links, 2u);
  const TreeState copied = tree_state(dir / "dst");
  for (const Case& c : cases) {
    const auto found = copied.find(c.link);
    if (c.copied) {
      ASSERT_NE(found, copied.end()) << c.link;
      EXPECT_EQ(found->second.type, 'f') << c.link;
      EXPECT_EQ(found->second.content, copied.at("config/real.txt").content) << c.link;
    } else {
      EXPECT_EQ(found, copied.end()) << c.link;
      EXPECT_EQ(log.count("import: skipping the link " + c.link + " "), 1u) << c.link;
    }
  }
  for (const auto& [path, entry] : copied) EXPECT_NE(entry.type, 'l') << path;
  // Each link left out is named in the task's record too, for the player.
  std::vector<std::string> skipped = core::snapshot(*copy.task.task).skipped, left_out;
  for (const Case& c : cases)
    if (!c.copied) left_out.push_back(c.link);
  std::ranges::sort(skipped);
  std::ranges::sort(left_out);
  EXPECT_EQ(skipped, left_out);
}

// Links put in the destination while the import runs (here when it asks
// for the free room, once the destination is made): the player's own link
// to a 0600 file, a link to nothing and a folder linked out. Each copy
// lands at its own name inside, the link replaced and named, nothing
// outside is written or made, and the import goes on.
TEST(ImportCopy, ALinkAtANameTheCopyWritesIsReplacedAndNothingOutsideChanges) {
  TempDir dir;
  const fs::path src = dir / "inst" / ".minecraft", dst = dir / "dst", outside = dir / "outside";
  put_file(src / "options.txt", "opts");
  put_file(src / "servers.dat", "servers");
  put_file(src / "config" / "a.toml", "a");
  const fs::path secret = put_file(outside / "secret", "the player's secret");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  fs::create_directories(outside / "cfg");
  const MountFreeBytes planting = [&](const fs::path&) -> std::optional<std::uint64_t> {
    fs::create_symlink(secret, dst / "options.txt");
    fs::create_symlink(outside / "made.dat", dst / "servers.dat");
    fs::create_directory_symlink(outside / "cfg", dst / "config");
    return std::uint64_t{1} << 50;
  };
  const TreeState before = tree_state(outside);

  Copy copy;
  auto r = copy.run(src, dst, true, true, planting);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(tree_state(outside), before);
  EXPECT_EQ(r->files, 3u);
  std::vector<std::string> replaced = r->replaced_links;
  std::ranges::sort(replaced);
  EXPECT_EQ(replaced, (std::vector<std::string>{"config", "options.txt", "servers.dat"}));
  std::vector<std::string> in_task = core::snapshot(*copy.task.task).replaced_links;
  std::ranges::sort(in_task);
  EXPECT_EQ(in_task, replaced);
  const TreeState copied = tree_state(dst);
  EXPECT_EQ(copied.at("config").type, 'd');
  for (const char* name : {"options.txt", "servers.dat", "config/a.toml"}) EXPECT_EQ(copied.at(name).type, 'f') << name;
  EXPECT_EQ(TempDir::read(dst / "options.txt"), "opts");
  EXPECT_EQ(TempDir::read(dst / "config" / "a.toml"), "a");
}

// A folder nested deeper than a path can name can't be copied by its path:
// the import refuses before it copies anything, naming the folder, and
// never runs out of stack or descriptors on the way.
TEST(ImportCopy, AFolderDeeperThanAPathCanNameIsRefusedByName) {
  TempDir dir;
  put_file(dir / "src/options.txt", "o");
  ASSERT_TRUE(make_chain(dir / "src/config/deep", 10'000));
  Copy copy;
  core::Result<CopyReport> r = std::unexpected(core::CoreError::cancelled());
  {
    FdLimit limit(64);
    r = copy.run(dir / "src", dir / "dst");
  }
  ASSERT_FALSE(r);
  const auto* io = r.error().get<core::IoError>();
  ASSERT_NE(io, nullptr) << r.error().to_string();
  EXPECT_EQ(io->source.code, std::errc::filename_too_long) << r.error().to_string();
  EXPECT_TRUE(io->path.native().starts_with((dir / "src/config/deep/d/d").native())) << io->path;
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

}  // namespace
}  // namespace varu::content
