/*
 * Drives the tracker with whole console excerpts and checks the groups that come out. Feed numbers
 * the lines, passes them to track and keeps each closed group as a copy, so a test can look at a
 * group as it stood at that moment. Since a group closes only on a later line or at the end, a
 * test must feed an unrelated line or call end before it looks.
 */
#include "dev/process/exceptions.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

// Feeds lines (built as stderr = false) and collects the groups they close,
// then the group that the end of the console closes.
struct Feed {
  ExceptionTracker tracker;
  // Runs on across calls to lines, so it equals the number of lines fed so far.
  std::uint64_t seq = 0;
  std::vector<ExceptionGroup> closed;

  void lines(std::initializer_list<std::string_view> texts, std::uint64_t t = 0) {
    for (std::string_view text : texts) {
      if (auto g = tracker.track(make_console_line(seq++, t, text, false))) closed.push_back(*g);
    }
  }
  void end() {
    if (auto g = tracker.close()) closed.push_back(*g);
  }
};

std::vector<std::string_view> trace(int frames, std::string_view own = "com.example.shop.Shop.open(Shop.java:10)") {
  std::vector<std::string_view> out;
  // Static because the returned views point into it. The next call clears it, so the views of an
  // earlier trace must no longer be used.
  static std::vector<std::string> keep;
  keep.clear();
  keep.push_back(std::string("\tat ") + std::string(own));
  for (int i = 1; i < frames; ++i) keep.push_back("\tat java.base/java.lang.Thread.run(Thread.java:" + std::to_string(i) + ")");
  // Views are taken only after keep has stopped growing, since a reallocation could move the
  // characters of short strings.
  for (const auto& k : keep) out.push_back(k);
  return out;
}

TEST(ExceptionGroups, WhatFormsAGroup) {
  Feed lone;
  lone.lines({"[10:00:00 WARN]: careful", "[10:00:01 INFO]: fine"});
  lone.end();
  EXPECT_TRUE(lone.closed.empty());

  Feed error;
  error.lines({"[10:00:00 ERROR]: Could not pass event PlayerJoinEvent to Shop v1.0"});
  // The own frame comes fourth, after three library frames that must be passed over. The sample is
  // the headline and ten frames, 11 lines.
  for (int i = 0; i < 10; ++i) error.lines({i == 3 ? "\tat app//com.example.shop.Shop.open(Shop.java:10)" : "\tat java.base/java.util.List.get(List.java:1)"});
  error.lines({"[10:00:02 INFO]: after"});
  ASSERT_EQ(error.closed.size(), 1u);
  const ExceptionGroup& g = error.closed[0];
  EXPECT_EQ(g.sample.size(), 11u);
  EXPECT_FALSE(g.exception);
  EXPECT_EQ(g.frame, "com.example.shop.Shop.open(Shop.java:10)");
  EXPECT_EQ(g.title, "Could not pass event PlayerJoinEvent to Shop v1.0");
  EXPECT_EQ(g.key, g.title + "|com.example.shop.Shop.open(Shop.java:10)");
  EXPECT_EQ(g.plugin, "Shop");
  EXPECT_EQ(g.count, 1u);
  EXPECT_FALSE(g.fresh);

  Feed with_exception;
  // The exception line carries no log level, so it joins the open error instead of closing it. The
  // only frame is a library one, which leaves the key's frame part empty.
  with_exception.lines({"[10:00:00 ERROR]: Task failed", "java.lang.IllegalStateException: boom", "\tat java.base/java.lang.X.y(X.java:1)"});
  with_exception.end();
  ASSERT_EQ(with_exception.closed.size(), 1u);
  EXPECT_EQ(with_exception.closed[0].exception, "java.lang.IllegalStateException: boom");
  EXPECT_EQ(with_exception.closed[0].title, "Task failed");
  EXPECT_FALSE(with_exception.closed[0].frame);
  EXPECT_TRUE(with_exception.closed[0].key.ends_with("|"));

  Feed bare;
  // One line is enough here because it names an exception, unlike the lone warning above.
  bare.lines({"java.lang.OutOfMemoryError: heap", "[10:00:01 INFO]: next"});
  ASSERT_EQ(bare.closed.size(), 1u);
  EXPECT_EQ(bare.closed[0].sample.size(), 1u);

  Feed long_trace;
  long_trace.lines({"[10:00:00 ERROR]: deep"});
  // The headline and 60 frames make 61 lines, of which the sample keeps 40.
  for (auto f : trace(60)) long_trace.lines({f});
  long_trace.end();
  EXPECT_EQ(long_trace.closed[0].sample.size(), 40u);

  Feed stray;
  // With nothing pending, neither line can open a group.
  stray.lines({"\tat com.example.A.b(A.java:1)", "Caused by: x"});
  stray.end();
  EXPECT_TRUE(stray.closed.empty());
}

