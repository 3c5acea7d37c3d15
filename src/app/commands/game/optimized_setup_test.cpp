// Optimized instances end to end: the pack definition comes from a signed
// content manifest, the set-up task installs the game from the fake
// metadata and Fabric services and applies the pack from the fake Modrinth,
// and an update brings the instance to a newer definition.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/dispatch_test_support.h"
#include "app/optimized_services.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/open_target.h"
#include "content/modrinth/client.h"
#include "content/modrinth/clock_test_support.h"
#include "content/pack/definition.h"
#include "content/pack/optimized.h"
#include "content/pack/state.h"
#include "core/security/build_keys.h"
#include "core/security/document_store.h"
#include "desktop/app.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_ops.h"
#include "game/meta/manifest_fetch.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The process's content manifest, signed by a key made for this test
// program. The launcher reads one source per process, registered once; each
// document handed to it carries a higher sequence than the last.
class SignedManifest {
 public:
  static SignedManifest& get() {
    static SignedManifest manifest;
    return manifest;
  }

  // Puts a document with `packs` (an object by pack id) in force.
  void publish(const ordered_json& packs) {
    const ordered_json document = {{"format", 1},
                                   {"channel", "production"},
                                   {"sequence", ++sequence_},
                                   {"issued", "2020-01-01T00:00:00Z"},
                                   {"expires", "2099-01-01T00:00:00Z"},
                                   {"packs", packs}};
    const auto outcome =
        source_->take_download(signer_.envelope(core::security::kContentManifestPrefix, document.dump()));
    ASSERT_EQ(outcome.kind, core::security::RefreshOutcome::Kind::Taken) << document.dump();
  }

 private:
  SignedManifest() {
    source_ = core::security::content_manifest_state(
        dir_.path(), {std::nullopt, std::vector<core::security::TrustedKey>{signer_.trusted()}});
    registered_ = core::security::register_content_manifest_source(source_);
  }

 public:
  bool registered_ = false;

 private:
  varu::testing::TempDir dir_;
  varu::testing::TestSigner signer_;
  std::shared_ptr<core::security::ContentManifestSource> source_;
  std::uint64_t sequence_ = 0;
};

struct Mod {
  std::string project, slug, version;  // the project id, its slug, its one 1.21 version
};

class OptimizedSetupTest : public testing::CommandFixture {
 protected:
  void adjust_game_options(game::GameOptions& options) override { manifest_through_services(options); }

  void SetUp() override {
    ASSERT_TRUE(SignedManifest::get().registered_) << "another content manifest source was registered first";
    CommandFixture::SetUp();
    serve_installs([this](core::Endpoints& e) {
      e.set(core::Endpoint::FabricMeta, loaders.server().url("/fabric"));
      e.set(core::Endpoint::ModrinthCdn, cdn.server.url());
    });
    mojang->set_latest("1.21");
    const auto& profile = mojang->add_version(
        {.id = "fabric-loader-0.16.9-1.21", .libraries = 1, .inherits_from = "1.21", .in_manifest = false});
    loaders.fabric_loaders("1.21", {{"0.17.0", false}, {"0.16.9", true}});
    loaders.fabric_profile("1.21", "0.16.9",
                           varu::testing::Reply{.body = profile.document, .content_type = "application/json"});
    auto client =
        content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2(), "https://modrinth.test", clock);
    ASSERT_TRUE(client);
    app.state().manage(*client);
    for (const Mod& m : {a, b, c}) serve(m);
  }

  // Back to no pack in the manifest: the built-in definition again.
  void TearDown() override { SignedManifest::get().publish(ordered_json::object()); }

  // The project and its version, whose file is on the file host unless
  // `off_host` (a plain-http file on a host that isn't loopback, which the
  // install refuses before any request).
  void serve(const Mod& m, bool off_host = false, const std::string& game_version = "1.21") {
    modrinth.add_project(m.project, m.slug, json{{"id", m.project}, {"slug", m.slug}, {"title", m.slug}}.dump());
    content::testing::FakeVersion v{.id = m.version, .project = m.project, .game_versions = {game_version}};
    const std::string jar = content::testing::jar_bytes(
        dir / ("scratch-" + m.slug + ".jar"), {{"fabric.mod.json", content::testing::fabric_mod_json(m.slug, "1.0")}});
    json file = cdn.serve({.filename = m.version + ".jar", .bytes = jar});
    if (off_host) file["url"] = "http://mirror.invalid/" + m.version + ".jar";
    v.files = json::array({file});
    content::testing::serve_versions(modrinth, m.project, {v});
  }

  // The signed definition: one set for 1.21 and later with `mods`.
  static ordered_json definition(std::uint32_t revision, const std::vector<Mod>& mods) {
    ordered_json list = ordered_json::array();
    for (const Mod& m : mods)
      list.push_back({{"projectId", m.project}, {"slug", m.slug}, {"title", m.slug + " title"}, {"why", "fast"}});
    return {{"varu-optimized",
             {{"id", "varu-optimized"},
              {"name", "Signed Pack"},
              {"revision", revision},
              {"loader", "fabric"},
              {"sets", ordered_json::array({{{"minecraft", {">=1.21"}}, {"mods", list}}})}}}};
  }

  json source_of(const std::string& id) {
    auto config = game::load(*game_, id);
    EXPECT_TRUE(config) << id;
    return config ? json::parse(game::instance_config_json(*config).dump())["source"] : json();
  }

  std::vector<std::string> mod_files(const std::string& id) {
    std::vector<std::string> out;
    const fs::path mods = content_target(id).game_dir / "mods";
    if (fs::exists(mods))
      for (const auto& e : fs::directory_iterator(mods))
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> owned(const std::string& id) {
    auto state = content::pack_state_read(content_target(id).meta_dir / "pack.json");
    EXPECT_TRUE(state) << (state ? "" : state.error().to_string());
    std::vector<std::string> out;
    if (state) {
      EXPECT_EQ(state->pack, "varu-optimized");
      for (const auto& [project, _] : state->owned) out.push_back(project);
    }
    return out;
  }

  const std::uint32_t builtin = content::builtin_pack_definition().revision;
  const Mod a{"AAAAAAAA", "fast-a", "A1"};
  const Mod b{"BBBBBBBB", "fast-b", "B1"};
  const Mod c{"CCCCCCCC", "fast-c", "C1"};
  varu::testing::FakeLoaders loaders;
  varu::testing::FakeModrinth modrinth;
  content::testing::FakeCdn cdn;
  std::shared_ptr<content::SteppingClock> clock = std::make_shared<content::SteppingClock>();
};

