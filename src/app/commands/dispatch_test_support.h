// Test fixture of the command groups: a temporary data folder with `CoreState`,
// `Game` and `AppState` registered on an application that isn't running,
// and calls sent through the real dispatcher and command table with JSON
// arguments. No game services are registered until a test asks for
// installs (`serve_installs`).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "content/content/open_target.h"
#include "core/task.h"
#include "core/telemetry/telemetry.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"
#include "game/meta/manifest_fetch.h"
#include "game/state/game.h"
#include "game/sync/sync_config.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app::testing {

struct Reply {
  bool ok = false;
  nlohmann::json value;  // the answer, or the rejection (an object or a string)
  std::string text;
  std::string code() const { return value.is_object() ? value.value("code", "") : ""; }
};

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::ensure_data_layout(paths));
    auto sink = std::make_shared<const AppEventSink>([this](std::string_view event, std::string payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(event), std::move(payload));
      events_cv.notify_all();
    });
    auto loaded = load_settings(dir.path(), sink);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    core_ = *loaded;
    game::GameOptions options{.paths = paths};
    options.tasks = core_->tasks();
    options.settings = [c = core_] { return c->settings(); };
    adjust_game_options(options);
    game_ = game::Game::create(std::move(options));
    app.state().manage(core_);
    app.state().manage(game_);
    app.state().manage(std::make_shared<AppState>());
  }

  // Lets a fixture fill more of the game options before the game is made.
  virtual void adjust_game_options(game::GameOptions&) {}

  Reply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return call_text(name, args.dump());
  }
  // The arguments as JSON text, which may say what a JSON value can't (a
  // key given twice).
  Reply call_text(const std::string& name, const std::string& args) { return call_text(command_table(), name, args); }
  // The same through `table`. A command that doesn't answer within
  // `answer_limit` fails the calling test, the failure naming it and its
  // arguments; it still runs on the pool with the fixture's application,
  // sink and folders, so its tasks are asked to stop and its answer is
  // awaited, for `stop_limit` at most, before the call returns: it never
  // outlives the fixture. One that doesn't answer even then ends the test
  // program at once, saying which it is, since the fixture can't be torn
  // down under it.
  Reply call_text(const CommandTable& table, const std::string& name, const std::string& args) {
    struct Wait {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      Reply r;
    };
    auto w = std::make_shared<Wait>();
    desktop::Invocation inv(name, args, "main", [w](bool ok, std::string json) {
      std::lock_guard lock(w->m);
      w->r.ok = ok;
      w->r.text = json;
      w->r.value = nlohmann::json::parse(json, nullptr, false);
      w->done = true;
      w->cv.notify_all();
    });
    EXPECT_TRUE(invoke_gate(app, table, inv)) << name;
    std::unique_lock lock(w->m);
    if (w->cv.wait_for(lock, answer_limit, [&] { return w->done; })) return w->r;
    // Long arguments are cut: the start tells the call.
    const std::string call = name + " " + (args.size() > 200 ? args.substr(0, 200) + "..." : args);
    ADD_FAILURE() << call << " didn't answer within " << answer_limit.count() << " ms; its tasks are asked to stop";
    lock.unlock();
    for (const core::TaskRecord& task : core::list_tasks(*core_->tasks()))
      if (task.state == core::TaskState::Running) core::cancel_task(*core_->tasks(), task.id);
    lock.lock();
    if (w->cv.wait_for(lock, stop_limit, [&] { return w->done; })) return w->r;
    std::fprintf(stderr,
                 "%s didn't answer within %lld ms of its tasks being asked to stop either: the test program ends "
                 "here, as the command still runs on the fixture\n",
                 call.c_str(), static_cast<long long>(stop_limit.count()));
    std::fflush(nullptr);
    std::abort();
  }

  // For `adjust_game_options`: the version manifest fetched, fresh each
  // time, through the game services `serve_installs` registers.
  void manifest_through_services(game::GameOptions& options) {
    options.fetch_version_manifest = [this]() -> core::Result<game::VersionManifest> {
      auto services = app.state().try_get<GameServices>();
      return game::fetch_version_manifest(core::Freshness::max_age(0), services->core->http(), services->endpoints);
    };
  }

  // Registers game services whose installs run the real pipeline against
  // the fake metadata service, which serves Minecraft 1.21; a fake Java
  // stands in for the Java 17 it needs. `adjust` may point more endpoints.
  varu::testing::FakeMojang& serve_installs(const std::function<void(core::Endpoints&)>& adjust = {}) {
    mojang.emplace();
    mojang->add_version({.id = "1.21"});
    auto settings = core_->settings();
    settings.java_overrides[17] =
        varu::testing::write_fake_java(dir / "jdk", {.spec_version = "21", .runtime_version = "21.0.3+9"}).string();
    core_->replace_settings(settings);
    auto endpoints = core::Endpoints::builtin();
    endpoints.set(core::Endpoint::MojangMeta, mojang->base_url())
        .set(core::Endpoint::MojangLibraries, mojang->libraries_url())
        .set(core::Endpoint::MojangResources, mojang->assets_url());
    if (adjust) adjust(endpoints);
    app.state().manage(game_services(core_, endpoints));
    return *mojang;
  }

  // Where instance `id` keeps its content, from its record on disk.
  content::ContentTarget content_target(const std::string& id) {
    return content::content_target_for_instance(paths, id, *game::read_config(paths, id));
  }

  // Usage data on, kept in the data folder and managed as the application's.
  std::shared_ptr<core::telemetry::Telemetry> manage_usage_data(core::SystemSummary system = {}) {
    auto usage = core::telemetry::usage_data_manager(dir.path(), true, std::move(system), nullptr);
    app.state().manage(usage);
    return usage;
  }

  // An instance record written straight to disk.
  void add_instance(const std::string& id, game::InstanceConfig config) {
    ASSERT_TRUE(game::write_config_blocking(paths, id, config));
  }
  void add_instance(const std::string& id) { add_instance(id, game::new_instance_config(id, "1.21")); }
  // An instance whose settings settings sync may share.
  void add_synced_instance(const std::string& id) {
    game::InstanceConfig config = game::new_instance_config(id, "1.21");
    config.settings.sync_settings = true;
    add_instance(id, config);
  }
  // Settings sync turned on, the choice made.
  void turn_sync_on() {
    game::sync::SyncConfig config;
    config.enabled = config.decided = true;
    ASSERT_TRUE(game::sync::write_sync_config(paths, config));
  }

  // How many instance folders the data folder holds.
  std::size_t instance_count() { return core::list_folder(paths.instances_dir()).entries.size(); }

  void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(core::write_atomic(p, bytes));
  }

  std::vector<std::string> event_names() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }

  // Waits (bounded) until an application event named `name` whose payload
  // satisfies `match` has been sent.
  // A task's end may follow a whole install on the fake services.
  bool await_event(std::string_view name, const std::function<bool(const nlohmann::json&)>& match,
                   std::chrono::milliseconds limit = varu::testing::timeouts::launcher()) {
    std::unique_lock lock(events_mutex);
    return events_cv.wait_for(lock, limit, [&] {
      for (const auto& [e, payload] : events)
        if (e == name && match(nlohmann::json::parse(payload, nullptr, false))) return true;
      return false;
    });
  }

  // The record of task `id` once it has ended (null, with a failure, when it
  // didn't end in time).
  nlohmann::json task_end(const std::string& id) {
    nlohmann::json ended;
    EXPECT_TRUE(await_event("task", [&](const nlohmann::json& t) {
      if (t.value("id", "") != id || t.value("state", "") == "running") return false;
      ended = t;
      return true;
    })) << id;
    return ended;
  }

  // How long `call` waits for an answer before the test fails, and then for
  // the answer once the command's tasks are asked to stop.
  std::chrono::milliseconds answer_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds stop_limit = varu::testing::timeouts::event();
  // First, so that it stops after the clients that keep connections to it.
  std::optional<varu::testing::FakeMojang> mojang;
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};
  std::shared_ptr<CoreState> core_;
  std::shared_ptr<game::Game> game_;
  desktop::App app{desktop::AppConfig{}, nullptr};
  std::mutex events_mutex;
  std::condition_variable events_cv;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace varu::app::testing
