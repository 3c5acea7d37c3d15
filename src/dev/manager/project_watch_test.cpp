#include "dev/manager/project_watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A watch on a manual clock over a project folder with `src/Main.java`,
// its output folder `build`. The hooks are logged in order; `on_seen` and
// `on_deploy` run inside them, on the watch's thread.
struct WatchRun {
  TempDir dir;
  fs::path root = dir / "proj";
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  ProjectWatchOptions options{.root = root, .output = root / "build"};
  std::function<void(const fs::path&)> on_seen;
  std::function<void()> on_deploy;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  // "deploy", "events", "look" or "settling" (a note's mode, or settling).
  std::vector<std::string> log;
  std::vector<ProjectWatchNote> notes;
  std::size_t deploys = 0;

  ProjectWatchHooks hooks{
      .deploy =
          [this] {
            if (on_deploy) on_deploy();
            add([&] {
              ++deploys;
              log.push_back("deploy");
            });
          },
      .noted =
          [this](const ProjectWatchNote& n) {
            add([&] {
              log.push_back(n.settling ? "settling" : n.looking ? "look" : "events");
              notes.push_back(n);
            });
          },
      .seen =
          [this](const fs::path& p) {
            if (on_seen) on_seen(p);
            add([&] { seen.push_back(p.string()); });
          },
  };
  core::async::CancelToken token;
  std::optional<core::async::JoinHandle<void>> task;

  WatchRun() { write_text(root / "src" / "Main.java", "class Main {}"); }
  ~WatchRun() {
    token.cancel();
    if (task) {
      EXPECT_TRUE(task->join(core::async::Until::timeout(testing::timeouts::event())));
    }
  }

  // Starts the watch and waits for its first note: the tree is watched.
  void start() {
    task.emplace(rt.spawn_blocking([this] { run_project_watch(options, hooks, token); }));
    ASSERT_TRUE(wait([&] { return !log.empty(); })) << "the watch never said how it follows the folder";
  }

  void add(const std::function<void()>& f) {
    std::lock_guard lock(mutex);
    f();
    changed.notify_all();
  }
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, testing::timeouts::event(), done);
  }
  bool wait_seen(const std::string& rel) {
    return wait([&] { return std::ranges::find(seen, rel) != seen.end(); });
  }
  bool wait_deploys(std::size_t n) {
    return wait([&] { return deploys >= n; });
  }
  std::size_t deploys_now() {
    std::lock_guard lock(mutex);
    return deploys;
  }
  std::vector<std::string> seen_now() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::vector<ProjectWatchNote> notes_now() {
    std::lock_guard lock(mutex);
    return notes;
  }
  std::vector<std::string> log_now() {
    std::lock_guard lock(mutex);
    return log;
  }
  // Waits until the watch is idle: past any deploy, waiting for its hourly
  // wake only.
  void await_idle() {
    ASSERT_TRUE(clock->await_deadline(clock->read() + 1h, testing::timeouts::event())) << "the watch isn't idle";
  }
  // Waits until the watch waits on the clock, then moves it by `d`.
  void step(core::async::Clock::duration d) {
    ASSERT_TRUE(clock->await_waiting(1, testing::timeouts::event())) << "the watch waits for no time";
    clock->advance(d);
  }
  // Waits until the watch waits on the clock, then moves it to the first
  // deadline waited for.
  void step_to_next() {
    ASSERT_TRUE(clock->await_waiting(1, testing::timeouts::event())) << "the watch waits for no time";
    const auto next = clock->next_deadline();
    ASSERT_TRUE(next.has_value());
    clock->advance_to(*next);
  }
  // Waits until the watch waits for `t`, then moves the clock there.
  void advance_to(core::async::Deadline t) {
    ASSERT_TRUE(clock->await_deadline(t, testing::timeouts::event())) << "the watch waits for no such time";
    clock->advance_to(t);
  }

  // Writes a file whole and moves it into place: one event in the tree.
  void put(const std::string& rel, std::string_view text) {
    const fs::path staged = dir / "staged";
    write_text(staged, text);
    fs::create_directories((root / rel).parent_path());
    fs::rename(staged, root / rel);
  }
};

