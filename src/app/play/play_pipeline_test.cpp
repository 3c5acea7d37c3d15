#include "app/play/play_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

#include "app/background_jobs.h"
#include "app/commands/dispatch_test_support.h"
#include "app/control/control_router.h"
#include "app/core_state.h"
#include "app/events/game_events.h"
#include "app/game_wiring.h"
#include "app/play/online_state.h"
#include "app/usage_events.h"
#include "auth/accounts.h"
#include "auth/secrets/mod.h"
#include "content/content/index.h"
#include "content/content/install.h"
#include "content/content/jar_test_support.h"
#include "content/content/store.h"
#include "content/modrinth/client.h"
#include "core/async/runtime.h"
#include "core/async/waiting_test_support.h"
#include "core/http/factories.h"
#include "core/telemetry/telemetry.h"
#include "core/telemetry/usage_event.h"
#include "core/util/time.h"
#include "game/install/pipeline.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_ops.h"
#include "game/java/probe.h"
#include "game/java/runtime_store.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "game/state/recording_sink_test_support.h"
#include "online/catalogue/catalogue.h"
#include "online/presence/fake_discord_test_support.h"
#include "online/presence/service.h"
#include "tests/support/fake_game.h"
#include "tests/support/http_server.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace timeouts = varu::testing::timeouts;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Reply;

const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