TEST(ExceptionGroups, RepeatsDifferentFramesAndFreshness) {
  Feed f{ExceptionTracker({}, std::set<std::string>{"known|com.example.A.b(A.java:1)"})};
  for (int i = 0; i < 3; ++i) {
    // The openers get the numbers 0, 2 and 4 and the times 100, 101 and 102. Each one closes the
    // group before it.
    f.lines({"[10:00:00 ERROR]: known", "\tat com.example.A.b(A.java:1)"}, 100 + i);
  }
  f.lines({"[10:00:00 ERROR]: known", "\tat com.example.Other.c(Other.java:2)"}, 500);
  f.end();
  ASSERT_EQ(f.closed.size(), 4u);
  // The third copy is closed by the "Other" headline and shows all three occurrences.
  EXPECT_EQ(f.closed[2].count, 3u);
  EXPECT_EQ(f.closed[2].first_seq, 0u);
  EXPECT_EQ(f.closed[2].last_seq, 4u);
  EXPECT_EQ(f.closed[2].last_t, 102u);
  EXPECT_FALSE(f.closed[2].fresh);
  // The headline is known but the frame differs, so the key is new.
  EXPECT_TRUE(f.closed[3].fresh);
  EXPECT_EQ(f.tracker.groups().size(), 2u);

  // An empty set still counts as a known earlier run, so a new group is fresh.
  Feed empty_known{ExceptionTracker({}, std::set<std::string>{})};
  empty_known.lines({"[10:00:00 ERROR]: x", "\tat a.B.c(B.java:1)"});
  empty_known.end();
  EXPECT_TRUE(empty_known.closed[0].fresh);

  Feed many;
  // Feeds 201 different headlines, 0 to 200. The last closes at the end and pushes out "problem
  // 0".
  for (int i = 0; i <= 200; ++i) {
    const std::string title = "[10:00:00 ERROR]: problem " + std::to_string(i);
    many.lines({title, "\tat a.B.c(B.java:1)"});
  }
  many.end();
  ASSERT_EQ(many.tracker.groups().size(), ExceptionTracker::kMaxGroups);
  EXPECT_EQ(many.tracker.groups().front().title, "problem 1");
}

TEST(ExceptionGroups, FrameModules) {
  EXPECT_EQ(strip_frame_module("java.base/java.lang.Thread.run(Thread.java:833)"), "java.lang.Thread.run(Thread.java:833)");
  EXPECT_EQ(strip_frame_module("app//com.x.A.b(A.java:1)"), "com.x.A.b(A.java:1)");
  EXPECT_EQ(strip_frame_module("com.x.A.b(src/A.java:1)"), "com.x.A.b(src/A.java:1)");
  EXPECT_EQ(strip_frame_module("com.x.A.b(A.java:1)"), "com.x.A.b(A.java:1)");
  EXPECT_EQ(without_log_header("[10:00:00 ERROR]:   spaced  "), "spaced");
  // The bracket isn't followed by a colon and a space, so it isn't taken for a header and only the
  // trailing space goes.
  EXPECT_EQ(without_log_header("[no header] text "), "[no header] text");
}

}  // namespace
}  // namespace varu::dev