TEST(ProjectWatch, ChangesDeployOnceAfterTheQuietAndWhatTheDeployWritesStartsNothing) {
  WatchRun w;
  // A deploy writes as a build does: its jar and output, and a log beside
  // the sources.
  w.on_deploy = [&] {
    write_text(w.root / "build" / "libs" / "app.jar", "jar");
    write_text(w.root / "build" / "tmp" / "step.txt", "1");
    write_text(w.root / "build.log", "built");
  };
  w.start();
  EXPECT_EQ(w.log_now(), std::vector<std::string>{"events"});

  // Two changes 200 ms apart: the quiet starts again at the second.
  const auto t0 = w.clock->read();
  w.put("src/Main.java", "class Main { int x; }");
  ASSERT_TRUE(w.wait_seen("src/Main.java"));
  ASSERT_TRUE(w.clock->await_deadline(t0 + 300ms, testing::timeouts::event()));
  w.clock->advance(200ms);
  w.put("src/B.java", "class B {}");
  ASSERT_TRUE(w.wait_seen("src/B.java"));
  w.advance_to(t0 + 500ms);
  ASSERT_TRUE(w.wait_deploys(1));
  w.await_idle();

  // The next change is the next deploy; the deploy's own writes were none.
  w.put("src/C.java", "class C {}");
  ASSERT_TRUE(w.wait_seen("src/C.java"));
  w.advance_to(w.clock->read() + 300ms);
  ASSERT_TRUE(w.wait_deploys(2));
  EXPECT_EQ(w.seen_now(), (std::vector<std::string>{"src/Main.java", "src/B.java", "src/C.java"}));
  EXPECT_EQ(w.deploys, 2u);
}

TEST(ProjectWatch, FoldersMadeOrMovedInAfterTheStartAreWatched) {
  WatchRun w;
  w.start();
  // A tree made at once: the files made before its folders' watches are
  // found by their listing, the later ones by their events.
  write_text(w.root / "src" / "a" / "b" / "c" / "d" / "Deep.java", "class Deep {}");
  ASSERT_TRUE(w.wait_seen("src/a/b/c/d/Deep.java"));
  w.put("src/a/b/c/d/Later.java", "class Later {}");
  ASSERT_TRUE(w.wait_seen("src/a/b/c/d/Later.java"));

  // A tree moved in from outside is a change, and watched; one moved out
  // is a change and no longer watched.
  write_text(w.dir / "elsewhere" / "x" / "Old.java", "class Old {}");
  fs::rename(w.dir / "elsewhere", w.root / "src" / "moved");
  ASSERT_TRUE(w.wait_seen("src/moved"));
  w.put("src/moved/x/New.java", "class New {}");
  ASSERT_TRUE(w.wait_seen("src/moved/x/New.java"));
  fs::rename(w.root / "src" / "moved", w.dir / "gone");
  w.put("src/Marker.java", "class Marker {}");
  ASSERT_TRUE(w.wait_seen("src/Marker.java"));
  write_text(w.dir / "gone" / "x" / "Outside.java", "class Outside {}");
  w.put("src/Marker2.java", "class Marker2 {}");
  ASSERT_TRUE(w.wait_seen("src/Marker2.java"));
  for (const auto& s : w.seen_now()) EXPECT_FALSE(s.contains("Outside")) << s;

  w.advance_to(w.clock->read() + 300ms);
  ASSERT_TRUE(w.wait_deploys(1));
}

