#include "app/commands/app/close_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "app/commands/dispatcher.h"
#include "tests/support/desktop_session.h"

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

}  // namespace
}  // namespace varu::app