// The `launch` command through the real dispatcher onto the pipeline, with an
// instance installed by hand whose game is the fake game and whose Java is
// the system JDK 17; the upstream checks find nobody listening.
class PlayPipelineTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    auto java = varu::testing::fake_game_java();
    auto jar = varu::testing::fake_game_jar();
    if (!java || !jar) GTEST_SKIP() << "no JDK 17";

    game::InstallStamp stamp;
    stamp.key = "1.21.1|vanilla|";
    stamp.version_id = "1.21.1";
    stamp.vanilla_sha1 = kSha1;
    stamp.java = game::StampJava{"java-runtime-gamma", 17, "java-runtime-gamma", "x86_64"};
    stamp.natives_dir = paths.store_natives_dir("1.21.1").string();
    stamp.installed_at = "2026-01-01T00:00:00Z";
    write(game::install_stamp_path(paths, "inst"), *game::write_install_stamp(stamp));
    fs::create_directories(paths.version_dir("1.21.1"));
    fs::copy_file(*jar, paths.version_jar_path("1.21.1"));
    std::string doc = varu::testing::fake_game_version_json("1.21.1", true);
    doc.insert(doc.size() - 1,
               fmt::format(R"(,"libraries":[],"downloads":{{"client":{{"sha1":"{}","size":{},"url":"https://example.invalid/c.jar"}}}})",
                           kSha1, fs::file_size(*jar)));
    write(game::instance_version_json_path(paths, "inst"), doc);
    write(paths.store_natives_dir("1.21.1") / ".varu-natives", "");
    fs::path runtime = game::java::runtime_dir_for(paths, "java-runtime-gamma", "abc");
    fs::create_directories(runtime / "bin");
    fs::create_symlink(*java, runtime / "bin" / "java");
    game::java::RuntimeMarker marker{.component = "java-runtime-gamma", .platform = "linux", .version_name = "17.0.9",
                                     .manifest_sha1 = "m1", .installed_at = "2026-01-01T00:00:00Z", .major = 17,
                                     .arch = "x86_64"};
    write(runtime / game::java::kMarkerFile, *game::java::runtime_marker_json(marker));
    ASSERT_TRUE(game::java::write_current_pointer(runtime));
    set_game({{"FAKE_GAME_EXIT", "0"}});

    auth::accounts::Settings s(core::shared_http_client());
    s.open_store = [](const fs::path&) { return std::make_shared<auth::MemoryStore>(); };
    auto store = auth::accounts::load_file(dir.path(), std::move(s));
    ASSERT_TRUE(store);
    accounts = *store;
    app.state().manage(accounts);

    // No fast start: its archive build would run on past the test's end.
    auto settings = core_->settings();
    settings.fast_start = false;
    core_->replace_settings(settings);

    game_->set_event_sink(sink);
    nobody.stop();
    PlayPipelineParts parts;
    parts.launch.prelaunch.game = game_;
    parts.launch.prelaunch.probes = &probes;
    parts.launch.prelaunch.upstream.http = std::make_shared<const core::Http>(core::Http{core::loopback_http_client(), dir.path() / "meta"});
    parts.launch.prelaunch.upstream.endpoints =
        core::Endpoints::builtin().set(core::Endpoint::MojangMeta, nobody.url()).set(core::Endpoint::FabricMeta, nobody.url());
    parts.launch.prelaunch.upstream.java.mojang_meta = nobody.url();
    parts.session = account_sessions(app);
    parts.emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(event), payload.dump());
      events_cv.notify_all();
    };
    parts.state = state;
    parts.neighbours.content_health = [this](const std::string&) { return health(); };
    parts.neighbours.attribute_join = [this](std::string_view address, game::launch::JoinContext& join) {
      std::lock_guard lock(events_mutex);
      joins.emplace_back(std::string(address), join);
      join.ref = "fresh";
    };
    parts.shell.track_usage = [this](core::telemetry::UsageEvent e) {
      std::lock_guard lock(events_mutex);
      usage.push_back(core::telemetry::usage_event_props(e, "2026-12-27T00:00:00Z"));
      usage_cv.notify_all();
    };
    pipeline = std::make_shared<PlayPipeline>(std::move(parts));
    app.state().manage(std::static_pointer_cast<PlayEntry>(pipeline));
  }
  // Every game a test started has ended and been handled, and the
  // pipeline's follow-up tasks, which report into this fixture, are over
  // before the fixture goes.
  void TearDown() override {
    if (!game_) return;
    for (auto& g : game_->running_games())
      if (auto pid = g->pid()) ::kill(-static_cast<pid_t>(*pid), SIGKILL);
    wait_idle();
    if (pipeline) pipeline->stop_follow_ups();
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void set_game(core::EnvPairs env, std::string pre_launch = "") {
    auto config = game::new_instance_config("Test Instance", "1.21.1");
    config.settings.memory_mb = 256;
    std::vector<core::EnvVar> vars;
    for (auto& [k, v] : env) vars.push_back({k, v});
    config.settings.env = vars;
    if (!pre_launch.empty()) config.settings.pre_launch_command = pre_launch;
    // Under the record lock, as the launcher's own writers: an earlier
    // launch's stamp of `lastPlayedAt` may still be on its way, and would
    // otherwise write the old settings back over these.
    auto guard = game_->config_lock().lock(core::async::Until::forever());
    add_instance("inst", config);
  }
  // An offline account as the active one (dev mode and a signed-in Microsoft
  // account let it in).
  void add_offline_account() {
    accounts->set_dev_mode(true);
    auth::AccountRecord ms{.id = "0123456789abcdef0123456789abcdef", .username = "Ms", .added_at = "t"};
    accounts->with_file([&](auth::AccountsFile& f) { auth::accounts::upsert_account(f, ms); });
    auth::Secrets tokens;
    tokens.minecraft = auth::ExpiringToken{auth::SecretText(std::string_view("m")), 1};
    ASSERT_TRUE(accounts->store()->save(ms.id, tokens));
    auto steve = auth::accounts::add_offline(*accounts, "Steve");
    ASSERT_TRUE(steve) << steve.error().to_string();
    ASSERT_TRUE(auth::accounts::set_active(accounts, steve->id));
  }
  // Counts the games it started.
  Reply launch(nlohmann::json options = nlohmann::json::object()) {
    Reply r = call("launch", {{"instanceId", "inst"}, {"options", std::move(options)}});
    if (r.ok) ++started;
    return r;
  }
  std::vector<std::pair<std::string, nlohmann::json>> sent(std::string_view name) {
    std::lock_guard lock(events_mutex);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& [e, p] : events)
      if (e == name) out.emplace_back(e, nlohmann::json::parse(p));
    return out;
  }
  fs::path game_dir() const { return game::instance_game_dir(paths, "inst"); }
  // Waits for the exit handling of every game started so far to end: its
  // `game_exit` event comes once the record has left the running games.
  void wait_idle() { EXPECT_TRUE(sink->wait_exits(started)) << started << " games started"; }

  std::vector<core::telemetry::Record> usage_sent(std::size_t at_least = 0) {
    std::unique_lock lock(events_mutex);
    usage_cv.wait_for(lock, timeouts::process(), [&] { return usage.size() >= at_least; });
    return usage;
  }
  std::vector<core::telemetry::Record> usage;
  std::vector<std::pair<std::string, game::launch::JoinContext>> joins;
  std::condition_variable usage_cv;
  std::function<core::Result<ContentHealth>()> health = [] { return ContentHealth{.checked = true, .ok = true}; };
  std::shared_ptr<PlayState> state = std::make_shared<PlayState>();
  std::shared_ptr<game::testing::RecordingSink> sink = std::make_shared<game::testing::RecordingSink>();
  std::shared_ptr<PlayPipeline> pipeline;
  std::atomic<std::size_t> started{0};
  std::shared_ptr<auth::accounts::Accounts> accounts;
  game::java::ProbeCache probes{dir.path() / "cache" / "java-probes.json"};
  varu::testing::HttpServer nobody;
};

ContentHealth broken(bool checked) {
  return ContentHealth{.problems = {{nlohmann::ordered_json{{"kind", "missing"}}, "A needs B"},
                                    {nlohmann::ordered_json{{"kind", "conflict"}}, "C breaks D"}},
                       .checked = checked,
                       .ok = false};
}

