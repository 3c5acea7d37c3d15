/*
 * Runs real refreshes against a presence handle and reads back the activity it holds. The first
 * test builds its `PresenceSources` by hand with a stub catalogue; the others register states on
 * the app and go through `presence_sources`, so the real catalogue and Modrinth look-ups run.
 * `refresh_presence` is called directly and not spawned, so its result is there when the call
 * returns.
 */
#include "app/play/presence_refresh.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "app/play/online_state.h"
#include "content/modrinth/client.h"
#include "core/http/factories.h"
#include "tests/support/fake_modrinth.h"

namespace varu::app {
namespace {

using online::PresenceActivity;
using online::PresenceArtwork;
using online::PresenceGame;
using online::PresenceIdle;
using online::PresenceLocation;
using online::PresencePlayer;
using online::PresenceServer;

class PresenceRefreshTest : public testing::CommandFixture {
 protected:
  // Registers a game as already started, without a real process. The returned pointer is what a
  // test later passes to `remove_running_game_if`.
  std::shared_ptr<game::RunningGame> run(const std::string& id, const std::string& started_at,
                                         game::InstanceState state = game::InstanceState::Running) {
    auto running = std::make_shared<game::RunningGame>(id, state);
    running->set_process(4000, started_at);
    game_->add_running_game(running);
    return running;
  }
  // The two project look-ups stay empty here, which the refresh has to cope with.
  PresenceSources sources() {
    PresenceSources s;
    s.game = game_;
    s.play = play;
    s.channel = channel;
    // Reads the fixture's fields at each call, so a test can flip a switch between two refreshes.
    s.show = [this] { return std::pair{show_server, show_skin}; };
    s.catalogue_server = [](std::string_view host) -> std::optional<PresenceServer> {
      if (host != "play.example.org") return std::nullopt;
      return PresenceServer{.title = "Example", .subtitle = "A server"};
    };
    return s;
  }
  // Gives nothing when the activity isn't a game, so a test can tell idle from playing.
  std::optional<PresenceGame> shown() {
    auto value = channel->value();
    if (const auto* g = std::get_if<PresenceGame>(&value.activity)) return *g;
    return std::nullopt;
  }

  std::shared_ptr<PlayState> play = std::make_shared<PlayState>();
  std::shared_ptr<online::PresenceHandle> channel = online::make_presence_handle({});
  bool show_server = true, show_skin = false;
};

TEST_F(PresenceRefreshTest, TheNewestRunningGameIsShown) {
  auto older = game::new_instance_config("Older", "1.20.1");
  auto newer = game::new_instance_config("Newer", "1.21.4", {.kind = game::Loader::Fabric, .version = "0.16.0"});
  add_instance("older", older);
  add_instance("newer", newer);
  add_instance("starting");
  const auto mods = game::instance_game_dir(paths, "newer") / "mods";
  // Only a.jar counts: the second name doesn't end in ".jar", and the third differs in case. That
  // gives the mod count of 1 below.
  for (const char* name : {"a.jar", "b.jar.disabled", "C.JAR"}) write_file(mods / name, "x");
  auto older_run = run("older", "2026-12-26T20:00:00Z");
  auto newer_run = run("newer", "2026-12-26T21:00:00.5Z");
  // This one has the latest start time but is still launching, so the refresh must skip it and
  // take "newer".
  run("starting", "2026-12-26T22:00:00Z", game::InstanceState::Launching);
  play->set_play("newer", {.player = std::pair{std::string("Steve"), std::string("uuid-1")},
                           .target = {.kind = PlayTarget::Kind::Server, .host = "play.example.org"}});

  refresh_presence(sources());
  auto g = shown();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->instance_name, "Newer");
  EXPECT_EQ(g->game_version, "1.21.4");
  EXPECT_EQ(g->loader, "fabric");
  EXPECT_EQ(g->mod_count, 1u);
  // 21:00:00.5Z on that day is 1798318800 seconds after the epoch plus half a second, so
  // 1798318800500 in milliseconds. The fraction must survive the parsing.
  EXPECT_EQ(g->started_at, 1798318800500u);
  EXPECT_EQ(g->location, (PresenceLocation{.kind = PresenceLocation::Kind::Server, .address = "play.example.org"}));
  ASSERT_TRUE(g->server);
  EXPECT_EQ(g->server->title, "Example");
  EXPECT_EQ(g->player, (PresencePlayer{"Steve", "uuid-1"}));
  // The instance has no source, so the artwork stays at its default kind.
  EXPECT_EQ(g->artwork.kind, PresenceArtwork::Kind::Minecraft);
  EXPECT_TRUE(g->show_server);
  EXPECT_FALSE(g->show_skin);

