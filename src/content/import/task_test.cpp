#include "content/import/task.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "content/import/detect.h"
#include "core/util/beneath.h"
#include "core/util/paths.h"
#include "core/util/slug.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using namespace varu::testing;

const std::string kPack = mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"}});

// PolyMC instances to import into a launcher data folder of their own; every
// test ends by proving the source tree unchanged.
class ImportTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::ensure_data_layout(paths()));
    game = game::Game::create(game::GameOptions{.paths = paths()});
    write_mmc_root(poly(), "polymc.cfg", "");
  }
  void TearDown() override { EXPECT_EQ(tree_state(poly()), before); }

  virtual fs::path data_root() const { return dir / "data"; }
  core::Paths paths() const { return core::Paths{data_root()}; }
  fs::path poly() const { return dir / "launchers/PolyMC"; }
  // An instance named `name` with one file in its game folder; its game folder.
  fs::path add_source(const std::string& name) {
    const fs::path folder = write_mmc_instance(poly() / "instances", name, "name=" + name + "\n", kPack);
    put_file(folder / ".minecraft/options.txt", "name:" + name + "\n");
    return folder / ".minecraft";
  }
  // The plan for these names, in this order; the source's state is taken here.
  ImportPlan plan(const std::vector<std::string>& names) {
    auto source = import_picked_folder(poly(), {});
    EXPECT_TRUE(source) << (source ? "" : source.error().to_string());
    std::vector<std::string> keys;
    for (const std::string& name : names)
      for (const ImportedInstance& r : source->instances)
        if (r.name == name) keys.push_back(instance_key(r));
    auto made = plan_import(keys, {});
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    before = tree_state(poly());
    return made ? std::move(*made) : ImportPlan{};
  }
  ImportTaskServices services() {
    return ImportTaskServices{.game = game,
                              .install_game = [](const game::InstanceTaskRun&) -> core::Status { return {}; },
                              .free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(1ULL << 50); }};
  }
  std::vector<std::string> instance_ids() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(paths().instances_dir())) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }

  TempDir dir;
  std::shared_ptr<game::Game> game;
  TreeState before;
};

TEST_F(ImportTask, FailedCopiesAreCountedAndAFailedInstallKeepsTheInstance) {
  add_source("Alpha");
  const fs::path beta = add_source("Beta");
  const fs::path gamma = add_source("Gamma");
  const ImportPlan p = plan({"Alpha", "Beta", "Gamma"});
  // Two folders vanish after the task was asked for; Alpha's game install fails.
  fs::remove_all(beta);
  fs::remove_all(gamma);
  before = tree_state(poly());
  LogCapture log(dir, "varu_content::import=warn");
  ImportTaskServices s = services();
  s.install_game = [](const game::InstanceTaskRun&) -> core::Status {
    return core::fail(core::CoreError::area("no_network", "You're offline.", {}));
  };
  const auto task = core::create_detached_task("import");
  const core::Status r = run_import_task(s, p, task.handle);

  ASSERT_FALSE(r);
  const auto* area = r.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr) << r.error().to_string();
  EXPECT_EQ(area->said, (core::Phrase{"import_failed", {{"count", std::int64_t{2}}},
                                      "2 instances couldn't be imported."}));
  const std::string gone = "This instance's folder is gone.";
  EXPECT_EQ(area->detail, "Beta: " + gone + "\nGamma: " + gone);
  // Only Alpha is left, with its files and without its game.
  EXPECT_EQ(instance_ids(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(TempDir::read(paths().instance_dir("alpha") / "minecraft/options.txt"), "name:Alpha\n");
  EXPECT_EQ(log.count("imported Alpha without its game files: You're offline."), 1u);
  EXPECT_EQ(core::snapshot(*task.task).done, 3u);
}

TEST_F(ImportTask, ACancelDuringTheSecondCopyKeepsTheFirstAndNeverMakesTheThird) {
  for (const char* name : {"Alpha", "Beta", "Gamma"}) add_source(name);
  const ImportPlan p = plan({"Alpha", "Beta", "Gamma"});
  // The second copy's space check waits until the test lets it go on.
  struct Gate {
    std::atomic<int> calls{0};
    std::atomic<bool> open{false};
  };
  auto gate = std::make_shared<Gate>();
  ImportTaskServices s = services();
  s.free_bytes = [gate](const fs::path&) -> std::optional<std::uint64_t> {
    if (++gate->calls == 2)
      while (!gate->open) std::this_thread::yield();
    return 1ULL << 50;
  };
  const auto task = core::create_detached_task("import");
  core::Status r;
  std::thread body([&] { r = run_import_task(s, p, task.handle); });
  EXPECT_TRUE(eventually([&] { return gate->calls == 2; }, timeouts::launcher()));
  task.task->cancellation().cancel();
  // The import stops the instance's own task, which the copy sees before its next entry.
  EXPECT_TRUE(eventually([&] {
    const auto entry = game->instance_task("beta");
    return entry && entry->cancel.is_cancelled();
  }));
  gate->open = true;
  body.join();

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::CancelledError>()) << r.error().to_string();
  EXPECT_EQ(instance_ids(), std::vector<std::string>{"alpha"});
  EXPECT_TRUE(fs::exists(paths().instance_dir("alpha") / "minecraft/options.txt"));
  EXPECT_FALSE(game->instance_task("beta"));
}