TEST_F(PlayPipelineTest, RefusalsComeInOrder) {
  // Broken mods refuse first, with the event before the answer.
  health = [] { return broken(true); };
  Reply refused = launch({{"quickPlay", {{"kind", "singleplayer"}, {"world", "W"}}}});
  EXPECT_EQ(refused.code(), "instance_broken");
  EXPECT_EQ(refused.value["message"], "This instance's mods don't load together.");
  EXPECT_EQ(refused.value["detail"], "A needs B\nC breaks D");
  auto events = sent("launch_refused");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, nlohmann::json::parse(R"({"instanceId":"inst","problems":[{"kind":"missing"},{"kind":"conflict"}],
                                                         "quickPlay":{"kind":"singleplayer","world":"W"}})"));

  // Past the health check (skipped, not checked, or the check itself failed)
  // the next refusal is the missing account.
  const std::vector<std::pair<std::function<core::Result<ContentHealth>()>, nlohmann::json>> past_health = {
      {[] { return broken(true); }, {{"ignoreHealth", true}}},
      {[] { return broken(false); }, nlohmann::json::object()},
      {[]() -> core::Result<ContentHealth> { return core::fail(core::CoreError::not_found("the mods index")); },
       nlohmann::json::object()},
  };
  for (const auto& [check, options] : past_health) {
    health = check;
    Reply r = launch(options);
    EXPECT_EQ(r.code(), "auth_no_account") << options.dump();
    EXPECT_EQ(r.value["message"], "Add an account to play.");
  }
  EXPECT_EQ(sent("launch_refused").size(), 1u);
  EXPECT_EQ(call("launch", {{"instanceId", "inst"}, {"options", {{"accountId", "nobody"}}}}).code(), "not_found");

  // With an account, a launch in progress refuses and leaves no play entry.
  add_offline_account();
  ASSERT_TRUE(game_->begin_launch("inst", core::async::CancelToken()));
  EXPECT_EQ(launch().code(), "already_running");
  EXPECT_FALSE(state->play("inst"));
  game_->end_launch("inst");
}

TEST_F(PlayPipelineTest, TheWiredHealthCheckRefusesBrokenModsUnlessIgnored) {
  auto config = game::new_instance_config("Test Instance", "1.21.1");
  config.loader = {game::Loader::Fabric, "0.16.0"};
  add_instance("inst", config);
  content::testing::write_jar(game_dir() / "mods/a.jar",
                              {{"fabric.mod.json", R"({"schemaVersion":1,"id":"a","name":"Alpha","version":"1.0",)"
                                                   R"("depends":{"lib":">=2.0"}})"}});
  content::testing::write_jar(game_dir() / "mods/lib.jar.disabled",
                              {{"fabric.mod.json", R"({"schemaVersion":1,"id":"lib","name":"Lib","version":"2.1"})"}});
  health = [hook = instance_content_health(game_, &probes)] { return hook("inst"); };

  Reply refused = launch();
  EXPECT_EQ(refused.code(), "instance_broken");
  EXPECT_EQ(refused.value["detail"], "Alpha 1.0 needs Lib, which is turned off.");
  auto events = sent("launch_refused");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, nlohmann::json::parse(R"({"instanceId":"inst","quickPlay":null,"problems":[
      {"code":"needsTurnedOff","mod":{"name":"Alpha","version":"1.0"},"dependency":"Lib"}]})"));

  // Ignored, the check doesn't run: the next refusal is the missing account.
  EXPECT_EQ(launch({{"ignoreHealth", true}}).code(), "auth_no_account");
  // Turned on, the mods load together.
  fs::rename(game_dir() / "mods/lib.jar.disabled", game_dir() / "mods/lib.jar");
  EXPECT_EQ(launch().code(), "auth_no_account");
  EXPECT_EQ(sent("launch_refused").size(), 1u);
}

