// Test fixture of the retarget commands: the command fixture with the
// loopback Modrinth, its file host and the loader services, the game
// services pointed at all of them (installs serve Minecraft 1.21), and
// helpers that put mods and records into an instance.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/content/modrinth_command_test_support.h"
#include "app/commands/dispatch_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/open_target.h"
#include "content/modrinth/client.h"
#include "core/http/factories.h"
#include "core/task.h"
#include "core/util/hash.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_tasks.h"
#include "game/state/game_event.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/timeouts.h"

namespace varu::app::testing {

class RetargetFixture : public ModrinthCommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(serve_content([this](core::Endpoints& e) {
      e.set(core::Endpoint::FabricMeta, loaders.server().url("/fabric"))
          .set(core::Endpoint::QuiltMeta, loaders.server().url("/quilt"))
          .set(core::Endpoint::ForgeMaven, loaders.forge_maven())
          .set(core::Endpoint::NeoForgeMaven, loaders.server().url("/neoforge"))
          .set(core::Endpoint::ForgeFiles, loaders.forge_files());
    }));
    game_->set_event_sink(states);
  }
  void TearDown() override { release(); }

  // An instance task of another kind that runs until `release`.
  void hold_instance(const std::string& id) {
    game::start_instance_task(game_, id, {"install", core::Phrase{"install", {}, "Installing"}},
                              [this](const game::InstanceTaskRun&) -> core::Status {
                                std::unique_lock lock(hold_mutex);
                                hold_cv.wait(lock, [this] { return released; });
                                return {};
                              });
  }
  void release() {
    std::lock_guard lock(hold_mutex);
    released = true;
    hold_cv.notify_all();
  }

  // The instance states the game announces.
  struct StateSink : game::GameEventSink {
    void emit(const game::GameEvent& event) override {
      if (const auto* s = std::get_if<game::InstanceStateEvent>(&event)) {
        std::lock_guard lock(mutex);
        seen.emplace_back(s->instance_id, s->state);
      }
    }
    std::vector<std::pair<std::string, game::InstanceState>> announced() {
      std::lock_guard lock(mutex);
      return seen;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, game::InstanceState>> seen;
  };

  std::filesystem::path mods_of(const std::string& id) { return content_target(id).game_dir / "mods"; }
  std::filesystem::path meta_of(const std::string& id) { return content_target(id).meta_dir; }

  // A Fabric instance that follows the optimized pack at `revision`.
  void add_optimized(const std::string& id, const std::string& game_version, std::uint32_t revision) {
    auto config = game::new_instance_config(id, game_version, {.kind = game::Loader::Fabric, .version = "0.16.0"});
    config.source = game::InstanceSource{game::SourceVaruOptimized{revision}};
    add_instance(id, config);
  }

  // "<project>.jar" in the instance's mods folder, declaring the mod
  // `project` at `version`, linked on the fake to a 1.20.1 version; each
  // of `game_versions` gets a newer version "<project>-<game version>"
  // whose file the fake file host serves.
  void linked_mod(const std::string& id, const std::string& project, const std::string& title,
                  const std::string& version, const std::vector<std::string>& game_versions) {
    const auto jar = [&](const std::string& v) {
      return content::testing::jar_bytes(dir / (project + v + "-scratch.jar"),
                                         {{"fabric.mod.json", content::testing::fabric_mod_json(project, v)}});
    };
    const std::string installed = jar(version);
    write_file(mods_of(id) / (project + ".jar"), installed);
    modrinth.add_project(project, project, nlohmann::json{{"id", project}, {"slug", project}, {"title", title}}.dump());
    content::testing::FakeVersion old{.id = project + "-old", .project = project, .game_versions = {"1.20.1"},
                                      .date = "2024-01-01T00:00:00Z"};
    old.files = {cdn.serve({.filename = project + ".jar", .bytes = installed})};
    std::vector<content::testing::FakeVersion> versions{old};
    for (const std::string& gv : game_versions) {
      content::testing::FakeVersion v{.id = project + "-" + gv, .project = project, .game_versions = {gv},
                                      .date = "2025-01-01T00:00:00Z"};
      v.files = {cdn.serve({.filename = project + "-" + gv + ".jar", .bytes = jar(version + "+" + gv)})};
      versions.push_back(v);
    }
    content::testing::serve_versions(modrinth, project, versions);
    modrinth.add_version(old.id, old.json(),
                         {core::digest_hex(core::digest_of_bytes(core::HashKind::Sha1, installed))});
  }

  // The task's record once it has ended and left its instance (bounded wait).
  core::TaskRecord finished(std::uint64_t task_id) {
    core::TaskRecord found;
    const bool ended = varu::testing::eventually(
        [&] {
          for (const auto& r : core::list_tasks(*core_->tasks()))
            if (r.id == task_id && r.state != core::TaskState::Running &&
                !(r.instance_id && game_->instance_task(*r.instance_id))) {
              found = r;
              return true;
            }
          return false;
        },
        varu::testing::timeouts::launcher());
    if (!ended) ADD_FAILURE() << "task " << task_id << " didn't end";
    return ended ? found : core::TaskRecord{};
  }

  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  bool released = false;
  std::shared_ptr<StateSink> states = std::make_shared<StateSink>();
};

}  // namespace varu::app::testing
