/*
 * Tests the catalogue commands through their JSON answers, in two fixtures. The list fixture talks
 * to a fake service, or to none, and controls staleness by back-dating cache files. The play
 * fixture has no service at all: its games come from a cached list, while instances are set up
 * against fake download servers. Holding a request on those servers keeps a set-up task alive long
 * enough to be examined. In the list tests start comes first, because it creates the service
 * client the other helpers use.
 */
#include "app/commands/online/varu_game_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands/fabric_command_test_support.h"
#include "app/optimized_services.h"
#include "app/play/online_state.h"
#include "content/pack/optimized.h"
#include "core/telemetry/telemetry.h"
#include "desktop/app.h"
#include "game/instance/instance_ops.h"
#include "online/catalogue/catalogue.h"
#include "tests/support/fake_varu_service.h"

namespace varu::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using varu::testing::FakeVaruService;

ordered_json game_json(const std::string& id, const std::string& version, const std::string& address) {
  return {{"id", id}, {"name", "Game " + id}, {"address", address}, {"gameVersion", version}};
}

// The catalogue commands over the fake service (or with the service off).
class VaruListCommandsTest : public testing::CommandFixture {
 protected:
  // Has to run before seed or any call, as it fills api and registers the Online state. With the
  // service off there is no base address, so the lists can't be fetched.
  void start(bool service_on) {
    auto limits = varu::online::CatalogueLimits{};
    limits.request = limits.wait = limits.quick_wait = varu::testing::timeouts::event();
    api = varu::online::varu_api_new(*core::HttpClient::build({}), dir.path(),
                                     service_on ? std::optional<std::string>(service.base()) : std::nullopt,
                                     core::ApiEnv::Production, limits);
    app.state().manage(std::make_shared<Online>(dir.path() / "join-codes.json", api));
  }
  // Sets the file's access and modification times to now minus age, so 1200 seconds makes a list
  // look twenty minutes old without waiting. The assertion leaves only this helper, not the test
  // that called it.
  void seed(const std::string& name, const std::string& text, std::chrono::seconds age) {
    const auto path = varu::online::list_cache_path(*api, name);
    write_file(path, text);
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() - age).time_since_epoch())
            .count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Whether the refresh of `cache_name` a call started has ended, waited
  // for on its end's notification.
  bool refresh_ended(const std::string& cache_name) {
    const auto state = api->map.with([&](auto& registry) { return registry.at(cache_name); });
    // One deadline covers all rounds of the loop, so repeated wake-ups can't stretch the wait.
    const auto deadline = core::async::deadline_after(varu::testing::timeouts::event());
    for (;;) {
      // The generation is read before the flag. A refresh that ends between the two has then
      // already moved past the generation seen, so the wait returns at once. With the reads
      // swapped, that notification could be missed and the wait would run to its deadline.
      const std::uint64_t seen = state->done.generation();
      if (!state->in_flight.load()) return true;
      if (!state->done.wait_after(seen, core::async::Until(deadline))) return false;
    }
  }

  FakeVaruService service;
  std::shared_ptr<varu::online::ServiceClient> api;
};

TEST_F(VaruListCommandsTest, TheServiceOffGivesEmptyNewsAndStoreAndTheBuiltInGames) {
  start(false);
  EXPECT_EQ(call("varu_news").text, "[]");
  EXPECT_EQ(call("varu_store").text, "[]");
  auto games = call("varu_games");
  ASSERT_TRUE(games.ok) << games.text;
  // With no service and no cache the built-in list answers, and its last entry is one that hasn't
  // opened yet.
  ASSERT_EQ(games.value.size(), 4u);
  EXPECT_EQ(games.value[0]["id"], "skyways");
  EXPECT_EQ(games.value[3]["comingSoon"], true);
}