TEST_F(PlayPipelineTest, LaunchesTheGameWhichRunsToItsEnd) {
  add_offline_account();
  Reply r = launch({{"quickPlay", {{"kind", "multiplayer"}, {"address", "  play.example.org "}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  auto report = varu::testing::wait_fake_game_report(game_dir());
  ASSERT_TRUE(report);
  EXPECT_THAT(report->args, ::testing::Contains("Steve"));
  // An offline account plays without a player in presence.
  auto info = state->play("inst");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->player);
  EXPECT_EQ(info->target, (PlayTarget{.kind = PlayTarget::Kind::Server, .host = "play.example.org"}));
  wait_idle();
  EXPECT_EQ(game_->instance_state("inst"), game::InstanceState::Idle);
  EXPECT_FALSE(game_->launch_token("inst"));
}

// The player's options.txt links into a disk's mount point left empty: the
// game starts, nothing is made there, and the page hears why.
TEST_F(PlayPipelineTest, AnOptionsLinkToNothingIsSaidAndGetsNoNewFile) {
  add_offline_account();
  const fs::path mount_point = dir.path() / "disk";
  fs::create_directories(mount_point);
  fs::create_directories(game_dir());
  fs::create_symlink(mount_point / "options.txt", game_dir() / "options.txt");
  Reply r = launch();
  ASSERT_TRUE(r.ok) << r.text;
  auto notices = sent("launch_notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].second["instanceId"], "inst");
  EXPECT_EQ(notices[0].second["notice"]["code"], "launch_options_link_to_nothing");
  EXPECT_EQ(notices[0].second["notice"]["params"]["target"], (mount_point / "options.txt").string());
  ASSERT_TRUE(varu::testing::wait_fake_game_report(game_dir()));
  EXPECT_TRUE(fs::is_empty(mount_point));
  wait_idle();
  // A start with nothing at the name makes the file and says nothing.
  fs::remove(game_dir() / "options.txt");
  ASSERT_TRUE(launch().ok);
  wait_idle();
  EXPECT_EQ(sent("launch_notice").size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(game_dir() / "options.txt"));
}

TEST_F(PlayPipelineTest, OneOfTwoRacingStartsGoesOnAndARunningGameRefusesMore) {
  add_offline_account();
  set_game({{"FAKE_GAME_MODE", "wait"}});
  Reply first, second;
  std::thread a([&] { first = launch(); });
  std::thread b([&] { second = launch(); });
  a.join();
  b.join();
  EXPECT_NE(first.ok, second.ok) << first.text << " / " << second.text;
  EXPECT_EQ((first.ok ? second : first).code(), "already_running");
  ASSERT_TRUE(varu::testing::wait_fake_game_report(game_dir()));

  EXPECT_EQ(launch().code(), "already_running");  // the game is running now
  // A refused start takes the instance's play entry away like any failed one.
  EXPECT_FALSE(state->play("inst"));
  EXPECT_TRUE(call("stop", {{"instanceId", "inst"}}).ok);
  wait_idle();
}

TEST_F(PlayPipelineTest, StopDuringTheStartCancelsIt) {
  add_offline_account();
  set_game({}, "sleep 1");
  Reply r;
  std::thread t([&] { r = launch(); });
  // The stop comes while the pre-launch command runs: the launch waits for
  // the command's end and stops at the check before the start.
  ASSERT_TRUE(await_event("task", [](const nlohmann::json& task) {
    return task.value("kind", "") == "launch" && task.value("state", "") == "running";
  }));
  EXPECT_TRUE(game_->launch_token("inst"));
  EXPECT_TRUE(call("stop", {{"instanceId", "inst"}}).ok);
  t.join();
  EXPECT_EQ(r.code(), "cancelled") << r.text;
  EXPECT_FALSE(state->play("inst"));
  EXPECT_TRUE(game_->running_games().empty());
  EXPECT_FALSE(fs::exists(game_dir() / "fake-game-report.txt"));
  // The last state the front end hears is the instance's own, no longer launching.
  auto states = sink->states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, game::InstanceState::Idle);
}

// A modpack update a kill cut short, found at the start: its recovery holds
// the instance from the set-up on, and a launch asked at once waits for it.
// The game starts only once the files are back: its pre-launch command
// copies the file the recovery puts back (and fails without it).
TEST_F(PlayPipelineTest, ALaunchAtTheStartWaitsUntilAnInterruptedUpdateIsPutBack) {
  add_offline_account();
  set_game({}, "cp mods/old.jar seen-at-launch.jar");
  const fs::path meta = paths.instance_dir("inst") / ".varu";
  write(game_dir() / "mods/new.jar", "the update's");
  write(meta / "modpack-backup.new/files/mods/old.jar", "the player's");
  write(meta / "modpack-backup.new/journal", "t mods/old.jar\ns mods/old.jar\nt mods/new.jar\nn mods/new.jar\n");
  // The recovery waits for the content lock the test holds.
  std::optional<content::ContentLockGuard> held(content::content_index_lock(content::content_index_path(meta)));
  hold_interrupted_updates(game_);
  const auto recovery = game_->instance_task("inst");
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->kind, "modpack_recover");
  EXPECT_EQ(core::snapshot(*recovery->task).title.english, "Putting back the files of Test Instance");
  EXPECT_EQ(game_->instance_state("inst"), game::InstanceState::Installing);

  Reply r;
  std::thread t([&] { r = launch(); });
  ASSERT_TRUE(varu::testing::eventually([&] { return game_->launch_token("inst").has_value(); }));
  EXPECT_TRUE(fs::exists(meta / "modpack-backup.new"));
  EXPECT_FALSE(fs::exists(game_dir() / "fake-game-report.txt"));
  held.reset();
  t.join();
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_TRUE(varu::testing::wait_fake_game_report(game_dir()));
  std::ifstream seen(game_dir() / "seen-at-launch.jar");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}), "the player's");
  EXPECT_FALSE(fs::exists(game_dir() / "mods/new.jar"));
  EXPECT_FALSE(fs::exists(meta / "modpack-backup.new"));
  EXPECT_FALSE(game_->instance_task("inst"));
  wait_idle();
}

TEST_F(PlayPipelineTest, LaunchUsageData) {
  // Failures before the start carry their code, except a refused second
  // start; an instance that can't be read gives no figures and no event.
  EXPECT_EQ(launch().code(), "auth_no_account");
  add_offline_account();
  ASSERT_TRUE(game_->begin_launch("inst", core::async::CancelToken()));
  EXPECT_EQ(launch().code(), "already_running");
  game_->end_launch("inst");
  EXPECT_FALSE(call("launch", {{"instanceId", "gone"}, {"options", nlohmann::json::object()}}).ok);
  auto sent = usage_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "game_launched");
  EXPECT_EQ(sent[0].props, nlohmann::json::parse(
                               R"({"minecraft":"1.21.1","loader":"vanilla","ok":false,"errorCode":"auth_no_account"})"));

  // The fake game ends without ever coming up.
  ASSERT_TRUE(launch().ok);
  sent = usage_sent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].props, nlohmann::json::parse(
                               R"({"minecraft":"1.21.1","loader":"vanilla","ok":false,"errorCode":"exited_early"})"));
}

