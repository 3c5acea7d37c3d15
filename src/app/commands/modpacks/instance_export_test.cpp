/*
 * Exports instances through the instance_export command and checks the answer, the task record and
 * the written pack. The fixture points Modrinth and both loader lists at local fake servers, so a
 * test decides what they answer and can count the requests. An export may be refused before a task
 * exists or fail inside one, and the tests tell the two apart by counting tasks. The last test
 * holds a server's answer back to cancel an export at a known moment.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/background_jobs.h"
#include "app/commands/dispatch_test_support.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "content/mrpack/open.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_config.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/http_server.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

class InstanceExport : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // The client talks to the fake Modrinth server, and it has to be managed before a command
    // runs, since that is where commands look it up.
    auto client =
        content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2(), "https://modrinth.test");
    ASSERT_TRUE(client);
    app.state().manage(*client);
    auto services = std::make_shared<GameServices>();
    services->core = core_;
    // Fabric and Quilt share one fake server under different paths, so its request count covers
    // both.
    services->endpoints.set(core::Endpoint::FabricMeta, loaders.server().url("/fabric"));
    services->endpoints.set(core::Endpoint::QuiltMeta, loaders.server().url("/quilt"));
    app.state().manage(services);
    fs::create_directories(dir / "out");
  }
  // options.txt is written for each instance, so the default spec, which asks for options alone,
  // includes exactly one file.
  void add(const std::string& id, game::Loader loader, std::optional<std::string> version = {},
           const std::string& game_version = "1.21") {
    add_instance(id, game::new_instance_config("Instance " + id, game_version, {.kind = loader, .version = version}));
    write_file(paths.instance_dir(id) / "minecraft" / "options.txt", "opts");
  }
  testing::Reply export_of(const std::string& id, const json& spec, const std::string& path) {
    return call("instance_export", {{"instanceId", id}, {"spec", spec}, {"path", (dir / path).string()}});
  }
  static json spec(const std::string& name = "My Pack") {
    return {{"name", name}, {"version", "2"}, {"parts", {{"options", true}}}};
  }
  std::vector<core::TaskRecord> tasks() { return core::list_tasks(*core_->tasks()); }
  // The loader version the pack names.
  std::string dependencies_of(const fs::path& pack) {
    // A pack that can't be opened gives its error text, which then shows up in the failed
    // comparison in place of a version.
    const auto peer = content::open_modpack(pack);
    if (!peer) return peer.error().to_string();
    return peer->loader_version.value_or("none");
  }

  varu::testing::FakeModrinth modrinth;
  varu::testing::FakeLoaders loaders;
};

TEST_F(InstanceExport, WritesThePackUnderATaskAndAnswersWhatWentIn) {
  add("v", game::Loader::Vanilla);
  // Two spellings are tried at once: the name is trimmed to "My Pack" in the title, and the
  // upper-case extension is accepted, so nothing is added to the path.
  const auto r = export_of("v", spec("  My Pack "), "out/Pack.MRPACK");
  ASSERT_TRUE(r.ok) << r.text;
  const fs::path written = dir / "out/Pack.MRPACK";
  // Compared as text from an ordered object, so the order of the keys is checked too.
  EXPECT_EQ(r.text, ojson({{"path", written.string()},
                           {"linked", 0},
                           {"included", 1},
                           {"sizeBytes", fs::file_size(written)},
                           {"offline", false}})
                        .dump());
  const auto all = tasks();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "export");
  EXPECT_EQ(all[0].title, (core::Phrase{"export", {{"name", "My Pack"}}, "Exporting My Pack"}));
  EXPECT_EQ(all[0].state, core::TaskState::Done);
  EXPECT_FALSE(all[0].instance_id);
  EXPECT_EQ(loaders.server().requests().size(), 0u);  // a vanilla instance asks for no loader list

  // Another extension: ".mrpack" goes after the whole name.
  ASSERT_TRUE(export_of("v", spec(), "out/Pack.zip").ok);
  EXPECT_TRUE(fs::exists(dir / "out/Pack.zip.mrpack"));
}

// A missing loader version is completed for the export only: the first
// stable one, else the first.
TEST_F(InstanceExport, CompletesAMissingLoaderVersionForThisExportOnly) {
  // 0.17.0 comes first but isn't stable, so 0.16.5 is taken, the first stable one. For Quilt no
  // entry is stable and the first, 0.29.0-beta.2, is used.
  loaders.fabric_loaders("1.21", {{"0.17.0", false, {}}, {"0.16.5", true, {}}, {"0.16.0", true, {}}});
  loaders.quilt_loaders("1.21", {"0.29.0-beta.2", "0.29.0-beta.1"});  // none stable
  add("fabric", game::Loader::Fabric);
  add("quilt", game::Loader::Quilt);
  add("pinned", game::Loader::Fabric, "0.15.0");
  struct Case {
    std::string id;
    std::string version;
  };
  for (const Case& c : std::vector<Case>{{"fabric", "0.16.5"}, {"quilt", "0.29.0-beta.2"}, {"pinned", "0.15.0"}}) {
    const auto r = export_of(c.id, spec(), "out/" + c.id);
    ASSERT_TRUE(r.ok) << c.id << ": " << r.text;
    EXPECT_EQ(dependencies_of(dir / ("out/" + c.id + ".mrpack")), c.version) << c.id;
  }
  // The chosen version went into the pack alone; the instance still has none and would be
  // completed afresh next time.
  EXPECT_FALSE(game::read_config(paths, "fabric")->loader.version);
  // One request for fabric and one for quilt. The pinned instance already has its version and asks
  // for nothing.
  EXPECT_EQ(loaders.server().requests().size(), 2u);
}

TEST_F(InstanceExport, RefusalsAndWhereTheyStop) {
  add("v", game::Loader::Vanilla);
  // The slash makes this game version invalid, which is noticed before a task is registered.
  add("bad-version", game::Loader::Fabric, std::nullopt, "a/b");
  // No loader listed for its game version: the version stays unknown.
  loaders.fabric_loaders("1.20.6", {});
  add("no-loaders", game::Loader::Fabric, std::nullopt, "1.20.6");
  struct Case {
    std::string id;
    json spec;
    std::string code;  // "" for a refusal of the arguments (a plain text)
    bool task;         // a task was registered (and failed)
  };
  // An unknown instance, a bad game version and malformed arguments stop before a task; an unknown
  // loader and a blank name fail within one. The last three specs are malformed by a null part, an
  // absent version and a list without its parts.
  const std::vector<Case> cases{
      {"nobody", spec(), "instance_not_found", false},
      {"bad-version", spec(), "invalid_input", false},
      {"no-loaders", spec(), "export_loader_unknown", true},
      {"v", spec("   "), "export_name_missing", true},
      {"v", {{"name", "P"}, {"version", "1"}, {"parts", {{"mods", nullptr}}}}, "", false},
      {"v", {{"name", "P"}, {"parts", json::object()}}, "", false},
      {"v", json::array({"P", "1", nullptr}), "", false},
  };
  for (const Case& c : cases) {
    // Tasks pile up over the loop, so each case is measured against the count just before it.
    const std::size_t before = tasks().size();
    const auto r = export_of(c.id, c.spec, "out/p.mrpack");
    EXPECT_FALSE(r.ok) << c.id << " " << c.spec;
    if (c.code.empty()) {
      // Refused arguments answer a bare string, with no code to compare.
      EXPECT_TRUE(r.value.is_string()) << r.text;
    } else {
      EXPECT_EQ(r.code(), c.code) << c.spec << ": " << r.text;
    }
    const auto after = tasks();
    ASSERT_EQ(after.size(), before + (c.task ? 1 : 0)) << c.spec;
    if (c.task) {
      EXPECT_EQ(after.back().state, core::TaskState::Failed);
      EXPECT_EQ(after.back().error->code, c.code);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out/p.mrpack"));
  // An empty parts object and a summary of null are fine: only the index.
  const auto plain =
      export_of("v", {{"name", "P"}, {"version", "1"}, {"summary", nullptr}, {"parts", json::object()}}, "out/plain");
  ASSERT_TRUE(plain.ok) << plain.text;
  EXPECT_EQ(plain.value["included"], 0);
  // The spec may also be a list: name, version, summary, then the parts as five flags. Only the
  // fifth is true, and the one included file is options.txt, so that flag stands for the options.
  const auto listed =
      export_of("v", json::array({"P", "1", nullptr, json::array({false, false, false, false, true})}), "out/listed");
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(listed.value["included"], 1);
}

TEST_F(InstanceExport, ModrinthUnreachableCarriesEveryFile) {
  add("v", game::Loader::Vanilla);
  write_file(paths.instance_dir("v") / "minecraft" / "mods" / "a.jar", "alpha");
  // The 403 makes the lookup of file hashes fail. The export goes on regardless: a.jar is packed
  // whole, nothing is linked and offline is true.
  modrinth.route("/v2/version_files", {varu::testing::Reply{.status = 403, .body = "{}"}});
  const auto r = export_of("v", {{"name", "P"}, {"version", "1"}, {"parts", {{"mods", true}}}}, "out/p");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["linked"], 0);
  EXPECT_EQ(r.value["included"], 1);
  EXPECT_EQ(r.value["offline"], true);
}

// The task is cancelled while the export waits for Modrinth's answer.
TEST_F(InstanceExport, ACancelledExportAnswersCancelledAndWritesNothing) {
  add("v", game::Loader::Vanilla);
  write_file(paths.instance_dir("v") / "minecraft" / "mods" / "a.jar", "alpha");
  varu::testing::Event asked, released;
  // Modrinth stops before these go, the held answer let go.
  varu::testing::StopServerFirst stop_modrinth_first{modrinth.server(), [&] { released.signal(); }};
  // Signals that the export has asked, then holds the answer until the test lets go, so the cancel
  // is sure to fall while the request is open.
  modrinth.server().route("/v2/version_files", [&](const varu::testing::RecordedRequest&) {
    asked.signal();
    EXPECT_TRUE(released.wait(varu::testing::timeouts::event()));
    return varu::testing::Reply{.status = 403, .body = "{}"};
  });
  testing::Reply reply;
  // The call blocks until the export ends, so it runs on a thread of its own. That thread writes
  // reply, which is read only after the join.
  std::thread running([&] {
    reply = export_of("v", {{"name", "P"}, {"version", "1"}, {"parts", {{"mods", true}}}}, "out/p");
  });
  // The result is kept and asserted after the join. An ASSERT returning here would destroy a
  // thread still joinable, which ends the whole program.
  const bool reached = asked.wait(varu::testing::timeouts::event());
  if (reached) {
    const auto all = tasks();
    EXPECT_EQ(all.size(), 1u);
    if (!all.empty()) {
      EXPECT_TRUE(core::cancel_task(*core_->tasks(), all.front().id));
    }
  }
  // Must come after the cancel, or the export could finish first, and before the join, which would
  // otherwise wait on the held answer.
  released.signal();
  running.join();
  ASSERT_TRUE(reached);
  EXPECT_EQ(reply.code(), "cancelled") << reply.text;
  EXPECT_EQ(tasks().front().state, core::TaskState::Cancelled);
  EXPECT_FALSE(fs::exists(dir / "out/p.mrpack"));
  // Stronger than the line above: no partly written file under another name is left either.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace varu::app
