/*
 * Tests how console text gets from a server's files into memory: the store with its numbers, marks
 * and subscribers, the follower that reads a growing file into a channel, and the replay of a
 * file's tail. Waits are measured on a clock that the test moves: it first checks that the code is
 * blocked on the expected deadline, and only then advances. Some follower tests set the stop
 * signal beforehand, so the follower just reads what is there and ends.
 */
#include "dev/process/console.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace async = core::async;
namespace timeouts = testing::timeouts;
using testing::TempDir;
using namespace std::chrono_literals;

// The waits with a limit run on a runtime whose clock the test moves.
struct ManualRuntime {
  // Has to stay above the runtime: members are initialised in the order of their declaration, and
  // the runtime's options take this clock.
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  async::Runtime rt{async::Runtime::Options{.workers = 1, .clock = clock}};
  // Waits (bounded in real time) until one wait is blocked on the clock
  // with the deadline `after` from now.
  bool waits_for(async::Clock::duration after) { return clock->await_deadline(clock->read() + after, timeouts::event()); }
};

// The stream is closed on return, which flushes it, so a follower can read the bytes right after
// the call.
void append_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << bytes;
}

// Drains the channel until every sender is done.
std::vector<ConsoleText> drain(LineChannel& channel) {
  std::vector<ConsoleText> out;
  ConsoleText line;
  while (true) {
    // The 30 s limit a single wait, not the whole drain: after an Empty the loop asks again. A
    // sender that is never done would keep it going for ever.
    auto s = channel.receive(line, 30s);
    if (s == LineChannel::Status::Ended) break;
    if (s == LineChannel::Status::Line) out.push_back(line);
  }
  return out;
}

TEST(ConsoleStoreLines, SequenceCapAndMarks) {
  ConsoleStore store;
  EXPECT_EQ(store.mark("start"), 0u);
  EXPECT_EQ(store.oldest_seq(), 0u);
  ConsoleLine first = store.append("[10:00:00 WARN]: hello", true, 1234);
  EXPECT_EQ(first.seq, 0u);
  EXPECT_EQ(first.t, 1234u);
  EXPECT_TRUE(first.err);
  EXPECT_EQ(first.level, LogLevel::Warn);
  store.set_mark("deploy");
  EXPECT_EQ(store.mark("deploy"), 1u);
  EXPECT_EQ(store.mark("nothing"), std::nullopt);
  for (int i = 0; i < 20004; ++i) store.append("line " + std::to_string(i), false, 0);
  // One line and 20004 more make 20005. The store keeps 20000, so numbers 0 to 4 are gone and 5 is
  // the oldest.
  EXPECT_EQ(store.next_seq(), 20005u);
  EXPECT_EQ(store.oldest_seq(), 5u);
  // Asking for lines older than the oldest one is no error; it gives all that is left.
  auto kept = store.lines_from(0);
  ASSERT_EQ(kept.size(), ConsoleStore::kKeep);
  for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i].seq, kept[i - 1].seq + 1);
  EXPECT_EQ(store.lines_from(20003).size(), 2u);
  EXPECT_TRUE(store.lines_from(20005).empty());
}