// Hands every game event to each sink in turn.
class TeeSink final : public game::GameEventSink {
 public:
  explicit TeeSink(std::vector<std::shared_ptr<game::GameEventSink>> to) : to_(std::move(to)) {}
  void emit(const game::GameEvent& event) override {
    for (const auto& sink : to_) sink->emit(event);
  }

 private:
  std::vector<std::shared_ptr<game::GameEventSink>> to_;
};

// A launch with the application's game events and a running presence task
// on the real clock, against the fake Discord: the idle activity at the
// connection, the playing one naming the instance once the game is up, and
// idle again after its exit.
TEST_F(PlayPipelineTest, DiscordShowsTheGameWhileItRunsThenIdle) {
  using online::testing::FakeDiscord;
  using online::testing::Frame;
  online::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").c_str()};
  FakeDiscord fake(dir.path() / "run" / "discord-ipc-0", dir.path() / "discord");

  app.state().manage(state);
  game_->set_event_sink(std::make_shared<TeeSink>(std::vector<std::shared_ptr<game::GameEventSink>>{app_game_event_sink(app), sink}));
  auto online = std::make_shared<Online>(dir.path() / "join-codes.json");
  auto presence = online::start_presence("123456789012345678", true, {.links = online::presence_links()});
  ASSERT_TRUE(presence.handle);
  online->presence = presence.handle;
  app.state().manage(online);
  auto task = core::async::spawn_blocking(std::move(presence.task));
  online::presence_set_idle(online->presence.get());

  // The activities sent so far, as JSON (null for a cleared one).
  auto activities = [](const std::vector<Frame>& all) {
    std::vector<nlohmann::json> out;
    for (const auto& f : all)
      if (f.op == 1) out.push_back(nlohmann::json::parse(f.payload)["args"]["activity"]);
    return out;
  };
  auto details_of = [&](const std::vector<Frame>& all) {
    std::vector<std::string> out;
    for (const auto& a : activities(all)) out.push_back(a.is_object() ? a.value("details", "") : "null");
    return out;
  };
  ASSERT_TRUE(fake.await([&](const auto& all) { return !activities(all).empty(); }, timeouts::process()));

  add_offline_account();
  // The game shows its window and then waits for the stop.
  set_game({{"FAKE_GAME_MODE", "wait"}, {"FAKE_GAME_SAY", "[12:00:00] [Render thread/INFO]: Backend library: LWJGL version 3.3.3"}});
  const std::uint64_t before = core::now_unix_ms();
  Reply r = launch();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(fake.await([&](const auto& all) { return details_of(all).size() >= 2; }, timeouts::process())) << fake.frames().size();
  ASSERT_TRUE(call("stop", {{"instanceId", "inst"}}).ok);
  wait_idle();
  EXPECT_TRUE(fake.await([&](const auto& all) { return details_of(all).size() >= 3; }, timeouts::process()));

  const auto all = fake.frames();
  // One connection: the handshake, then the activities in order.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].op, 0);
  EXPECT_EQ(all[0].payload, R"({"v":1,"client_id":"123456789012345678"})");
  for (const auto& f : all) EXPECT_EQ(f.conn, 1) << f.op;
  EXPECT_EQ(details_of(all), (std::vector<std::string>{"In the launcher", "Test Instance", "In the launcher"}));
  for (const auto& f : fake.frames(1)) {
    auto frame = nlohmann::json::parse(f.payload);
    EXPECT_EQ(frame["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(frame["args"]["pid"], ::getpid());
  }
  auto sent = activities(all);
  ASSERT_EQ(sent.size(), 3u);
  // The playing activity counts from the game's start.
  const auto start = sent[1]["timestamps"].value("start", std::uint64_t{0});
  EXPECT_GE(start + 1000, before) << sent[1].dump();
  EXPECT_LE(start, core::now_unix_ms());
  EXPECT_FALSE(sent[2].contains("timestamps")) << sent[2].dump();

  online->presence.reset();
  presence.handle.reset();
  EXPECT_TRUE(task.join(core::async::Until::timeout(timeouts::event())));
}

// The control endpoint's methods on the fake game.
class ControlMethodsTest : public PlayPipelineTest {
 protected:
  nlohmann::ordered_json run(std::string_view method, std::string_view params) {
    const auto doc = core::json::Document::parse(params);
    EXPECT_TRUE(doc) << params;
    auto r = control_router(app, method, doc->root());
    EXPECT_TRUE(r) << method << " " << params << ": " << r.error().to_string();
    return r ? *r : nlohmann::ordered_json();
  }
};

TEST_F(ControlMethodsTest, LaunchWaitingForTheWindowThenStopWaitingForTheExit) {
  add_offline_account();
  // The game joins a server at once, which counts as up.
  set_game({{"FAKE_GAME_MODE", "wait"}, {"FAKE_GAME_SAY", "[12:00:00] [Render thread/INFO]: Connecting to localhost, 25565"}});

  // Idle: nothing to stop.
  EXPECT_EQ(run("client_stop", R"([" test instance ", false])").dump(),
            R"({"cancelled":false,"instance":"inst","name":"Test Instance","wasRunning":false})");

  const auto launched = run("client_launch", R"({"instance":"inst","waitReady":true,"timeoutSecs":60})");
  ++started;
  EXPECT_EQ(launched["ready"], true) << launched.dump();
  EXPECT_EQ(launched["running"], true);
  EXPECT_TRUE(launched["pid"].is_number()) << launched.dump();
  EXPECT_TRUE(launched["startedAt"].is_string());
  EXPECT_EQ(launched["account"],
            nlohmann::ordered_json(
                {{"id", auth::accounts::offline_id("Steve")}, {"kind", "offline"}, {"username", "Steve"}}));

  const auto status = run("client_status", "null");
  ASSERT_EQ(status["running"].size(), 1u) << status.dump();
  const auto& entry = status["running"][0];
  EXPECT_EQ(entry["instance"], "inst");
  EXPECT_EQ(entry["name"], "Test Instance");
  EXPECT_EQ(entry["pid"], launched["pid"]);
  EXPECT_EQ(entry["state"], "running");
  EXPECT_EQ(entry["gameDir"], game_dir().string());
  EXPECT_TRUE(entry["stewardMcp"].is_null());
  EXPECT_EQ(status["account"]["needsLogin"], false);
  EXPECT_EQ(status["pid"], ::getpid());

  // The JVM ends on SIGTERM with the status 128 + 15.
  const auto stopped = run("client_stop", R"({"instance":"inst"})");
  EXPECT_EQ(stopped["wasRunning"], true);
  EXPECT_EQ(stopped["exitCode"], 143) << stopped.dump();
  EXPECT_TRUE(stopped["ms"].is_number());
  wait_idle();
}

TEST_F(ControlMethodsTest, NoWaitGivesNoReadinessAndNoExitCode) {
  add_offline_account();
  set_game({{"FAKE_GAME_MODE", "wait"}});  // never shows a window

  const auto launched = run("client_launch", R"({"instance":"inst","waitReady":true,"timeoutSecs":0})");
  ++started;
  EXPECT_EQ(launched["ready"], false) << launched.dump();
  const auto stopped = run("client_stop", R"({"instance":"inst","wait":false})");
  EXPECT_EQ(stopped["wasRunning"], true);
  EXPECT_TRUE(stopped["exitCode"].is_null()) << stopped.dump();
  wait_idle();

  // Without `waitReady` there is no readiness; both targets at once start
  // nothing.
  set_game({{"FAKE_GAME_EXIT", "0"}});
  const auto quick = run("client_launch", R"({"instance":"inst","world":"  ","server":""})");
  ++started;
  EXPECT_TRUE(quick["ready"].is_null()) << quick.dump();
  wait_idle();
  const auto doc = core::json::Document::parse(R"({"instance":"inst","world":"w","server":"s"})");
  const auto both = control_router(app, "client_launch", doc->root());
  ASSERT_FALSE(both);
  EXPECT_EQ(core::error_user_message(both.error()), "Give a server or a world, not both.");
  EXPECT_TRUE(game_->running_games().empty());
}

TEST(LaunchFailureEvent, CodesThatAreNotReported) {
  const InstanceFigures figures{"1.20.1", "fabric"};
  EXPECT_FALSE(launch_failure_event(figures, core::CoreError::area("already_running", "x")));
  EXPECT_FALSE(launch_failure_event(figures, core::CoreError::cancelled()));
  auto e = launch_failure_event(figures, core::CoreError::not_found("the version"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_code, "not_found");
  EXPECT_FALSE(e->ok);
}

// A started game as the follow-up tasks see it, driven by hand.
struct HandGame {
  std::shared_ptr<game::RunningGame> running = std::make_shared<game::RunningGame>("inst");
  game::launch::LaunchedGame launched() const {
    return {.instance_id = "inst", .up = running->subscribe_up(), .exit = running->subscribe_exit()};
  }
};

TEST(WaitExit, UpOrExitedWhicheverComesFirst) {
  using game::launch::StartOutcome;
  using game::launch::wait_exit;
  {
    HandGame g;
    g.running->mark_up();
    g.running->publish_exit({.instance_id = "inst"});
    EXPECT_EQ(wait_exit(g.launched()), StartOutcome::Up);  // up already, whatever came after
  }
  // The end comes while the wait waits on both channels.
  const auto once_waiting = [](const game::launch::LaunchedGame& launched) {
    core::async::testing::await_waiting(launched.up, 1);
    core::async::testing::await_waiting(launched.exit, 1);
  };
  {
    HandGame g;
    auto launched = g.launched();
    std::thread later([&] {
      once_waiting(launched);
      g.running->publish_exit({.instance_id = "inst"});
    });
    EXPECT_EQ(wait_exit(launched), StartOutcome::ExitedEarly);
    later.join();
  }
  {
    HandGame g;
    auto launched = g.launched();
    std::thread later([&] {
      once_waiting(launched);
      g.running->mark_up();
    });
    EXPECT_EQ(wait_exit(launched), StartOutcome::Up);
    later.join();
  }
  {
    // A stop ends the wait of a game that neither came up nor exited.
    HandGame g;
    auto launched = g.launched();
    core::async::CancelToken stop;
    std::thread later([&] {
      once_waiting(launched);
      stop.cancel();
    });
    EXPECT_EQ(wait_exit(launched, stop), StartOutcome::ExitedEarly);
    later.join();
  }
  {
    // The record goes away without an exit: nothing will come up.
    auto launched = HandGame().launched();
    EXPECT_EQ(wait_exit(launched), StartOutcome::ExitedEarly);
  }
}

TEST(WatchGame, KeepLauncherOpen) {
  struct Case {
    core::KeepLauncherOpen mode;
    bool task_running, comes_up;
    bool quits, hides;
  };
  const std::vector<Case> cases{
      {core::KeepLauncherOpen::Hide, false, true, false, true},
      {core::KeepLauncherOpen::Close, false, true, true, false},
      {core::KeepLauncherOpen::Close, true, true, false, true},  // a download still runs
      {core::KeepLauncherOpen::Hide, false, false, false, false},
      {core::KeepLauncherOpen::Close, false, false, false, false},
  };
  for (const auto& c : cases) {
    int quits = 0, hides = 0;
    PlayPipelineParts parts;
    parts.state = std::make_shared<PlayState>();
    parts.shell.task_running = [&] { return c.task_running; };
    parts.shell.quit = [&] { ++quits; };
    parts.shell.hide_main_window = [&] { ++hides; };
    auto pipeline = std::make_shared<PlayPipeline>(std::move(parts));
    HandGame g;
    if (c.comes_up)
      g.running->mark_up();
    else
      g.running->publish_exit({.instance_id = "inst"});
    pipeline->watch_game(g.launched(), c.mode);
    EXPECT_EQ(quits, c.quits ? 1 : 0) << static_cast<int>(c.mode) << c.task_running << c.comes_up;
    EXPECT_EQ(hides, c.hides ? 1 : 0) << static_cast<int>(c.mode) << c.task_running << c.comes_up;
  }
}

// The follow-up tasks of a game that is still starting: stopped (the
// application ends) they record nothing; otherwise the outcome comes once.
TEST(FollowUps, AStopEndsTheWaitsWithNothingDone) {
  for (const bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stopped" : "came up");
    std::atomic<int> hides{0};
    std::mutex mutex;
    std::vector<core::telemetry::UsageEvent> tracked;
    PlayPipelineParts parts;
    parts.state = std::make_shared<PlayState>();
    parts.shell.keep_launcher_open = [] { return core::KeepLauncherOpen::Hide; };
    std::binary_semaphore hidden(0);
    parts.shell.hide_main_window = [&] {
      ++hides;
      hidden.release();
    };
    auto pipeline = std::make_shared<PlayPipeline>(std::move(parts));
    HandGame g;
    const auto launched = g.launched();
    core::async::TaskSet<void> outcome;
    watch_launch_outcome(
        outcome,
        [&](core::telemetry::UsageEvent e) {
          std::lock_guard lock(mutex);
          tracked.push_back(std::move(e));
        },
        "1.21.1", "vanilla", std::chrono::steady_clock::now(),
        [launched](const core::async::CancelToken& stop) { return game::launch::wait_exit(launched, stop); });
    pipeline->spawn_watch(launched);
    // Both follow-ups wait on the game's up channel.
    core::async::testing::await_waiting(launched.up, 2);
    if (stop_first) {
      outcome.cancel_all();
      pipeline->stop_follow_ups();
      g.running->mark_up();
    } else {
      g.running->mark_up();
      EXPECT_TRUE(hidden.try_acquire_for(timeouts::process()));
    }
    pipeline->stop_follow_ups();
    while (outcome.reap(core::async::Until::timeout(timeouts::process()))) {
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(hides, stop_first ? 0 : 1);
    ASSERT_EQ(tracked.size(), stop_first ? 0u : 1u);
    if (!stop_first) {
      EXPECT_TRUE(std::get<core::telemetry::event::GameLaunched>(tracked[0]).ok);
    }
  }
}

TEST(WatchGame, TheWindowComesBackWhenTheLastHidingGameExits) {
  PlayPipelineParts parts;
  auto state = std::make_shared<PlayState>();
  parts.state = state;
  auto pipeline = std::make_shared<PlayPipeline>(std::move(parts));
  for (const std::string id : {"a", "b"}) {
    game::RunningGame running(id);
    running.mark_up();
    pipeline->watch_game({.instance_id = id, .up = running.subscribe_up(), .exit = running.subscribe_exit()},
                         core::KeepLauncherOpen::Hide);
  }
  EXPECT_EQ(after_game_exit(*state, "a", true), AfterGameExit::Nothing);
  EXPECT_EQ(after_game_exit(*state, "b", false), AfterGameExit::ShowWindow);
}


TEST_F(PlayPipelineTest, OnlyAMultiplayerJoinIsAttributed) {
  add_offline_account();
  ASSERT_TRUE(launch({{"join", {{"src", "home"}}}}).ok);
  wait_idle();
  {
    std::lock_guard lock(events_mutex);
    EXPECT_TRUE(joins.empty());
  }
  // What the options say of `ref` and `id` never counts.
  ASSERT_TRUE(launch({{"quickPlay", {{"kind", "multiplayer"}, {"address", "mc.example.org"}}},
                      {"join", {{"src", "home"}}}})
                  .ok);
  wait_idle();
  std::lock_guard lock(events_mutex);
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].first, "mc.example.org");
  EXPECT_EQ(joins[0].second, (game::launch::JoinContext{.src = "home"}));
}

TEST(AttributeJoin, TakesTheFreshCodesOfTheCleanedAddress) {
  varu::testing::TempDir dir;
  JoinCodeStore store;
  store.path = dir.path() / "join-codes.json";
  game::launch::JoinContext join{.src = "home", .ref = "old", .id = "old"};
  attribute_join(store, "mc.example.org", join);  // no file: nothing
  EXPECT_EQ(join, (game::launch::JoinContext{.src = "home"}));

  const auto now = core::now_unix_ms();
  dir.write("join-codes.json",
            fmt::format(R"({{"servers":{{"mc.example.org":{{"ref":"r1","refAt":{},"id":"i1","idAt":{}}}}}}})",
                        now - 1000, now - 400ull * 86'400'000));
  attribute_join(store, "  Player@MC.Example.org:25565?x=1 ", join);
  EXPECT_EQ(join, (game::launch::JoinContext{.src = "home", .ref = "r1"}));
}

}  // namespace
}  // namespace varu::app

