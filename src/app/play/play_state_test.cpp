/*
 * Checks the exit decisions and the play map of `PlayState` directly, without an app or a window.
 * The exit tests feed instance ids through `after_game_exit` in a fixed order, because each call
 * changes the state the next one sees. The map tests cover replacing, removing and retargeting
 * entries.
 */
#include "app/play/play_state.h"

#include <gtest/gtest.h>

namespace varu::app {
namespace {

TEST(AfterGameExit, WindowClosedQuitsAfterTheLastGame) {
  PlayState play;
  play.set_play("a", PlayInfo{{}, PlayTarget{PlayTarget::Kind::Server, "mc.example.org"}});
  play.window_closed.store(true);
  // Another instance's game still runs: the launcher stays.
  EXPECT_EQ(after_game_exit(play, "a", true), AfterGameExit::Nothing);
  EXPECT_FALSE(play.play("a"));
  // "b" has no play entry, and removing it does nothing; the flag and the false argument alone
  // give Quit.
  EXPECT_EQ(after_game_exit(play, "b", false), AfterGameExit::Quit);
}

TEST(AfterGameExit, TheWindowComesBackWithTheLastInstanceThatHidIt) {
  struct Step {
    const char* exits;
    AfterGameExit then;
  };
  PlayState play;
  play.add_hidden_for("a");
  play.add_hidden_for("b");
  // The set starts as {a, b}: "c" isn't in it, "a" leaves {b}, the second "a" finds nothing, "b"
  // empties it and shows the window, and the second "b" finds nothing again.
  for (const auto& step : {Step{"c", AfterGameExit::Nothing}, Step{"a", AfterGameExit::Nothing},
                           Step{"a", AfterGameExit::Nothing}, Step{"b", AfterGameExit::ShowWindow},
                           Step{"b", AfterGameExit::Nothing}})
    EXPECT_EQ(after_game_exit(play, step.exits, false), step.then) << step.exits;
}

TEST(PlayStateTest, PlaysAreReplacedAndRemoved) {
  PlayState play;
  play.set_play("a", PlayInfo{std::pair<std::string, std::string>{"Steve", "uuid"}, {}});
  // The second entry replaces the first as a whole, so the player set before is gone.
  play.set_play("a", PlayInfo{{}, PlayTarget{PlayTarget::Kind::Singleplayer, ""}});
  ASSERT_TRUE(play.play("a"));
  EXPECT_FALSE(play.play("a")->player);
  EXPECT_EQ(play.play("a")->target.kind, PlayTarget::Kind::Singleplayer);
  play.remove_play("a");
  play.remove_play("missing");
  EXPECT_FALSE(play.play("a"));
}

TEST(PlayStateTest, ReplaceTargetSaysWhetherItChanged) {
  using K = PlayTarget::Kind;
  PlayState play;
  play.set_play("a", PlayInfo{std::pair<std::string, std::string>{"Steve", "uuid"}, {}});
  struct Step {
    PlayTarget target;
    bool changed;
  };
  // Each step is compared with the one before it. Hosts are compared exactly, so "MC.example.org"
  // after "mc.example.org" counts as a change.
  for (const auto& step : {Step{{K::None, ""}, false}, Step{{K::Server, "mc.example.org"}, true},
                           Step{{K::Server, "mc.example.org"}, false}, Step{{K::Server, "MC.example.org"}, true},
                           Step{{K::Singleplayer, ""}, true}})
    EXPECT_EQ(play.replace_target("a", step.target), step.changed) << step.target.host;
  EXPECT_TRUE(play.play("a")->player);  // the player stays
  // The entry made for "new" starts at `Kind::None`, so Singleplayer differs and the result is
  // true.
  EXPECT_TRUE(play.replace_target("new", {K::Singleplayer, ""}));
  EXPECT_FALSE(play.play("new")->player);
}

}  // namespace
}  // namespace varu::app