  // Showing the server off: no catalogue look-up; an equal refresh changes
  // nothing.
  show_server = false;
  refresh_presence(sources());
  EXPECT_FALSE(shown()->server);
  // Taken after the switch was flipped and published, so the next refresh has nothing new to say
  // and the version must stand still.
  const auto version = channel->version();
  refresh_presence(sources());
  EXPECT_EQ(channel->version(), version);

  // The last game gone: idle again.
  game_->remove_running_game_if("newer", newer_run);
  game_->remove_running_game_if("older", older_run);
  refresh_presence(sources());
  EXPECT_EQ(channel->value().activity, PresenceActivity(PresenceIdle{0}));
}

TEST_F(PresenceRefreshTest, AJoinedCatalogueServerShowsItsGame) {
  // The play state, the `Online` state and its channel must be in place before `presence_sources`
  // runs, as it takes its pointers at that moment.
  app.state().manage(play);
  auto online = std::make_shared<Online>(
      dir.path() / "join-codes.json",
      varu::online::varu_api_new(std::nullopt, dir.path(), std::nullopt, core::ApiEnv::Production));
  online->presence = channel;
  app.state().manage(online);
  // The service is off: the cached catalogue answers, at any age.
  write_file(dir.path() / "meta" / "varu-api" / "games.json",
             R"({"games":[{"id":"other","name":"Other","address":"other.example","gameVersion":"1.21.1"},)"
             R"({"id":"isles","name":"Isles","tagline":"Sail","address":"play.isles.example","gameVersion":"1.21.1",)"
             R"("iconUrl":"https://cdn.example/isles.png","websiteUrl":"https://isles.example/"}]})");
  add_instance("inst");
  run("inst", "2026-12-26T21:00:00Z");

  const struct {
    std::string host;
    std::optional<PresenceServer> want;
  } cases[] = {
      {"PLAY.isles.example.", PresenceServer{.title = "Isles",
                                             .subtitle = "Sail",
                                             .icon_url = "https://cdn.example/isles.png",
                                             .page_url = "https://isles.example/"}},
      {"unknown.example", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same game keeps running; only its play entry is replaced, so the host is the one thing
    // that changes between the cases.
    play->set_play("inst", {.target = {.kind = PlayTarget::Kind::Server, .host = c.host}});
    refresh_presence(presence_sources(app));
    auto g = shown();
    ASSERT_TRUE(g) << c.host;
    EXPECT_EQ(g->server, c.want) << c.host;
  }
}

TEST_F(PresenceRefreshTest, ModrinthPacksShowTheirIconAndPage) {
  varu::testing::FakeModrinth modrinth;
  // Only this project exists on the fake service. "gone99" isn't added, so its icon look-up fails
  // while its page, built from the id alone, is still given.
  modrinth.add_project("AABB12", "pack", R"({"id":"AABB12","slug":"pack","icon_url":"https://cdn.example/icon.png"})");
  auto client = content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2(), "https://site.example");
  ASSERT_TRUE(client);
  app.state().manage(*client);
  app.state().manage(play);
  // No game here has a play entry, so the target is `Kind::None` and the catalogue look-up isn't
  // reached.
  auto online = std::make_shared<Online>(dir.path() / "join-codes.json");
  online->presence = channel;
  app.state().manage(online);

  auto config = game::new_instance_config("Pack", "1.21.1");
  config.source = game::SourceModrinth{.project_id = "AABB12", .version_id = "v1"};
  add_instance("pack", config);
  config.source = game::SourceModrinth{.project_id = "gone99", .version_id = "v1"};
  add_instance("gone", config);
  config.source = game::SourceVaruOptimized{};
  add_instance("optimized", config);

  struct Case {
    std::string id;
    PresenceArtwork artwork;
  };
  const std::vector<Case> cases{
      {"pack",
       {PresenceArtwork::Kind::Pack, "https://cdn.example/icon.png", "https://site.example/project/AABB12"}},
      {"gone", {PresenceArtwork::Kind::Pack, std::nullopt, "https://site.example/project/gone99"}},
      {"optimized", {PresenceArtwork::Kind::Launcher, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto running = run(c.id, "2026-12-26T21:00:00Z");
    refresh_presence(presence_sources(app));
    auto g = shown();
    ASSERT_TRUE(g) << c.id;
    EXPECT_EQ(g->artwork, c.artwork) << c.id;
    // All cases use the same start time. A game left running would tie with the next one, and the
    // refresh keeps the first it sees.
    game_->remove_running_game_if(c.id, running);
  }
}

}  // namespace
}  // namespace varu::app