namespace varu::app {
namespace {

// A catalogue game played with `varu_play` on a given instance: the game
// opens straight on the game's server (whatever the instance's version), the
// join is remembered and counted once; played while it is being started or
// while it runs, the summary comes back and nothing else happens.
TEST_F(PlayPipelineTest, ACatalogueGamePlaysOnItsServerAndIsRememberedOnce) {
  auto telemetry = core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr);
  app.state().manage(telemetry);
  auto api = varu::online::varu_api_new(std::nullopt, dir.path(), std::nullopt, core::ApiEnv::Production);
  app.state().manage(std::make_shared<Online>(dir.path() / "join-codes.json", api));
  write(varu::online::list_cache_path(*api, "games"),
        R"({"games":[{"id":"isles","name":"Isles","address":"play.isles.example","gameVersion":"1.20.1"}]})");
  auto joined_events = [&] {
    std::size_t n = 0;
    const auto queue = telemetry->snapshot().queue;
    for (const auto& r : queue) n += r.name == "varu_game_joined";
    return n;
  };
  add_offline_account();
  set_game({{"FAKE_GAME_MODE", "wait"}});

  // A launch of the instance under way: its summary, as for a running game.
  ASSERT_TRUE(game_->begin_launch("inst", core::async::CancelToken()));
  Reply launching = call("varu_play", {{"gameId", "isles"}, {"instanceId", "inst"}});
  game_->end_launch("inst");
  ASSERT_TRUE(launching.ok) << launching.text;
  EXPECT_EQ(launching.value["id"], "inst");
  EXPECT_EQ(launching.value["state"], "launching");
  EXPECT_EQ(joined_events(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "varu-joined.json"));