TEST(ConsoleStoreLines, SubscribersSeeNewLinesAndAreToldWhenTheyFellBehind) {
  ConsoleStore store;
  store.append("before", false, 0);
  auto sub = store.subscribe();
  // Four lines more than the queue takes. What was queued first is kept, so "l0" is still read,
  // and the loss shows as one FellBehind with the count. The line "before" came ahead of the
  // subscription and isn't delivered.
  for (std::size_t i = 0; i < ConsoleSubscription::kQueue + 4; ++i) store.append("l" + std::to_string(i), false, 0);
  std::size_t lines = 0;
  std::optional<FellBehind> behind;
  // A limit of 0 ms doesn't wait, so the loop ends as soon as nothing is queued.
  while (auto e = sub->next(0ms)) {
    if (auto* l = std::get_if<ConsoleLine>(&*e)) {
      if (lines == 0) {
        EXPECT_EQ(l->text, "l0");
      }
      ++lines;
    } else {
      behind = std::get<FellBehind>(*e);
    }
  }
  EXPECT_EQ(lines, ConsoleSubscription::kQueue);
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->dropped, 4u);

  // A waiting subscriber wakes for a line, and gives up at its limit on the
  // runtime's clock (not before).
  ManualRuntime m;
  auto waiting = m.rt.spawn_blocking([&] { return sub->next(10s); });
  // Without this check the line could be appended before the subscriber waits, and the test would
  // show a queued line instead of a wake-up.
  ASSERT_TRUE(m.waits_for(10s));
  store.append("later", false, 0);
  auto e = waiting.join(async::Until::timeout(timeouts::event()));
  ASSERT_TRUE(e && *e);
  EXPECT_EQ(std::get<ConsoleLine>(**e).text, "later");

  auto idle = m.rt.spawn_blocking([&] { return sub->next(10s); });
  ASSERT_TRUE(m.waits_for(10s));
  m.clock->advance(9s);
  ASSERT_TRUE(m.waits_for(1s)) << "the wait ended before its limit";
  m.clock->advance(1s);
  auto none = idle.join(async::Until::timeout(timeouts::event()));
  // Two layers: the join must succeed, while the value inside must be empty, which is how next()
  // reports that its limit passed.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  sub.reset();
  store.append("nobody listens", false, 0);  // a dropped subscriber is forgotten
}

TEST(ConsoleFollower, LinesEndingsPromptsAndTheEnd) {
  TempDir dir;
  const auto out = dir / "console.out";
  LineChannel channel(1);
  StopSignal stop;
  ManualRuntime m;
  auto follower = m.rt.spawn_blocking([&] { follow_console_file(out, 0, false, channel, stop); });
  // No file yet: it looks again in 100 ms.
  ASSERT_TRUE(m.waits_for(100ms));
  // Three lines in one write: a "\r\n" ending, an empty line, and a byte that isn't valid UTF-8,
  // expected below as the replacement character (EF BF BD).
  append_file(out, "first\r\n\nthird\xff\n");
  m.clock->advance(100ms);
  // At the end of the file it naps, 50 ms at first, twice as long each
  // time nothing came, at most 250 ms.
  for (auto nap : {50ms, 100ms, 200ms, 250ms, 250ms}) {
    ASSERT_TRUE(m.waits_for(nap)) << nap.count();
    m.clock->advance(nap);
  }
  ASSERT_TRUE(m.waits_for(250ms));
  // A line that arrives in two parts must come out as one. The "> " after it is a bare prompt
  // without a line end and must not appear.
  append_file(out, "par");
  append_file(out, "tial\n> ");
  stop.set();  // wakes the nap at once: the rest is read, then it ends
  ASSERT_TRUE(follower.join(async::Until::timeout(timeouts::event())));
  auto lines = drain(channel);
  std::vector<std::string> texts;
  for (auto& l : lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "", "third\xEF\xBF\xBD", "partial"}));

  TempDir other;
  other.write("console.err", "> say hi");
  LineChannel c2(1);
  StopSignal s2;
  s2.set();
  // This text has no line end either, but it is more than a bare prompt, so it counts as the last
  // line and keeps its "> ".
  follow_console_file(other / "console.err", 0, true, c2, s2);
  auto last = drain(c2);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].text, "> say hi");
  EXPECT_TRUE(last[0].err);
}