TEST(ProjectWatch, HiddenNamesJarsAndTheOutputFolderStartNothing) {
  WatchRun w;
  write_text(w.root / ".gradle" / "cache.bin", "c");
  write_text(w.root / "lib" / "keep.txt", "k");
  w.start();
  // What the watch leaves out, in folders there at the start and made after.
  const std::vector<std::string> skipped = {
      ".gradle/cache.bin",   ".gradle/new/deep/state.bin",
      ".git/HEAD",           "src/.Main.java.swp",
      "lib/dep.jar",         "lib/DEP2.JAR",
      "build/libs/app.jar",  "build/classes/Main.class",
      "build/tmp/a/b/c.txt", "src/.cache/deep/file.txt",
  };
  for (const auto& rel : skipped) write_text(w.root / rel, "x");
  // Events come in order: once the marker is seen, the rest were looked at.
  w.put("src/Marker.java", "class Marker {}");
  ASSERT_TRUE(w.wait_seen("src/Marker.java"));
  write_text(w.root / "build" / "classes" / "Again.class", "x");
  write_text(w.root / ".gradle" / "new" / "deep" / "again.bin", "x");
  w.put("src/Marker2.java", "class Marker2 {}");
  ASSERT_TRUE(w.wait_seen("src/Marker2.java"));
  EXPECT_EQ(w.seen_now(), (std::vector<std::string>{"src/Marker.java", "src/Marker2.java"}));

  const std::vector<std::pair<std::string, bool>> table = {
      {"src/Main.java", false}, {".env", true},  {"src/.x", true},  {"a.jar", true},      {"a.Jar", true},
      {"a.jar.txt", false},     {"build", true}, {"buildx", false}, {"src/build", false}, {"lib", false},
  };
  for (const auto& [rel, skips] : table) {
    const bool folder = !rel.contains('.');
    EXPECT_EQ(project_watch_skips(w.options, w.root / rel, folder), skips) << rel;
  }
}

// The kernel's queue of a watch holds this many events; past it the rest
// are lost and an overflow event comes in their place.
std::size_t queued_events_limit() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  std::size_t n = 0;
  in >> n;
  return n;
}

TEST(ProjectWatch, ALostEventQueueTakesOneFullLook) {
  const std::size_t limit = queued_events_limit();
  if (limit == 0 || limit > 1'000'000) GTEST_SKIP() << "the kernel's event queue holds " << limit;
  WatchRun w;
  write_text(w.root / "src" / "a.txt", "a");
  write_text(w.root / "src" / "b.txt", "b");
  // While the watch takes its first change, more events come than the
  // kernel queues (two files touched in turn, so none merge), then a
  // folder tree whose events are lost.
  bool flooded = false;
  w.on_seen = [&](const fs::path&) {
    if (std::exchange(flooded, true)) return;
    for (std::size_t i = 0; i < limit + 100; ++i) {
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1000 + i), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (w.root / "src" / (i % 2 ? "a.txt" : "b.txt")).c_str(), times, 0), 0);
    }
    fs::create_directories(w.root / "src" / "late" / "deep");
  };
  w.start();
  w.put("src/Main.java", "class Main { int x; }");
  ASSERT_TRUE(w.wait_seen("")) << "the lost queue wasn't seen";
  // The full look watches the folders made meanwhile.
  w.put("src/late/deep/Late.java", "class Late {}");
  ASSERT_TRUE(w.wait_seen("src/late/deep/Late.java"));
  w.advance_to(w.clock->read() + 300ms);
  ASSERT_TRUE(w.wait_deploys(1));
  EXPECT_EQ(std::ranges::count(w.seen_now(), std::string()), 1);
}

