#include "dev/mcp_tools/tool_watchers.h"

#include <gtest/gtest.h>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "dev/mcp_tools/target_tools.h"
#include "dev/mcp_tools/targets_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;

std::size_t watchers(TargetsState& state) { return state.watchers().with([](auto& t) { return t.size(); }); }

bool add_tool(const testing::McpPeer& peer, const std::string& name, int count = 1) {
  auto r = core::shared_http_client().fetch(core::HttpRequest{
      .method = "POST", .url = peer.url("/add-tool?name=" + name + "&count=" + std::to_string(count))});
  return r && r->body == "1";
}

TEST(ToolWatchers, ANoticeListsOnlyItsTargetAgain) {
  TargetsBench b;
  b.state->open_streams() = 1;
  testing::McpPeer& a = b.server("a");
  testing::McpPeer& c = b.server("c", {"static"});  // announces no changes: no watcher
  const auto first = b.list();
  EXPECT_EQ(watchers(*b.state), 1u);
  ASSERT_TRUE(testing::eventually([&] { return TargetsBench::count(a, "stream") == 1; }));
  auto watch = b.state->watch_signature();

  // Two notices: the target is marked twice, two discoveries run one after the other.
  ASSERT_TRUE(add_tool(a, "zz", 2));
  ASSERT_TRUE(watch.changed(core::async::Until::timeout(testing::timeouts::event())));
  ASSERT_TRUE(testing::eventually([&] {
    auto s = b.state->snapshot_cache().get();
    return s && s->snapshot->tools.tools.contains("zz");
  }));
  EXPECT_EQ(TargetsBench::count(a, "list"), 2u);
  EXPECT_EQ(TargetsBench::count(c, "list"), 1u);
  EXPECT_EQ(b.state->snapshot_cache().get()->snapshot->tools.tools.at("zz").targets, std::vector<std::string>{"a"});
  // The watcher goes on with the same stream.
  EXPECT_EQ(TargetsBench::count(a, "get"), 1u);
  EXPECT_EQ(watchers(*b.state), 1u);
  b.state->open_streams() = 0;
}

TEST(ToolWatchers, TheLastStreamClosingEndsAWatcherMidStream) {
  TargetsBench b;
  b.state->open_streams() = 1;
  testing::McpPeer& a = b.server("a");
  const auto s = b.list();
  ASSERT_TRUE(testing::eventually([&] { return TargetsBench::count(a, "stream") == 1; }));
  b.state->open_streams() = 0;
  sync_tool_watchers(*b.manager, *b.state, s->targets);
  EXPECT_EQ(watchers(*b.state), 0u);
  EXPECT_TRUE(testing::eventually([&] { return TargetsBench::count(a, "stream closed") == 1; }));
  // No stream open: a discovery starts none.
  mark_tools_stale(*b.state);
  b.list();
  EXPECT_EQ(watchers(*b.state), 0u);
}

TEST(ToolWatchers, ARestartedEndpointGetsANewWatcher) {
  TargetsBench b;
  b.state->open_streams() = 1;
  b.server("a");
  auto s = b.list();
  core::async::CancelToken old = b.state->watchers().with([](auto& t) { return t.at("a").token; });
  std::vector<Target> moved = s->targets;
  moved[0].key += "-again";
  sync_tool_watchers(*b.manager, *b.state, moved);
  EXPECT_TRUE(old.is_cancelled());
  EXPECT_EQ(b.state->watchers().with([](auto& t) { return t.at("a").key; }), moved[0].key);
  // An unusable target keeps none.
  moved[0].error = "x";
  sync_tool_watchers(*b.manager, *b.state, moved);
  EXPECT_EQ(watchers(*b.state), 0u);
  b.state->open_streams() = 0;
}

// Starts the watcher of server a, on the test clock, and gives the clock.
struct Retries {
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime runtime{core::async::Runtime::Options{.workers = 4, .clock = clock}};
  core::async::Runtime::Enter enter{runtime};
  TargetsBench b;
  testing::McpPeer* a = nullptr;

  explicit Retries(std::vector<std::string> options, TargetsLimits limits = short_limits()) : b(limits) {
    b.state->open_streams() = 1;
    a = &b.server("a", std::move(options));
    b.list();
  }
  ~Retries() { b.state->open_streams() = 0; }
  // Waits until the watcher sleeps `delay` after `gets` GETs, then moves the clock past it.
  bool next(std::size_t gets, std::chrono::milliseconds delay) {
    if (!testing::eventually([&] { return TargetsBench::count(*a, "get") == gets; })) return false;
    if (!clock->await_deadline(clock->read() + delay, testing::timeouts::event())) return false;
    clock->advance(delay);
    return true;
  }
};

TEST(ToolWatchers, AFailingStreamIsTriedAgainAfterDoublingDelays) {
  Retries r({"get=405"});
  for (auto [gets, delay] : std::vector<std::pair<std::size_t, std::chrono::milliseconds>>{
           {1, 4s}, {2, 8s}, {3, 16s}, {4, 30s}, {5, 30s}}) {
    SCOPED_TRACE(gets);
    ASSERT_TRUE(r.next(gets, delay));
  }
  EXPECT_TRUE(testing::eventually([&] { return TargetsBench::count(*r.a, "get") == 6; }));
}

TEST(ToolWatchers, ShortenedDelays) {
  Retries r({"get=405"}, TargetsLimits{.listing = 1500ms, .control_call = 500ms, .refresh = 3s,
                                       .retry_first = 100ms, .retry_most = 300ms});
  for (auto [gets, delay] : std::vector<std::pair<std::size_t, std::chrono::milliseconds>>{
           {1, 200ms}, {2, 300ms}, {3, 300ms}}) {
    SCOPED_TRACE(gets);
    ASSERT_TRUE(r.next(gets, delay));
  }
}

TEST(ToolWatchers, AForgottenSessionIsOpenedAnew) {
  Retries r({"get=404"});
  auto opened = [&] {
    std::size_t n = 0;
    for (const auto& line : r.a->log()) n += line.starts_with("opened ");
    return n;
  };
  ASSERT_TRUE(r.next(1, 4s));
  EXPECT_TRUE(testing::eventually([&] { return TargetsBench::count(*r.a, "get") == 2; }));
  EXPECT_EQ(opened(), 2u);
}

TEST(ToolWatchers, ARefusedTokenIsLoggedAtDebugLevel) {
  testing::TempDir logs;
  testing::LogCapture log(logs, "varu_dev::mcp_tools=debug");
  Retries r({"get=401"});
  ASSERT_TRUE(r.next(1, 4s));
  EXPECT_TRUE(testing::eventually([&] { return log.count("following its tool changes failed") >= 1; }));
  EXPECT_GE(log.count("steward_unauthorized: The server's Steward MCP refused the token."), 1u);
  // The token ("tok") goes nowhere near the log.
  EXPECT_EQ(log.count("Bearer"), 0u);
  EXPECT_EQ(log.count("tok "), 0u);
  EXPECT_EQ(log.count("tok\""), 0u);
}

}  // namespace
}  // namespace varu::dev