TEST_F(OptimizedSetupTest, TheSignedDefinitionIsSetUpThenUpdated) {
  SignedManifest::get().publish(definition(builtin + 1, {a, b}));
  const auto offered = call("pack_optimized", {{"gameVersion", "1.21"}});
  ASSERT_TRUE(offered.ok) << offered.text;
  EXPECT_EQ(offered.value["name"], "Signed Pack");
  EXPECT_EQ(offered.value["revision"], builtin + 1);
  EXPECT_EQ(offered.value["supported"], true);
  EXPECT_EQ(offered.value["mods"].size(), 2u);
  EXPECT_EQ(offered.value["mods"][1], json({{"projectId", "BBBBBBBB"}, {"slug", "fast-b"}, {"title", "fast-b title"}}));

  // The set-up: the game installed, the set's mods placed and owned by the
  // pack, the revision read at the start recorded.
  const auto created = call("instance_create_optimized", {{"spec", json::object()}});
  ASSERT_TRUE(created.ok) << created.text;
  const std::string id = created.value["instance"]["id"];
  EXPECT_EQ(id, "signed-pack-1-21");
  EXPECT_EQ(created.value["instance"]["loader"], json({{"kind", "fabric"}, {"version", "0.16.9"}}));
  const json setup = task_end(created.value["task"]["id"]);
  ASSERT_EQ(setup["state"], "done") << setup.dump();
  EXPECT_TRUE(fs::exists(game::install_stamp_path(paths, id)));
  EXPECT_EQ(mod_files(id), (std::vector<std::string>{"A1.jar", "B1.jar"}));
  EXPECT_EQ(owned(id), (std::vector<std::string>{"AAAAAAAA", "BBBBBBBB"}));
  EXPECT_EQ(source_of(id), json({{"kind", "varu-optimized"}, {"version", builtin + 1}}));
  EXPECT_EQ(content::ensure_optimized_pack(optimized_services(app), id).value_or(true), false);

  // A newer definition swaps one mod: the update takes the old one out,
  // puts the new one in and records the newer revision.
  SignedManifest::get().publish(definition(builtin + 2, {a, c}));
  const auto update = call("instance_pack_update", {{"instanceId", id}});
  ASSERT_TRUE(update.ok) << update.text;
  EXPECT_EQ(update.value["title"], json({{"code", "update"}, {"params", {{"name", "Signed Pack"}}}}));
  const json updated = task_end(update.value["id"]);
  ASSERT_EQ(updated["state"], "done") << updated.dump();
  EXPECT_EQ(mod_files(id), (std::vector<std::string>{"A1.jar", "C1.jar"}));
  EXPECT_EQ(owned(id), (std::vector<std::string>{"AAAAAAAA", "CCCCCCCC"}));
  EXPECT_EQ(source_of(id), json({{"kind", "varu-optimized"}, {"version", builtin + 2}}));
}

