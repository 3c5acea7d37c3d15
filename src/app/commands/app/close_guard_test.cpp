#include "app/commands/app/close_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/commands/dispatch_test_support.h"
#include "app/commands/dispatcher.h"
#include "app/events/game_events.h"
#include "app/game_wiring.h"
#include "app/play/play_pipeline.h"
#include "app/play/play_state.h"
#include "desktop/main_thread.h"
#include "game/state/running_game.h"
#include "tests/support/desktop_session.h"
#include "tests/support/desktop_test_app.h"

namespace varu::app {
namespace {

TEST(CloseGuard, AsksOnlyWhileTheEditIsHeldAndGoesOnAsThePageAnswers) {
  CloseGuard guard;
  // Nothing held: a close goes on at once.
  EXPECT_FALSE(guard.ask(Leaving::Close));
  guard.hold(true);

  // Cancel keeps the window; the edit still holds the next close.
  ASSERT_TRUE(guard.ask(Leaving::Close));
  EXPECT_FALSE(guard.answer(PageAnswer::Asking));
  EXPECT_FALSE(guard.answer(PageAnswer::Stay));
  EXPECT_TRUE(guard.held());
  EXPECT_FALSE(guard.answer(PageAnswer::Close)) << "no question is open";

  // Save or Discard lets it go, and a quit asked meanwhile is what happens.
  const auto asked = guard.ask(Leaving::Close);
  ASSERT_TRUE(asked);
  EXPECT_FALSE(guard.answer(PageAnswer::Asking));
  const auto again = guard.ask(Leaving::Quit);
  ASSERT_TRUE(again);
  EXPECT_NE(*asked, *again);
  EXPECT_FALSE(guard.answer(PageAnswer::Asking));
  EXPECT_EQ(guard.answer(PageAnswer::Close), Leaving::Quit);
  EXPECT_FALSE(guard.held());
  EXPECT_FALSE(guard.ask(Leaving::Close));
}

TEST(CloseGuard, APageThatNeverAcknowledgesDoesNotKeepTheWindow) {
  CloseGuard guard;
  guard.hold(true);
  // Acknowledged: the user is choosing, so the wait's end does nothing.
  const auto first = guard.ask(Leaving::Close);
  ASSERT_TRUE(first);
  guard.answer(PageAnswer::Asking);
  EXPECT_FALSE(guard.wait_ended(*first));
  // Asked again (a second ×) and not acknowledged: an older wait's end is
  // not this question's, its own lets the close go on.
  const auto second = guard.ask(Leaving::Close);
  ASSERT_TRUE(second);
  EXPECT_FALSE(guard.wait_ended(*first));
  EXPECT_EQ(guard.wait_ended(*second), Leaving::Close);
  EXPECT_FALSE(guard.held());

  // A page that ended took its edit and its question with it.
  guard.hold(true);
  const auto third = guard.ask(Leaving::Quit);
  ASSERT_TRUE(third);
  guard.page_ended();
  EXPECT_FALSE(guard.wait_ended(*third));
  EXPECT_FALSE(guard.ask(Leaving::Quit));
}

struct Answer {
  bool ok = false;
  std::string json;
  desktop::Invocation call(std::string name, std::string args) {
    return desktop::Invocation(std::move(name), std::move(args), "main", [this](bool k, std::string j) {
      ok = k;
      json = std::move(j);
    });
  }
};

TEST(CloseGuardCommands, HoldAndAnswerReachTheGuard) {
  VARU_REQUIRE_DESKTOP();
  desktop::App app(desktop::AppConfig{}, nullptr);
  auto guard = std::make_shared<CloseGuard>();
  app.state().manage(guard);
  CommandTable table;
  add_close_guard_commands(table);
  const auto run = [&](std::string name, std::string args) {
    Answer a;
    auto call = a.call(std::move(name), std::move(args));
    EXPECT_TRUE(invoke_gate(app, table, call));
    return a;
  };
  EXPECT_TRUE(run("window_close_hold", R"({"held":true})").ok);
  EXPECT_TRUE(guard->held());
  ASSERT_TRUE(guard->ask(Leaving::Close));
  auto bad = run("window_close_answer", R"({"answer":"later"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("later"), std::string::npos) << bad.json;
  EXPECT_TRUE(run("window_close_answer", R"({"answer":"stay"})").ok);
  EXPECT_TRUE(guard->held());
  EXPECT_FALSE(run("window_close_hold", R"({"held":"yes"})").ok);
  EXPECT_TRUE(run("window_close_hold", R"({"held":false})").ok);
  EXPECT_FALSE(guard->held());
  // Nothing held: a close or quit isn't put to the page.
  EXPECT_FALSE(ask_page_before(app, Leaving::Quit));
}

// The two roads by which the launcher quits on its own, with the
// application's loop running: the last game ends after the window was
// closed while it ran, and a game comes up with "keep the launcher open:
// close". The page holds an edit or not and answers the question as the
// Files editor does (acknowledged at once, then the user's choice) through
// the real commands; each road starts on a thread of its own, as the
// game's supervisor and the launch's follow-up do.
struct QuitCase {
  const char* name;
  bool held;
  const char* answer;  // the user's choice when asked
  bool quits;
};
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitOnItsOwn : public testing::CommandFixture, public ::testing::WithParamInterface<QuitCase> {
 protected:
  // The test's own end once the road is over and the page has answered: the
  // launcher stayed.
  static constexpr int kStayed = 7;

  void SetUp() override {
    CommandFixture::SetUp();
    add_close_guard_commands(table);
    app.state().manage(std::make_shared<CloseGuard>());
    app.state().manage(play);
  }

  // What the page did (the `close_asked` payloads) and the loop's exit code.
  struct Outcome {
    std::vector<std::string> asked;
    int code = -1;
  };
  Outcome take(const std::function<void()>& road) {
    const QuitCase& c = GetParam();
    Outcome out;
    bool answered = !c.held, left = false;
    const auto end_if_stayed = [&] {
      if (answered && left) app.exit(kStayed);
    };
    app.listen("close_asked", [&](const std::string& payload) {
      out.asked.push_back(payload);
      page("window_close_answer", R"({"answer":"asking"})");
      answered = true;
      page("window_close_answer", fmt::format(R"({{"answer":"{}"}})", c.answer));
      end_if_stayed();
    });
    std::thread leaving;
    app.on_setup([&](desktop::App&) {
      page("window_close_hold", fmt::format(R"({{"held":{}}})", c.held));
      leaving = std::thread([&] {
        road();
        // Behind whatever the road handed the main loop.
        desktop::run_on_main([&] {
          left = true;
          end_if_stayed();
        });
      });
    });
    out.code = varu::testing::run_bounded(app);
    leaving.join();
    return out;
  }

  void expect_outcome(const Outcome& out) {
    const QuitCase& c = GetParam();
    EXPECT_EQ(out.asked, c.held ? std::vector<std::string>{R"({"quit":true})"} : std::vector<std::string>{});
    EXPECT_EQ(out.code, c.quits ? 0 : kStayed);
  }

  void page(const std::string& name, const std::string& args) {
    desktop::Invocation call(name, args, "main",
                             [name](bool ok, std::string json) { EXPECT_TRUE(ok) << name << ": " << json; });
    EXPECT_TRUE(invoke_gate(app, table, call));
  }

  CommandTable table;
  std::shared_ptr<PlayState> play = std::make_shared<PlayState>();
};

TEST_P(QuitOnItsOwn, AfterTheLastGameOnceTheWindowWasClosed) {
  VARU_REQUIRE_DESKTOP();
  // The game hid the window when it came up, then × while it ran, with no
  // tray to come back from.
  play->add_hidden_for("inst");
  play->window_closed.store(true);
  auto sink = app_game_event_sink(app);
  int exits_seen = 0;
  app.listen("game_exit", [&](const std::string&) { ++exits_seen; });
  const auto out = take([&] { sink->emit(game::GameExitEvent{game::GameExit{.instance_id = "inst", .code = 0}}); });
  expect_outcome(out);
  if (!GetParam().held) {
    EXPECT_EQ(exits_seen, 0) << "the launcher quit before the front end heard of the exit";
  }
  if (!GetParam().quits) {
    // Brought back: the window is shown, the launcher no longer quits after
    // the next game, nothing hides the window for this one, and the front
    // end saw it end.
    EXPECT_FALSE(play->window_closed.load());
    EXPECT_FALSE(play->remove_hidden_for("inst"));
    EXPECT_EQ(exits_seen, 1);
  }
}

TEST_P(QuitOnItsOwn, OnceTheGameIsUpWithCloseOnLaunch) {
  VARU_REQUIRE_DESKTOP();
  auto pipeline = play_pipeline(app, game_, game_services(core_, core::Endpoints::builtin()));
  game::RunningGame running("inst");
  running.mark_up();
  const auto out = take([&] {
    pipeline->watch_game({.instance_id = "inst", .up = running.subscribe_up(), .exit = running.subscribe_exit()},
                         core::KeepLauncherOpen::Close);
  });
  pipeline->stop_follow_ups();
  expect_outcome(out);
}

INSTANTIATE_TEST_SUITE_P(Roads, QuitOnItsOwn,
                         ::testing::Values(QuitCase{"NoEdit", false, "", true}, QuitCase{"Cancel", true, "stay", false},
                                           QuitCase{"SaveOrDiscard", true, "close", true}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varu::app
