// A share's event loop: how each reported relay state moves the status, the
// state file and the registry; what ends the loop; and the guest counts.
#include "dev/share/share_loop.h"

#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "dev/share/share_state_file.h"
#include "dev/share/share_status.h"
#include "dev/share/share_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::ShareBench;
using relay::RelayState;

// With port 25565, Minecraft's default, the share's address is the bare host name; a test below
// moves to 25570 to see the port appended.
const relay::RelayShareInfo kInfo{.code = "c1",
                                  .host = "play.example",
                                  .domain = "share.example",
                                  .minecraft_port = 25565,
                                  .udp = {{"voice", 31000}},
                                  .http_base = "https://c1.share.example"};

// A registered live share of "ws" with a state file, without a relay client.
struct LiveShare {
  // The entry goes straight into the registry and its relay slot stays empty, so ending this share
  // has no client to stop. The start time is given twice because the state file takes the entry's
  // and the event takes the status's.
  explicit LiveShare(ShareBench& b) : bench(b) {
    spec.relay = "relay.example:4433";
    spec.udp = {{"voice", 24454}};
    spec.links = {{"Lobby", "map"}};
    spec.state_file = "share.json";
    file = b.dir / "share.json";
    ShareStatus first = new_share_status("ws", spec, ShareState::Connecting);
    first.started_at = "2026-01-01T00:00:00Z";
    entry = std::make_shared<ShareEntry>("ws", spec, "2026-01-01T00:00:00Z", file, first);
    b.shares->registry.with([&](auto& map) { map["ws"] = entry; });
  }
  bool apply(const RelayState& s) { return apply_relay_state(*bench.shares, *bench.manager, *entry, s); }
  // Handles are compared, so a different entry under the same name wouldn't pass.
  bool registered() const { return bench.shares->find("ws") == entry; }

  ShareBench& bench;
  ShareSpec spec;
  fs::path file;
  ShareEntryHandle entry;
};

TEST(ShareLoopStates, ReadyReconnectingAndReadyAgain) {
  ShareBench b;
  LiveShare live(b);
  EXPECT_FALSE(live.apply(RelayState{}));  // connecting over connecting: no change
  EXPECT_TRUE(b.events().empty());

  EXPECT_FALSE(live.apply(RelayState::ready(kInfo)));
  const std::string first_text = varu::testing::TempDir::read(live.file);
  EXPECT_EQ(first_text, share_state_file_text(build_share_state_file(live.spec, kInfo, "2026-01-01T00:00:00Z")));
  EXPECT_NE(first_text.find("\"public\": 31000"), std::string::npos);
  // The same answer again: no event, and the file isn't written again.
  b.dir.write("share.json", "untouched");
  EXPECT_FALSE(live.apply(RelayState::ready(kInfo)));
  ASSERT_EQ(b.events().size(), 1u);
  // Comparing the whole text also pins the order of the fields and shows that a ready share has no
  // error field.
  EXPECT_EQ(write_share_status(b.events()[0]).dump(),
            R"({"workspace":"ws","state":"ready","relay":"relay.example:4433","code":"c1","address":"play.example",)"
            R"("links":[{"label":"Lobby","prefix":"map","address":"map-c1.share.example"}],"players":0,"guests":0,)"
            R"("startedAt":"2026-01-01T00:00:00Z","stateFile":"share.json"})");

  // Reconnecting keeps the code and addresses of the last answer, and the file.
  EXPECT_FALSE(live.apply(RelayState::reconnecting("relay lost", kInfo)));
  auto s = live.entry->status.get();
  EXPECT_EQ(s.state, ShareState::Reconnecting);
  EXPECT_EQ(s.error, "relay lost");
  EXPECT_EQ(s.code, "c1");
  EXPECT_EQ(s.address, "play.example");
  EXPECT_EQ(s.links[0].address, "map-c1.share.example");
  // The marker text written by hand is still there, so neither the repeated answer nor the
  // reconnecting report wrote the file.
  EXPECT_EQ(varu::testing::TempDir::read(live.file), "untouched");

  // Ready again with a new code: the error goes, the file follows.
  relay::RelayShareInfo next = kInfo;
  // Both values change, so the new code must reach the file and the new port the address.
  next.code = "c2";
  next.minecraft_port = 25570;
  EXPECT_FALSE(live.apply(RelayState::ready(next)));
  s = live.entry->status.get();
  EXPECT_EQ(s.state, ShareState::Ready);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.address, "play.example:25570");
  EXPECT_EQ(varu::testing::TempDir::read(live.file),
            share_state_file_text(build_share_state_file(live.spec, next, "2026-01-01T00:00:00Z")));
  // Five reports led to three events: connecting over connecting and the repeated ready answer
  // published nothing.
  EXPECT_EQ(b.states(), (std::vector<std::string>{"ready", "reconnecting", "ready"}));
  EXPECT_TRUE(live.registered());
}