TEST_F(VaruListCommandsTest, WaitAbsentNullOrFalseAnswersTheStaleListAndAStringIsRefused) {
  start(true);
  service.games = ordered_json::array({game_json("fresh", "1.21.1", "f.example.com")});
  const std::string stale = ordered_json{{"games", {game_json("stale", "1.21.1", "s.example.com")}}}.dump();
  // The three ways of not asking to wait. The list is seeded again in each round because the
  // refresh of the round before has replaced the file with the fresh one.
  for (const json& args : {json::object(), json{{"wait", nullptr}}, json{{"wait", false}}}) {
    seed("games", stale, std::chrono::seconds(1200));
    auto r = call("varu_games", args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value[0]["id"], "stale") << args.dump();
    // Wait for the end of the refresh it started (the file is written before
    // it ends), so the next case starts one of its own.
    ASSERT_TRUE(refresh_ended("games"));
    EXPECT_NE(varu::testing::TempDir::read(api->cache_dir / "games.json").find("fresh"), std::string::npos);
  }
  // One background refresh for each of the three rounds. The waiting call below makes it four, and
  // the refused one leaves it at four because its arguments fail before any request.
  EXPECT_EQ(service.count(FakeVaruService::kGames), 3u);
  seed("games", stale, std::chrono::seconds(1200));
  auto waited = call("varu_games", {{"wait", true}});
  EXPECT_EQ(waited.value[0]["id"], "fresh");
  auto refused = call("varu_games", {{"wait", "yes"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(service.count(FakeVaruService::kGames), 4u);
}

TEST_F(VaruListCommandsTest, AnswersWriteTheirKeysInOrderAndLeaveOutWhatIsEmpty) {
  start(true);
  // The second item is pinned and has to come out first. The plain one shows what is dropped (an
  // empty body, pinned when false) and what is filled in: without a tag its category becomes varu,
  // while the pinned item's tag becomes its category.
  service.news = ordered_json::array({
      {{"id", "plain"},
       {"title", "T"},
       {"summary", "S"},
       {"body", ""},
       {"pinned", false},
       {"publishedAt", "2025-01-01"}},
      {{"id", "pin"},
       {"title", "P"},
       {"pinned", true},
       {"publishedAt", "2025-02-01"},
       {"updatedAt", "2025-02-02"},
       {"tag", "launcher"}},
  });
  // A false comingSoon, the empty features and addressVerified must not appear in the answer,
  // while the absent tagline, accent and tags are written with defaults.
  service.games = ordered_json::array({{{"id", "g"},
                                        {"name", "G"},
                                        {"address", "g.example.com"},
                                        {"gameVersion", "1.21.1"},
                                        {"comingSoon", false},
                                        {"features", ordered_json::array()},
                                        {"addressVerified", true}}});
  // Order -5 sorts ahead of 0, and an order of 0 is still written rather than treated as empty.
  // The kind varun is answered as varuns, and a missing kind as other.
  service.store_items = ordered_json::array({
      {{"id", "zero"}, {"title", "A"}, {"url", "https://s.example/0"}, {"order", 0}},
      {{"id", "neg"}, {"title", "B"}, {"url", "https://s.example/n"}, {"order", -5}, {"kind", "varun"}},
  });
  EXPECT_EQ(
      call("varu_news").text,
      R"([{"id":"pin","category":"launcher","kind":"news","title":"P","summary":"","pinned":true,"publishedAt":"2025-02-01","updatedAt":"2025-02-02"},)"
      R"({"id":"plain","category":"varu","kind":"news","title":"T","summary":"S","publishedAt":"2025-01-01"}])");
  EXPECT_EQ(
      call("varu_games").text,
      R"([{"id":"g","name":"G","tagline":"","address":"g.example.com","accent":"#404fff","tags":[],"gameVersion":"1.21.1"}])");
  EXPECT_EQ(
      call("varu_store").text,
      R"([{"id":"neg","title":"B","subtitle":"","priceLabel":"","kind":"varuns","url":"https://s.example/n","order":-5},)"
      R"({"id":"zero","title":"A","subtitle":"","priceLabel":"","kind":"other","url":"https://s.example/0","order":0}])");
}

TEST_F(VaruListCommandsTest, JoinedAnswersTheValidMembersInOrder) {
  start(false);
  EXPECT_EQ(call("varu_joined").text, "{}");
  // Two of the four members survive: Upper is dropped for its capital letter and word for a value
  // that isn't a time. The rest come out sorted by id, so alpha precedes zeta although it stands
  // last in the file.
  write_file(
      dir.path() / "varu-joined.json",
      R"({"zeta":"2025-01-01T00:00:00Z","Upper":"2025-01-01T00:00:00Z","word":"yesterday","alpha":"2024-05-05T10:00:00Z"})");
  EXPECT_EQ(call("varu_joined").text, R"({"alpha":"2024-05-05T10:00:00Z","zeta":"2025-01-01T00:00:00Z"})");
  // Text that isn't JSON, an array, a number in place of a time and trailing text after the object
  // all give an empty answer instead of an error.
  for (const char* damaged : {"not json", R"(["a"])", R"({"a":1})", R"({"a":"1"} x)"}) {
    write_file(dir.path() / "varu-joined.json", damaged);
    EXPECT_EQ(call("varu_joined").text, "{}") << damaged;
  }
}

// The play and prepare commands against the fake metadata, Fabric and
// Modrinth services, with a catalogue cached while the service is off: two
// games of 1.21, one of 1.20.4 and one coming soon.
class VaruPlayCommandsTest : public testing::FabricCommandFixture {
 protected:
  void SetUp() override {
    // The base set-up creates the servers and state used below, so a fatal failure there must stop
    // this one too.
    ASSERT_NO_FATAL_FAILURE(FabricCommandFixture::SetUp());
    loaders.fabric_loaders("1.21", {{"0.16.9", true}});
    telemetry = manage_usage_data();
    // Neither a client nor a service address is given, so the games can come only from the cache
    // file written below.
    api = varu::online::varu_api_new(std::nullopt, dir.path(), std::nullopt, core::ApiEnv::Production);
    app.state().manage(std::make_shared<Online>(dir.path() / "join-codes.json", api));
    // The soon entry has no comingSoon field; its empty address is what sets it apart from the
    // playable games.
    write_file(varu::online::list_cache_path(*api, "games"),
               ordered_json{{"games",
                             {game_json("alpha", "1.21", "alpha.example.com"),
                              game_json("beta", "1.21", "beta.example.com"),
                              game_json("old", "1.20.4", "old.example.com"),
                              {{"id", "soon"}, {"name", "Soon"}, {"address", ""}, {"gameVersion", "1.21"}}}}}
                   .dump());
  }
  std::size_t joined_events() {
    std::size_t n = 0;
    const auto queue = telemetry->snapshot().queue;
    for (const auto& r : queue) n += r.name == "varu_game_joined";
    return n;
  }

  std::shared_ptr<core::telemetry::Telemetry> telemetry;
  std::shared_ptr<varu::online::ServiceClient> api;
};

TEST_F(VaruPlayCommandsTest, BadGamesFailFirstWithTheirCodes) {
  // Ids match exactly, so Alpha is unknown although alpha exists. The soon game is found but
  // closed, which gives a different code, and alpha passes the catalogue checks and fails only for
  // want of an account.
  const struct {
    const char* command;
    const char* game;
    const char* code;
  } cases[] = {
      {"varu_play", "Alpha", "varu_game_unknown"},   {"varu_prepare", "", "varu_game_unknown"},
      {"varu_play", "missing", "varu_game_unknown"}, {"varu_prepare", "soon", "varu_game_unavailable"},
      {"varu_play", "alpha", "auth_no_account"},  // no account: fails before any instance is made
  };
  for (const auto& c : cases) {
    auto r = call(c.command, {{"gameId", c.game}});
    EXPECT_FALSE(r.ok) << c.command << " " << c.game;
    EXPECT_EQ(r.code(), c.code) << c.command << " " << c.game << ": " << r.text;
  }
  EXPECT_EQ(call("varu_prepare", {{"gameId", "soon"}}).value["message"], "Soon isn't open yet.");
  // None of the failures above may leave an instance behind.
  EXPECT_EQ(instance_count(), 0u);
  EXPECT_FALSE(call("varu_play", json::object()).ok) << "gameId is required";
  EXPECT_FALSE(call("varu_play", {{"gameId", "alpha"}, {"ignoreHealth", "no"}}).ok);
}

TEST_F(VaruPlayCommandsTest, PrepareSharesOneInstancePerVersionAndStartsWhatItNeeds) {
  // A hold keeps the set-up's first request waiting, so the instance stays busy meanwhile.
  mojang->hold("/mc/game/version_manifest_v2.json");
  auto a = call("varu_prepare", {{"gameId", "alpha"}});
  ASSERT_TRUE(a.ok) << a.text;
  const std::string id = a.value["id"];
  EXPECT_EQ(a.value["gameVersion"], "1.21");
  // A new instance's set-up is its pack task: nothing else was started.
  auto task = game_->instance_task(id);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->kind, "pack_install");

  // The other game of that version shares it; while its task runs, only the summary comes back.
  auto b = call("varu_prepare", {{"gameId", "beta"}});
  ASSERT_TRUE(b.ok) << b.text;
  EXPECT_EQ(b.value["id"], id);
  // The same task as before: the second prepare found the instance busy and didn't start another
  // set-up.
  EXPECT_EQ(game_->instance_task(id)->task, task->task);
  EXPECT_EQ(instance_count(), 1u);
  // Released only after the checks, since the task could otherwise end while they look at it.
  mojang->release("/mc/game/version_manifest_v2.json");
  (void)game_->subscribe_running(id);
}

TEST_F(VaruPlayCommandsTest, PrepareOfAnIdleInstanceWithItsPackAppliedInstallsIt) {
  auto config = game::new_instance_config("Optimized", "1.21", {game::Loader::Fabric, "0.16.9"});
  // Marks the instance as already carrying the optimized pack. Prepare therefore picks opt instead
  // of making a new instance, and the task it starts is a plain install rather than a
  // pack_install.
  config.source = game::SourceVaruOptimized{3};
  add_instance("opt", config);
  mojang->hold("/mc/game/version_manifest_v2.json");
  auto r = call("varu_prepare", {{"gameId", "alpha"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["id"], "opt");
  auto task = game_->instance_task("opt");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->kind, "install");
  mojang->release("/mc/game/version_manifest_v2.json");
  (void)game_->subscribe_running("opt");

  // A running game: the summary, nothing started.
  game_->add_running_game(std::make_shared<game::RunningGame>("opt", game::InstanceState::Running));
  auto running = call("varu_prepare", {{"gameId", "beta"}});
  ASSERT_TRUE(running.ok) << running.text;
  // Holds only if the earlier install is over and this prepare started nothing of its own.
  EXPECT_FALSE(game_->instance_task("opt"));
}

}  // namespace
}  // namespace varu::app