TEST(ConsoleFollower, ManyLinesInOrderAndALineWithoutEnd) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 450; ++i) text += "[10:00:00 INFO]: line " + std::to_string(i) + "\n";
  // No line end follows, so the text is cut at the limit for a pending line: one piece of
  // kMaxPendingLine and one of 10 characters, 452 lines with the 450 above.
  text += std::string(kMaxPendingLine + 10, 'x');
  dir.write("console.out", text);
  LineChannel channel(1);
  StopSignal stop;
  stop.set();
  std::thread follower([&] { follow_console_file(dir / "console.out", 0, false, channel, stop); });
  auto lines = drain(channel);
  follower.join();
  ASSERT_EQ(lines.size(), 452u);
  for (int i = 0; i < 450; ++i) ASSERT_EQ(lines[i].text, "[10:00:00 INFO]: line " + std::to_string(i));
  EXPECT_EQ(lines[450].text.size(), kMaxPendingLine);
  EXPECT_EQ(lines[451].text, std::string(10, 'x'));

  LineChannel from_middle(1);
  // Steps back over the 17 characters of "[10:00:00 INFO]: ", so that the offset is the start of a
  // line.
  follow_console_file(dir / "console.out", text.find("line 449") - 17, false, from_middle, stop);
  EXPECT_EQ(drain(from_middle).front().text, "[10:00:00 INFO]: line 449");
}

TEST(ConsoleReplay, TailOfTheFiles) {
  TempDir dir;
  dir.write("console.out", "[10:00:00 INFO]: one\r\n[10:00:01 INFO]: Done (12,5s)! For help\nhalf");
  ConsoleStore store;
  std::vector<std::string> seen;
  // The result is a byte offset in the file, from which a follower can carry on without losing or
  // repeating a line.
  const auto pos = replay_console_history(store, dir / "console.out", false,
                                          [&](const ConsoleLine& l) { seen.push_back(l.text); });
  EXPECT_EQ(seen, (std::vector<std::string>{"[10:00:00 INFO]: one", "[10:00:01 INFO]: Done (12,5s)! For help"}));
  EXPECT_EQ(pos, TempDir::read(dir / "console.out").size() - 4);  // "half" is left for the follower
  // A missing file isn't an error: nothing is replayed and the follower would begin at 0.
  EXPECT_EQ(replay_console_history(store, dir / "none", false, nullptr), 0u);

  // Over 4 MiB: the window's first, cut line is left out.
  std::string big = "cut-line-start";
  const std::string row = "[10:00:00 INFO]: " + std::string(100, 'r') + "\n";
  while (big.size() < (4u << 20) + 1000) big += row;
  dir.write("big.out", big);
  ConsoleStore big_store;
  std::size_t count = 0;
  const auto big_pos = replay_console_history(big_store, dir / "big.out", true, [&](const ConsoleLine& l) {
    ++count;
    EXPECT_EQ(l.text, row.substr(0, row.size() - 1));
    EXPECT_TRUE(l.err);
  });
  // The file ends with a line break, so no part of a line is left over.
  EXPECT_EQ(big_pos, big.size());
  // The shift by 7 divides 4 MiB by 128, which asks for more than 32768 lines. A row has 118
  // bytes, so the window has room for about 35544. The next check bounds the replayed bytes from
  // above.
  EXPECT_GT(count, 4u << 20 >> 7);
  EXPECT_LT(count * row.size(), (4u << 20) + 1u);
}

TEST(ConsoleReplay, DoneSeconds) {
  // Both a comma and a point serve as the decimal mark: 12,5 s are 12500 ms.
  EXPECT_EQ(done_line_ms("[10:00:01 INFO]: Done (12,5s)! For help, type \"help\""), 12500u);
  EXPECT_EQ(done_line_ms("Done (12.5s)!"), 12500u);
  EXPECT_EQ(done_line_ms("Done (0.001s)!"), 1u);
  // The fraction is required: whole seconds alone aren't recognised.
  EXPECT_EQ(done_line_ms("Done (12s)!"), std::nullopt);
  EXPECT_EQ(done_line_ms("Server ready"), std::nullopt);
  // A number too large for 64 bits stops at the maximum instead of wrapping round.
  EXPECT_EQ(done_line_ms("Done (99999999999999999999999.0s)!"), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace varu::dev