TEST(ProjectWatch, PastTheWatchLimitTheWatchedFoldersKeepTheirEventsAndTheRestIsLookedOverEverySecond) {
  WatchRun w;
  write_text(w.root / "src" / "sub" / "Sub.java", "class Sub {}");
  // Three folders (proj, src, src/sub) and room for two watches: src/sub
  // is left to the look.
  w.options.most_watches = 2;
  w.start();
  EXPECT_EQ(w.log_now(), std::vector<std::string>{"look"});
  const auto t0 = w.clock->read();
  w.put("src/sub/Sub.java", "class Sub { int x; }");
  // The next look sees it; the one after finds nothing new and deploys.
  w.advance_to(t0 + 1s);
  ASSERT_TRUE(w.wait_seen("src/sub/Sub.java"));
  EXPECT_EQ(w.deploys, 0u);
  w.advance_to(t0 + 2s);
  ASSERT_TRUE(w.wait_deploys(1));

  // A watched folder's change is its event, with no look: it deploys
  // after the quiet.
  ASSERT_TRUE(w.clock->await_deadline(t0 + 3s, testing::timeouts::event()));  // the deploy's look is done
  w.put("src/Main.java", "class Main { int y; }");
  ASSERT_TRUE(w.wait_seen("src/Main.java"));
  w.advance_to(t0 + 2s + 300ms);
  ASSERT_TRUE(w.wait_deploys(2));

  // Looks that find nothing deploy nothing.
  w.advance_to(t0 + 3s + 300ms);
  w.advance_to(t0 + 4s + 300ms);
  ASSERT_TRUE(w.clock->await_deadline(t0 + 5s + 300ms, testing::timeouts::event()));
  w.put("src/sub/New.java", "class New {}");
  w.advance_to(t0 + 5s + 300ms);
  ASSERT_TRUE(w.wait_seen("src/sub/New.java"));
  EXPECT_EQ(w.seen_now(), (std::vector<std::string>{"src/sub/Sub.java", "src/Main.java", "src/sub/New.java"}));
  EXPECT_EQ(w.deploys, 2u);
  EXPECT_EQ(w.log_now(), (std::vector<std::string>{"look", "deploy", "deploy"}));
}

TEST(ProjectWatch, AFolderMadePastTheLimitIsLookedOverUntilItGoes) {
  WatchRun w;
  // proj and src take the two watches: the whole tree is watched.
  w.options.most_watches = 2;
  w.start();
  EXPECT_EQ(w.log_now(), std::vector<std::string>{"events"});

  // A tree moved in gets no watch: it is a change, and looked over from
  // then on.
  write_text(w.dir / "elsewhere" / "x" / "Old.java", "class Old {}");
  fs::rename(w.dir / "elsewhere", w.root / "src" / "made");
  ASSERT_TRUE(w.wait_seen("src/made"));
  ASSERT_TRUE(w.wait([&] { return w.log.size() >= 2; }));
  EXPECT_EQ(w.log_now(), (std::vector<std::string>{"events", "look"}));
  const auto t0 = w.clock->read();
  w.advance_to(t0 + 300ms);
  ASSERT_TRUE(w.wait_deploys(1));
  ASSERT_TRUE(w.clock->await_deadline(t0 + 1300ms, testing::timeouts::event()));  // the deploy's look is done
  w.put("src/made/x/Later.java", "class Later {}");
  w.advance_to(t0 + 1300ms);
  ASSERT_TRUE(w.wait_seen("src/made/x/Later.java"));

  // Its removal is a change (its files went unseen), and with every
  // folder watched again the look ends.
  ASSERT_TRUE(w.clock->await_deadline(t0 + 2300ms, testing::timeouts::event()));
  fs::remove_all(w.root / "src" / "made");
  ASSERT_TRUE(w.wait([&] { return w.log.size() >= 4; }));
  EXPECT_EQ(w.log_now(), (std::vector<std::string>{"events", "look", "deploy", "events"}));
  EXPECT_EQ(w.seen_now(), (std::vector<std::string>{"src/made", "src/made/x/Later.java", "src/made"}));
  w.put("src/Main.java", "class Main { int z; }");
  ASSERT_TRUE(w.wait_seen("src/Main.java"));
}