// A pack that can't be applied fails the task in words and records nothing;
// the next update applies the set again.
TEST_F(OptimizedSetupTest, AFailedApplicationKeepsTheRevisionForTheNextUpdate) {
  SignedManifest::get().publish(definition(builtin + 1, {a}));
  const auto created = call("instance_create_optimized", {{"spec", {{"name", "Mine"}}}});
  ASSERT_TRUE(created.ok) << created.text;
  const std::string id = created.value["instance"]["id"];
  ASSERT_EQ(task_end(created.value["task"]["id"])["state"], "done");

  SignedManifest::get().publish(definition(builtin + 2, {a, c}));
  serve(c, true);
  const auto first = call("instance_pack_update", {{"instanceId", id}});
  ASSERT_TRUE(first.ok) << first.text;
  const json failed = task_end(first.value["id"]);
  EXPECT_EQ(failed["state"], "failed") << failed.dump();
  EXPECT_EQ(failed["error"]["message"], "This file isn't served over a secure connection.") << failed.dump();
  EXPECT_EQ(source_of(id), json({{"kind", "varu-optimized"}, {"version", builtin + 1}}));
  EXPECT_EQ(mod_files(id), (std::vector<std::string>{"A1.jar"}));

  // A fixed version once the client's memory of the old list has expired.
  serve({c.project, c.slug, "C2"});
  clock->advance(std::chrono::minutes(11));
  const auto again = call("instance_pack_update", {{"instanceId", id}});
  ASSERT_TRUE(again.ok) << again.text;
  // A new task, not the failed one handed back while its run still ends.
  EXPECT_NE(again.value["id"], first.value["id"]);
  const json fixed = task_end(again.value["id"]);
  ASSERT_EQ(fixed["state"], "done") << fixed.dump();
  EXPECT_EQ(mod_files(id), (std::vector<std::string>{"A1.jar", "C2.jar"}));
  EXPECT_EQ(source_of(id), json({{"kind", "varu-optimized"}, {"version", builtin + 2}}));
}

// A mod with no version for the game is left out: the task's end says how
// many of the set's mods went in and which didn't, and the instance keeps
// that outcome, with the reason, for its page.
TEST_F(OptimizedSetupTest, TheSetUpTellsWhatItLeftOut) {
  const Mod old_only{"DDDDDDDD", "fast-d", "D1"};
  serve(old_only, false, "1.20");
  SignedManifest::get().publish(definition(builtin + 1, {a, old_only, b}));
  const auto created = call("instance_create_optimized", {{"spec", json::object()}});
  ASSERT_TRUE(created.ok) << created.text;
  const std::string id = created.value["instance"]["id"];
  EXPECT_EQ(call("instance_pack_report", {{"instanceId", id}}).value, json(nullptr));

  const json setup = task_end(created.value["task"]["id"]);
  ASSERT_EQ(setup["state"], "done") << setup.dump();
  EXPECT_EQ(mod_files(id), (std::vector<std::string>{"A1.jar", "B1.jar"}));
  EXPECT_EQ(setup["stage"], json({{"code", "packResult"},
                                  {"params",
                                   {{"installed", 2},
                                    {"total", 3},
                                    {"minecraft", "1.21"},
                                    {"leftOut", "fast-d title"},
                                    {"more", 0},
                                    {"reason", "noVersion"}}}}))
      << setup.dump();
  const auto report = call("instance_pack_report", {{"instanceId", id}});
  ASSERT_TRUE(report.ok) << report.text;
  EXPECT_EQ(report.value["gameVersion"], "1.21");
  EXPECT_EQ(report.value["installed"], 2);
  EXPECT_EQ(report.value["total"], 3);
  ASSERT_EQ(report.value["leftOut"].size(), 1u) << report.text;
  EXPECT_EQ(report.value["leftOut"][0]["title"], "fast-d title");
  EXPECT_EQ(report.value["leftOut"][0]["why"]["code"], "noVersion") << report.text;
  EXPECT_EQ(report.value["summary"], setup["stage"]);

  // Once a version comes, the update puts it in and the outcome says all.
  serve({old_only.project, old_only.slug, "D2"});
  clock->advance(std::chrono::minutes(11));
  SignedManifest::get().publish(definition(builtin + 2, {a, old_only, b}));
  const auto update = call("instance_pack_update", {{"instanceId", id}});
  ASSERT_TRUE(update.ok) << update.text;
  const json updated = task_end(update.value["id"]);
  ASSERT_EQ(updated["state"], "done") << updated.dump();
  EXPECT_EQ(updated["stage"],
            json({{"code", "packResult"}, {"params", {{"installed", 3}, {"total", 3}, {"minecraft", "1.21"}}}}))
      << updated.dump();
  EXPECT_EQ(call("instance_pack_report", {{"instanceId", id}}).value["leftOut"], json::array());
  EXPECT_EQ(call("instance_pack_report", {{"instanceId", "nope"}}).code(), "instance_not_found");
}

}  // namespace
}  // namespace varu::app