TEST_F(ImportTask, TwoInstancesOfOneNameBecomeTwoInstances) {
  for (const char* folder : {"first", "second"}) {
    const fs::path made = write_mmc_instance(poly() / "instances", folder, "name=Twin\n", kPack);
    put_file(made / ".minecraft/options.txt", std::string("from:") + folder + "\n");
  }
  auto source = import_picked_folder(poly(), {});
  ASSERT_TRUE(source) << source.error().to_string();
  std::vector<std::string> keys;
  for (const ImportedInstance& r : source->instances) keys.push_back(instance_key(r));
  ASSERT_EQ(keys.size(), 2u);
  auto p = plan_import(keys, {});
  ASSERT_TRUE(p) << p.error().to_string();
  before = tree_state(poly());
  const auto task = core::create_detached_task("import");
  ASSERT_TRUE(run_import_task(services(), *p, task.handle));

  EXPECT_EQ(instance_ids(), (std::vector<std::string>{"twin", "twin-2"}));
  // In the order of the keys, each with the files of its own source.
  const std::string ids[] = {"twin", "twin-2"};
  for (std::size_t i = 0; i < 2; ++i) {
    auto config = game::read_config(paths(), ids[i]);
    ASSERT_TRUE(config) << ids[i];
    EXPECT_EQ(config->name, "Twin");
    const std::string folder = p->records[i].game_dir.parent_path().filename().string();
    EXPECT_EQ(TempDir::read(paths().instance_dir(ids[i]) / "minecraft/options.txt"), "from:" + folder + "\n") << ids[i];
  }
}

// An instance imported again comes in as a copy whose name no instance has:
// the earlier import's, nor a copy made before.
TEST_F(ImportTask, AnInstanceImportedAgainIsACopyNamedApart) {
  add_source("Sky");
  auto source = import_picked_folder(poly(), {});
  ASSERT_TRUE(source) << source.error().to_string();
  ASSERT_EQ(source->instances.size(), 1u);
  const ImportedInstance& found = source->instances.front();
  const std::vector<std::string> keys{instance_key(found)};
  auto first = plan_import(keys, {});
  ASSERT_TRUE(first) << first.error().to_string();
  before = tree_state(poly());
  EXPECT_EQ(first->records.front().status, ImportStatus::Ready);
  ASSERT_TRUE(run_import_task(services(), *first, core::create_detached_task("import").handle));

  // The plan knows the record came in before, as the detection marks it.
  const ImportContext context{.imported = {ExistingImport{.instance = "sky", .folder = found.folder_key,
                                                          .source_id = found.source_id, .kind = found.kind}}};
  std::vector<std::string> names;
  for (int round = 0; round < 2; ++round) {
    auto again = plan_import(keys, context);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->records.front().status, ImportStatus::AlreadyImported);
    ASSERT_TRUE(run_import_task(services(), *again, core::create_detached_task("import").handle));
  }
  auto listed = game::list(*game);
  ASSERT_TRUE(listed);
  for (const auto& s : *listed) names.push_back(s.config.name);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Sky", "Sky (copy 2)", "Sky (copy)"}));
}