TEST(ProjectWatch, TheLookOverALargeUnwatchedTreeIsPacedByItsOwnCost) {
  WatchRun w;
  // 1,000 files below src, which gets no watch; a look may come every 1 ms.
  for (int p = 0; p < 50; ++p) {
    for (int f = 0; f < 20; ++f) {
      write_text(w.root / "src" / ("p" + std::to_string(p)) / ("F" + std::to_string(f) + ".java"), "class F {}");
    }
  }
  w.options.most_watches = 1;
  w.options.look_period = 1ms;
  w.start();
  EXPECT_EQ(w.log_now(), std::vector<std::string>{"look"});
  // The next look waits a hundred times what the first one took: more than
  // the floor, since a thousand files take well over 10 us to stat.
  ASSERT_TRUE(w.clock->await_waiting(1, testing::timeouts::event()));
  const auto t0 = w.clock->read();
  const auto next = w.clock->next_deadline();
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next - t0, 1ms);
  // A change is still found by the next look, and deployed after the one
  // after it finds nothing more.
  w.put("src/p7/F3.java", "class F { int x; }");
  w.clock->advance_to(*next);
  ASSERT_TRUE(w.wait_seen("src/p7/F3.java"));
  for (int i = 0; i < 10 && w.deploys_now() == 0; ++i) w.step_to_next();
  ASSERT_TRUE(w.wait_deploys(1));
  EXPECT_EQ(w.seen_now(), std::vector<std::string>{"src/p7/F3.java"});
}

TEST(ProjectWatch, AStreamOfChangesSaysItWaitsToSettleAndDeploysAtTheBound) {
  WatchRun w;
  w.options.settling_after = 1s;
  w.options.most_wait = 3s;
  w.start();
  // A file rewritten every 100 ms, never 300 ms quiet.
  const auto t0 = w.clock->read();
  std::size_t writes = 0;
  while (w.clock->read() < t0 + 3s) {
    w.put("out.log", std::to_string(writes));
    ++writes;
    ASSERT_TRUE(w.wait([&] { return w.seen.size() >= writes; }));
    w.step(100ms);
  }
  ASSERT_TRUE(w.wait_deploys(1));
  ASSERT_TRUE(w.wait([&] { return w.log.size() >= 4; }));
  EXPECT_EQ(w.log_now(), (std::vector<std::string>{"events", "settling", "deploy", "events"}));
  EXPECT_EQ(writes, 30u);
}

TEST(ProjectWatch, PastTheLimitTheSourceFoldersAndBuildFilesAreWatchedFirst) {
  WatchRun w;
  // A project with a module of its own in libs/mod, resources, and a run
  // folder of many folders; room for the modules' folders, `src` and
  // `gradle` folders and the code below `src` (9 folders) only.
  write_text(w.root / "build.gradle", "plugins {}");
  write_text(w.root / "gradle" / "libs.versions.toml", "[versions]");
  write_text(w.root / "src" / "main" / "java" / "com" / "App.java", "class App {}");
  write_text(w.root / "src" / "main" / "resources" / "assets" / "a" / "lang.json", "{}");
  write_text(w.root / "libs" / "mod" / "build.gradle.kts", "plugins {}");
  write_text(w.root / "libs" / "mod" / "src" / "main" / "Mod.java", "class Mod {}");
  write_text(w.root / "libs" / "notes.txt", "n");
  for (int i = 0; i < 40; ++i) write_text(w.root / "run" / ("r" + std::to_string(i)) / "level.dat", "l");
  w.options.most_watches = 9;
  w.options.look_pace = 1;  // a look every second
  w.start();
  ASSERT_EQ(w.log_now(), std::vector<std::string>{"look"});

  // Each save where sources and build files are is its event, with the
  // clock standing still: no look found it.
  const std::vector<std::string> watched = {
      "build.gradle",           "settings.gradle", "gradle/libs.versions.toml", "src/main/java/com/App.java",
      "src/main/java/New.java", "src/Top.java",    "libs/mod/build.gradle.kts", "libs/mod/src/main/Mod.java",
  };
  for (const auto& rel : watched) {
    w.put(rel, "changed");
    EXPECT_TRUE(w.wait_seen(rel)) << rel << " wasn't seen by a watch";
  }
  // They deploy after the quiet; the next look comes a second later.
  const auto t = w.clock->read() + 300ms;
  w.advance_to(t);
  ASSERT_TRUE(w.wait_deploys(1));
  ASSERT_TRUE(w.clock->await_deadline(t + 1s, testing::timeouts::event()));
  // The rest waits for the look: nothing of it is seen before a later
  // event is, and the look finds it all.
  const std::vector<std::string> looked = {"run/r7/level.dat", "libs/notes.txt",
                                           "src/main/resources/assets/a/lang.json", "run/r39/new.txt"};
  for (const auto& rel : looked) w.put(rel, "changed");
  w.put("src/Marker.java", "class Marker {}");
  ASSERT_TRUE(w.wait_seen("src/Marker.java"));
  for (const auto& rel : looked) EXPECT_EQ(std::ranges::count(w.seen_now(), rel), 0) << rel;
  ASSERT_TRUE(w.clock->await_deadline(t + 300ms, testing::timeouts::event()));
  w.clock->advance_to(t + 1s);
  for (const auto& rel : looked) EXPECT_TRUE(w.wait_seen(rel)) << rel << " wasn't found by the look";
}