// Both ends zero the counts and remove the file. They differ in the error, in the warning and in
// whether the share stays in the registry.
TEST(ShareLoopStates, FailedStaysListedAndOffLeaves) {
  struct Case {
    RelayState report;
    const char* state;
    std::optional<std::string> error;
    bool registered;
  };
  const Case cases[] = {
      {RelayState::failed("bad_token: unknown"), "failed", "bad_token: unknown", true},
      {RelayState::off(), "off", "relay lost", false},  // off keeps the error it had
  };
  for (const auto& c : cases) {
    ShareBench b;
    varu::testing::LogCapture log(b.dir, "varu_dev=debug");
    LiveShare live(b);
    EXPECT_FALSE(live.apply(RelayState::ready(kInfo)));
    EXPECT_FALSE(live.apply(RelayState::reconnecting("relay lost", kInfo)));
    // Without a relay client nothing would be counted, so the counts are set by hand; otherwise
    // the checks for zero below would prove nothing.
    live.entry->status.modify([](ShareStatus& st) { st.players = 2, st.guests = 3; });
    ASSERT_TRUE(fs::exists(live.file));

    EXPECT_TRUE(live.apply(c.report)) << c.state;
    const auto s = live.entry->status.get();
    EXPECT_EQ(share_state_name(s.state), c.state);
    EXPECT_EQ(s.error, c.error) << c.state;
    EXPECT_EQ(s.players, 0u);
    EXPECT_EQ(s.guests, 0u);
    EXPECT_FALSE(fs::exists(live.file)) << c.state;
    EXPECT_EQ(live.registered(), c.registered) << c.state;
    EXPECT_EQ(b.events().back().state, s.state);
    // Only the failed case stays registered, so that flag also tells which case must log the
    // warning. The count is taken before the second report, since each failed report logs it
    // again.
    EXPECT_EQ(log.count("share failed: bad_token: unknown workspace=ws"), c.registered ? 1u : 0u) << log.text();
    // A second report of the end changes nothing more.
    const auto before = b.events().size();
    EXPECT_TRUE(live.apply(c.report));
    EXPECT_EQ(b.events().size(), before);
    // Removing a file that is already gone must not log anything about it.
    EXPECT_EQ(log.count("share state file"), 0u);
  }
}

// The loop on a state channel of the test's own.
struct LoopRun {
  // Runs the real loop as a task of its own, fed by a sender the test keeps. The channel starts
  // with the default connecting state, which equals the entry's status, so the loop's first step
  // publishes nothing.
  explicit LoopRun(ShareBench& b) : live(b) {
    auto [sender, receiver] = core::async::watch_channel(RelayState{});
    tx.emplace(std::move(sender));
    task = core::async::spawn_blocking([shares = b.shares, manager = b.manager, entry = live.entry,
                                        rx = std::move(receiver)]() mutable {
      run_share_loop(shares, manager, entry, std::move(rx));
    });
  }
  // The join has a time limit, so a loop that doesn't end fails the test instead of hanging it.
  bool ended() { return task.join(core::async::Until::timeout(varu::testing::timeouts::process())).has_value(); }

  LiveShare live;
  // Held in an optional so that a test can destroy the sender early and thereby close the channel.
  std::optional<relay::StateSender> tx;
  core::async::JoinHandle<void> task;
};

TEST(ShareLoop, TheStopSignalEndsItWithoutATrace) {
  ShareBench b;
  LoopRun run(b);
  run.tx->send(RelayState::ready(kInfo));
  // Ready must be seen first: if the stop were already set, the loop could pick it before the
  // state.
  ASSERT_TRUE(b.await_state(ShareState::Ready));
  run.live.entry->stop.cancel();
  ASSERT_TRUE(run.ended());
  // Sent after the loop has been joined, so no one is left to apply it. The checks below would
  // show a failed state or a removed file if it were.
  run.tx->send(RelayState::failed("too late"));
  EXPECT_EQ(b.states(), (std::vector<std::string>{"ready"}));
  EXPECT_EQ(run.live.entry->status.get().state, ShareState::Ready);
  EXPECT_TRUE(fs::exists(run.live.file));
}

TEST(ShareLoop, APublisherGoneFailsTheShare) {
  ShareBench b;
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  LoopRun run(b);
  run.tx->send(RelayState::ready(kInfo));
  ASSERT_TRUE(b.await_state(ShareState::Ready));
  // Dropping the only sender closes the channel, which the loop takes as a failed report with a
  // text of its own.
  run.tx.reset();
  ASSERT_TRUE(run.ended());
  const auto s = run.live.entry->status.get();
  EXPECT_EQ(s.state, ShareState::Failed);
  EXPECT_EQ(s.error, "the relay client stopped");
  EXPECT_EQ(b.states(), (std::vector<std::string>{"ready", "failed"}));
  EXPECT_FALSE(fs::exists(run.live.file));
  // A vanished client counts as failed, not off, so the share stays listed and its error can still
  // be read.
  EXPECT_TRUE(run.live.registered());
  EXPECT_EQ(log.count("share failed: the relay client stopped"), 1u);
}

}  // namespace
}  // namespace varu::dev