  Reply r =
      call("varu_play", {{"gameId", "isles"}, {"instanceId", "inst"}, {"src", "discord"}, {"ignoreHealth", nullptr}});
  ASSERT_TRUE(r.ok) << r.text;
  ++started;
  EXPECT_EQ(r.value["id"], "inst");
  auto report = varu::testing::wait_fake_game_report(game_dir());
  ASSERT_TRUE(report);
  EXPECT_THAT(report->args, ::testing::Contains("play.isles.example"));
  {
    std::lock_guard lock(events_mutex);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].first, "play.isles.example");
    EXPECT_EQ(joins[0].second.src, "discord");
  }
  EXPECT_EQ(joined_events(), 1u);
  const std::string record = varu::testing::TempDir::read(dir.path() / "varu-joined.json");
  EXPECT_TRUE(record.starts_with("{\n  \"isles\": \"")) << record;

  // Running now: its summary at once, no second start, event or record change.
  Reply again = call("varu_play", {{"gameId", "isles"}, {"instanceId", "inst"}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value["id"], "inst");
  EXPECT_EQ(joined_events(), 1u);
  EXPECT_EQ(varu::testing::TempDir::read(dir.path() / "varu-joined.json"), record);
  EXPECT_TRUE(call("stop", {{"instanceId", "inst"}}).ok);
  wait_idle();

  EXPECT_EQ(call("varu_play", {{"gameId", "isles"}, {"instanceId", "gone"}}).code(), "instance_not_found");
}

}  // namespace
}  // namespace varu::app