TEST(ProjectWatch, TheLookPaceHasABoundWhateverTheLookCostsAndTheNoteSaysHowLateAChangeMayBe) {
  WatchRun w;
  write_text(w.root / "run" / "a" / "level.dat", "l");
  // Room for the project's folder and src; a pace that on its own would
  // wait for ages after any look.
  w.options.most_watches = 2;
  w.options.look_pace = 1'000'000'000;
  w.options.look_most_period = 2s;
  std::optional<core::async::Deadline> deployed_at;
  w.on_deploy = [&] { deployed_at = w.clock->read(); };
  w.start();
  // The next look comes at the bound, and the note says the bound, the
  // look after it and the quiet, in whole seconds.
  ASSERT_TRUE(w.clock->await_waiting(1, testing::timeouts::event()));
  const auto t0 = w.clock->read();
  const auto next = w.clock->next_deadline();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next - t0, 2s);
  const auto notes = w.notes_now();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].looking);
  EXPECT_EQ(notes[0].late, 4s);  // 2 s + 1 s + 300 ms and the look's cost, rounded up
  w.put("run/a/level.dat", "changed");
  w.clock->advance_to(*next);
  ASSERT_TRUE(w.wait_seen("run/a/level.dat"));
  EXPECT_EQ(w.notes_now().size(), 1u);
  for (int i = 0; i < 10 && w.deploys_now() == 0; ++i) w.step_to_next();
  ASSERT_TRUE(w.wait_deploys(1));
  ASSERT_TRUE(deployed_at.has_value());
  EXPECT_EQ(*deployed_at - t0, 3s);  // the look after it found it settled
}

TEST(ProjectWatch, AStreamOfChangesInTheLookedOverFoldersStillDeploysWithinABound) {
  WatchRun w;
  write_text(w.root / "run" / "logs" / "latest.log", "0");
  w.options.most_watches = 2;
  w.options.look_pace = 1'000'000'000;
  w.options.look_most_period = 2s;
  w.options.most_wait = 3s;
  std::optional<core::async::Deadline> deployed_at;
  w.on_deploy = [&] { deployed_at = w.clock->read(); };
  w.start();
  // A file past the limit rewritten every 100 ms: the look finds it within
  // the bound, every look after finds it changed again, and the deploy
  // goes ahead at the settle's bound, counted from the look before the
  // first change (it came after that look).
  const auto t0 = w.clock->read();
  for (int i = 1; w.deploys_now() == 0 && w.clock->read() < t0 + 20s; ++i) {
    write_text(w.root / "run" / "logs" / "latest.log", std::to_string(i));
    w.step(100ms);
  }
  ASSERT_TRUE(w.wait_deploys(1));
  ASSERT_TRUE(deployed_at.has_value());
  EXPECT_LE(*deployed_at - t0, 3s + 100ms);
  EXPECT_GE(std::ranges::count(w.seen_now(), "run/logs/latest.log"), 2);
}

}  // namespace
}  // namespace varu::dev