TEST_F(ImportTask, AnIconIsCopiedOnlyWhenItIsAnImageOfAtMostTwoMebibytes) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::size_t limit = 2 * 1024 * 1024;
  const struct {
    const char* name;
    std::string bytes;
    bool copied;
  } cases[] = {
      {"Small", png + "rest", true},
      {"Edge", png + std::string(limit - png.size(), '\0'), true},
      {"Over", png + std::string(limit - png.size() + 1, '\0'), false},
      {"Empty", "", false},
      {"Words", "not an image at all", false},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    write_mmc_instance(poly() / "instances", c.name, std::string("name=") + c.name + "\niconKey=" + c.name + "\n", kPack);
    put_file(poly() / "icons" / (std::string(c.name) + ".png"), c.bytes);
    names.push_back(c.name);
  }
  const ImportPlan p = plan(names);
  const auto task = core::create_detached_task("import");
  ASSERT_TRUE(run_import_task(services(), p, task.handle));
  for (const auto& c : cases) {
    const fs::path icon = paths().instance_dir(core::slug_from_name(c.name)) / "icon.png";
    EXPECT_EQ(fs::exists(icon), c.copied) << c.name;
    if (c.copied && fs::exists(icon)) {
      EXPECT_EQ(TempDir::read(icon), c.bytes) << c.name;
    }
  }
}

// The data folder sits so deep that a copied path crosses the system's
// limit, while the source's own paths stay below it.
class ImportTaskDeepData : public ImportTask {
 protected:
  fs::path data_root() const override {
    return dir / std::string(250, 'a') / std::string(250, 'b') / std::string(250, 'c') / std::string(250, 'd');
  }
};

// The copy makes each folder in its held parent, so a path past the limit
// is copied all the same. A copy that fails (a file put in a folder's way
// while it ran) is removed, its links as links: what they point at stays.
TEST_F(ImportTaskDeepData, ADeepPathIsCopiedAndAFailedCopyRemovesItsLinksNotWhatTheyPointAt) {
  const fs::path src = add_source("Delta");
  put_file(poly() / "shared/libs/kept.jar", "shared");
  fs::create_symlink("../../../shared/libs", src / "libs");
  // Folders nested until the copy's path is past the limit.
  fs::path nested = src;
  fs::path copied_nested = paths().instance_dir("delta") / "minecraft";
  while (copied_nested.string().size() <= 4096) {
    nested /= std::string(200, 'n');
    copied_nested /= std::string(200, 'n');
  }
  ASSERT_LT(nested.string().size() + 16, 4096u) << "the temporary folder's path is too long for this test";
  put_file(nested / "x.txt", "deep");
  const ImportPlan p = plan({"Delta"});
  {
    const auto task = core::create_detached_task("import");
    ASSERT_TRUE(run_import_task(services(), p, task.handle));
    const fs::path relative = fs::relative(nested / "x.txt", src);
    const auto root = core::FolderHandle::open(paths().instance_dir("delta") / "minecraft");
    ASSERT_TRUE(root);
    const auto copied = root->open_file(relative, O_RDONLY);
    ASSERT_TRUE(copied && *copied) << "the deep file wasn't copied";
    char bytes[8] = {};
    EXPECT_EQ(::read(copied->value().get(), bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes), "deep");
  }

  ImportTaskServices s = services();
  s.free_bytes = [this](const fs::path& canonical) -> std::optional<std::uint64_t> {
    put_file(canonical / std::string(200, 'n'), "in the way");
    return std::uint64_t{1} << 50;
  };
  const auto task = core::create_detached_task("import");
  const core::Status r = run_import_task(s, p, task.handle);
  ASSERT_FALSE(r);
  const auto* area = r.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr) << r.error().to_string();
  EXPECT_EQ(area->said.code, "import_failed");
  EXPECT_EQ(area->detail, "Delta: A file couldn't be read or written.");
  EXPECT_EQ(instance_ids(), (std::vector<std::string>{"delta"}));
  EXPECT_EQ(TempDir::read(poly() / "shared/libs/kept.jar"), "shared");
}

}  // namespace
}  // namespace varu::content
