/*
 * Drives the store through a file in a temporary folder per test, checking both the record in
 * memory and the bytes on disk. Test threads are outside the async runtime, so a save requested
 * there happens at once and the file or the announcements can be checked on the next line. The
 * debounce test has to enter the runtime to get delayed saves. Session times are mostly set
 * relative to one reading of the clock, so the expected seconds follow from the offsets, while a
 * session still open may gain time as the test runs.
 */
#include "game/server_time/server_time_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/async/runtime.h"
#include "core/json/sample_file_test_support.h"
#include "core/util/time.h"
#include "tests/support/temp_dir.h"

namespace varu::game::server_time {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;
using namespace std::chrono_literals;

// Collects what the store announces. The lock is needed because a debounced save announces from
// another thread than the one that counts the calls. The sink keeps a pointer to this object, so
// it is declared before the store that calls it and must outlive it.
struct Announced {
  std::mutex mutex;
  std::vector<std::vector<ServerTimeEntry>> calls;
  ServerTimeStore::Announce sink() {
    return [this](const std::vector<ServerTimeEntry>& e) {
      std::lock_guard lock(mutex);
      calls.push_back(e);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

TEST(ServerTimeStore, LoadingKeepsWhatReadsAndSetsAsideTheRest) {
  struct Case {
    std::string text;
    bool damaged;
  };
  // Unknown fields and a version of 7 are accepted. A missing field, a repeated key, a negative
  // version, an empty file and text after the closing brace each count as damage to the whole
  // file.
  const Case cases[] = {
      {"{}", false},
      {R"({"version":7,"servers":{"a":{"seconds":5,"sessions":1,"firstMs":1,"lastMs":6000}},"other":[],)"
       R"("instances":{"i":{"scanned":true}},"open":{"i":{"key":"a","sinceMs":1,"runMs":2}}})",
       false},
      {R"({"servers":{"a":{"seconds":5,"sessions":1,"firstMs":1}}})", true},  // lastMs missing
      {R"({"servers":{},"servers":{}})", true},
      {R"({"version":-1})", true},
      {"", true},
      {"{} x", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("server-time.json", c.text);
    Stored s = load_server_time(dir / "server-time.json");
    EXPECT_EQ(fs::exists(dir / "server-time.json.corrupt"), c.damaged) << c.text;
    // A file is either kept in place or moved, so exactly one of the two names exists after a
    // load.
    EXPECT_EQ(fs::exists(dir / "server-time.json"), !c.damaged) << c.text;
    if (c.damaged) {
      EXPECT_TRUE(s.servers.empty() && s.open.empty());
    }
  }
  TempDir dir;
  dir.write("server-time.json", R"({"instances":{"i":{"scanned":false}}})");
  auto store = std::make_shared<ServerTimeStore>(dir / "server-time.json", nullptr);
  // The first snapshot triggers the load. A mark without a live start equals the default mark, and
  // an absent version reads as 0, although the save below writes 1.
  EXPECT_EQ(store->snapshot().instances.at("i"), Mark{});
  EXPECT_EQ(store->snapshot().version, 0u);
  // Nothing asked for an announcement, so the save returns no entries even though it writes the
  // file.
  ASSERT_FALSE(store->save());
  EXPECT_EQ(TempDir::read(dir / "server-time.json"),
            "{\n  \"version\": 1,\n  \"servers\": {},\n  \"instances\": {\n    \"i\": {\n      \"scanned\": false\n"
            "    }\n  },\n  \"open\": {}\n}");
}

TEST(ServerTimeStore, EntriesCountOpenSessions) {
  TempDir dir;
  auto store = std::make_shared<ServerTimeStore>(dir / "server-time.json", nullptr);
  const std::uint64_t now = core::now_unix_ms();
  store->record_server_session("a.net", now - 100'000, now - 90'000);
  // The end is taken as no earlier than the start. The session adds nothing to the seconds but
  // still counts as one.
  store->record_server_session("a.net", now - 50'000, now - 60'000);  // end before start: a session of 0 s
  store->set_open_session("one", std::pair{std::string("a.net"), now - 30'000}, 1);
  store->set_open_session("two", std::pair{std::string("a.net"), now - 20'000}, 2);
  store->set_open_session("three", std::pair{std::string("only.open"), now - 5'000}, 3);
  store->set_open_session("four", std::pair{std::string("future"), now + 60'000}, 4);
  auto all = store->entries_for(std::nullopt);
  // Both open sessions on a.net fold into one entry, and the keys come back in ascending order.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].key, "a.net");
  // Two recorded sessions and two open ones make 4. Their seconds are 10 + 0 + 30 + 20 = 60,
  // compared with "at least" because the open ones keep growing until the entries are built.
  EXPECT_EQ(all[0].sessions, 4u);
  EXPECT_GE(all[0].seconds, 10u + 30 + 20);
  EXPECT_EQ(all[0].first_played_at, core::rfc3339_from_unix_ms(now - 100'000));
  // With several sessions open on one server, the earliest start is shown: 30 s ago, not 20 s.
  EXPECT_EQ(all[0].playing_since, core::rfc3339_from_unix_ms(now - 30'000));
  EXPECT_EQ(all[1].key, "future");
  // A start ahead of the clock gives 0 seconds instead of wrapping below zero, and the last time
  // played is never before that start.
  EXPECT_EQ(all[1].seconds, 0u);
  EXPECT_EQ(all[1].last_played_at, core::rfc3339_from_unix_ms(now + 60'000));
  EXPECT_EQ(all[2].key, "only.open");
  EXPECT_EQ(all[2].sessions, 1u);
  EXPECT_EQ(all[2].first_played_at, core::rfc3339_from_unix_ms(now - 5'000));

  // An empty list names no server, whereas no list at all means every server.
  EXPECT_TRUE(store->entries_for(std::vector<std::string>{}).empty());
  // Addresses are normalized before the lookup, so this one finds only.open. A server without a
  // record gets no entry instead of an empty one.
  auto some = store->entries_for(std::vector<std::string>{" Only.Open:25565 ", "nothing"});
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].key, "only.open");
  EXPECT_EQ(entries_json(some).at(0).at("playingSince"), *some[0].playing_since);
  // Compares the dumped text, so the order of the fields is held too.
  EXPECT_EQ(entries_json({all[1]}).at(0).dump(),
            R"({"key":"future","seconds":0,"sessions":1,"firstPlayedAt":")" + all[1].first_played_at +
                R"(","lastPlayedAt":")" + all[1].last_played_at + R"(","playingSince":")" + all[1].first_played_at + "\"}");
  // Closed, the server shows no playing time.
  store->set_open_session("three", std::nullopt, 3);
  store->record_server_session("only.open", now - 5'000, now);
  // The field is left out of the JSON when nobody is playing, not written as null.
  EXPECT_FALSE(entries_json(store->entries_for(std::vector<std::string>{"only.open"})).at(0).contains("playingSince"));
}

TEST(ServerTimeStore, NormalizedKeys) {
  // The cut at "?" comes before the port is dropped: "a.example:25565?x=1" first becomes
  // "a.example:25565", then "a.example". A port other than 25565 stays part of the key.
  const std::pair<std::string, std::string> cases[] = {
      {"  Play.Example.ORG:25565 ", "play.example.org"},
      {"play.example.org:25566", "play.example.org:25566"},
      {"a.example:25565?x=1", "a.example"},
      {"a.example?x=1:25565", "a.example"},
      {"::1", "::1"},  // no brackets: not the log key [::1]
      {"[::1]:25565", "[::1]"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(normalize_server_key(address), key) << address;
}

TEST(ServerTimeStore, RunsResumeCloseAndDrop) {
  TempDir dir;
  Announced announced;
  auto store = std::make_shared<ServerTimeStore>(dir / "server-time.json", announced.sink());
  const std::uint64_t now = core::now_unix_ms();
  store->set_open_session("inst", std::pair{std::string("a.net"), now - 60'000}, 100);
  {
    // The same run resumes its session.
    auto tracker = store->start_session_tracking("inst", 100);
    EXPECT_EQ(tracker.state().phase, Phase::Open);
    EXPECT_EQ(tracker.state().key, "a.net");
    EXPECT_TRUE(store->untracked_open_instances().empty());
    EXPECT_TRUE(store->snapshot().instances.at("inst").live_since_ms.has_value());
  }
  // The tracker is gone but nobody called finish, so the open entry stays behind without a live
  // tracker. This is the state close_open_session exists for.
  EXPECT_EQ(store->untracked_open_instances(), std::vector<std::string>{"inst"});
  // Earlier saves may have announced already, so the check below compares with this count and not
  // with zero.
  const std::size_t before = announced.count();
  {
    // A newer run drops it uncounted, and the save announces that.
    auto tracker = store->start_session_tracking("inst", 200);
    EXPECT_EQ(tracker.state().phase, Phase::None);
    EXPECT_GT(announced.count(), before);
  }
  EXPECT_TRUE(store->snapshot().open.empty());
  EXPECT_TRUE(store->snapshot().servers.empty());

  // close_open_session: another run changes nothing; too short counts nothing.
  store->set_open_session("inst", std::pair{std::string("a.net"), now - 4'999}, 300);
  // Run 999 doesn't own the entry, so it stays. Run 300 does, and its close removes the entry even
  // though 4'999 ms is too short to count.
  store->close_open_session("inst", 999, now);
  EXPECT_EQ(store->snapshot().open.size(), 1u);
  store->close_open_session("inst", 300, now);
  EXPECT_TRUE(store->snapshot().open.empty());
  EXPECT_TRUE(store->snapshot().servers.empty());
  store->set_open_session("inst", std::pair{std::string("a.net"), now - 60'000}, 400);
  store->close_open_session("inst", 400, now - 70'000);  // an end before the start: zero seconds, too short
  EXPECT_TRUE(store->snapshot().servers.empty());
  store->set_open_session("inst", std::pair{std::string("a.net"), now - 60'000}, 500);
  store->close_open_session("inst", 500, now);
  EXPECT_EQ(store->snapshot().servers.at("a.net").seconds, 60u);

  // A tracker's lines report; its end closes the session.
  {
    auto tracker = store->start_session_tracking("other", 1);
    // The line names host and port apart. The default port is dropped, which leaves b.net as the
    // key, and the store's open entry follows at once.
    tracker.on_line("Connecting to b.net, 25565", now);
    EXPECT_EQ(store->snapshot().open.at("other").key, "b.net");
    tracker.finish(now + 10'000);
    EXPECT_FALSE(store->snapshot().open.contains("other"));
    // The session ran from `now` to 10'000 ms later, hence 10 seconds.
    EXPECT_EQ(store->snapshot().servers.at("b.net").seconds, 10u);
  }

  // A copied instance is never backfilled.
  store->mark_instance_copied("copy");
  EXPECT_TRUE(store->snapshot().instances.at("copy").scanned);
  EXPECT_TRUE(store->snapshot().instances.at("copy").live_since_ms.has_value());
  // The file holds it all (saved at once outside the runtime).
  auto reread = load_server_time(dir / "server-time.json");
  EXPECT_EQ(reread.servers.at("b.net").sessions, 1u);
  EXPECT_TRUE(reread.live.empty());
}

TEST(ServerTimeStore, BackfillPendingAndMerged) {
  TempDir dir;
  auto store = std::make_shared<ServerTimeStore>(dir / "server-time.json", nullptr);
  store->mark_instance_copied("copied");
  { auto t = store->start_session_tracking("live", 1); }
  // The live start outlasts the tracker that set it, so the backfill can still use it as its
  // limit.
  const auto live_since = *store->snapshot().instances.at("live").live_since_ms;
  // "copied" is already marked scanned and "running" has a game under way, so two of the four
  // remain.
  auto pending = store->pending_backfill({"new", "copied", "live", "running"}, {"running"});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].instance_id, "new");
  // Logs are read up to the moment live tracking began; sessions after that were seen by the
  // tracker and would count twice.
  EXPECT_EQ(pending[1], (PendingBackfill{"live", live_since}));

  // Two instances holding one log: each session counts once.
  store->merge_backfill({"new", "live"}, {{"a", 10'000, 20'000}, {"a", 10'500, 20'000}, {"a", 11'000, 30'000}});
  const auto s = store->snapshot();
  EXPECT_EQ(s.servers.at("a").sessions, 2u);
  EXPECT_EQ(s.servers.at("a").seconds, 10u + 19);
  EXPECT_TRUE(s.instances.at("new").scanned);
  EXPECT_TRUE(store->pending_backfill({"new", "live"}, {}).empty());
}

TEST(ServerTimeStore, SavesAreDebouncedInsideTheRuntime) {
  TempDir dir;
  Announced announced;
  auto store = std::make_shared<ServerTimeStore>(dir / "server-time.json", announced.sink(), 300ms);
  // Runs the requests on a thread of the runtime, which is what makes them wait for the debounce.
  // The join keeps the captured references valid.
  core::async::spawn_blocking([&] {
    store->request_save(false);
    store->request_save(true);
    store->record_server_session("a", 0, 10'000);
  }).join(core::async::Until::forever());
  EXPECT_FALSE(fs::exists(dir / "server-time.json"));
  // Polls for up to 2 s until the first announcement, then waits longer than the 300 ms debounce
  // so that a second save would have shown itself.
  for (int i = 0; i < 100 && announced.count() == 0; ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(400ms);
  // Three requests end in one save. It announces because one of them asked for it, even though the
  // first did not.
  EXPECT_EQ(announced.count(), 1u);
  EXPECT_TRUE(fs::exists(dir / "server-time.json"));
  EXPECT_EQ(load_server_time(dir / "server-time.json").servers.at("a").sessions, 1u);

  // Flush writes only when a save is scheduled.
  fs::remove(dir / "server-time.json");
  store->flush();
  EXPECT_FALSE(fs::exists(dir / "server-time.json"));
  // The join returns once the request is made, not once the file is written, so the save is still
  // scheduled when flush runs.
  core::async::spawn([&] { store->request_save(false); }).join(core::async::Until::forever());
  store->flush();
  EXPECT_TRUE(fs::exists(dir / "server-time.json"));
}

TEST(ServerTimeStore, AFileThatCannotBeSetAsideIsNeverOverwritten) {
  TempDir dir;
  const fs::path file = dir / "server-time.json";
  dir.write("server-time.json", "not json");
  // Every name the set-aside could use is taken.
  dir.write("server-time.json.corrupt", "older");
  // Takes the numbered names from 2 to 10000 with empty files, so the first save finds no free
  // one.
  for (int n = 2; n <= 10000; ++n) std::ofstream(dir / ("server-time.json.corrupt-" + std::to_string(n)));
  auto store = std::make_shared<ServerTimeStore>(file, nullptr);
  // The save fails to move the file and writes nothing, but the session stays in the record in
  // memory.
  store->record_server_session("a", 0, 10'000);
  EXPECT_EQ(TempDir::read(file), "not json");
  store->record_server_session("a", 0, 10'000);
  EXPECT_EQ(TempDir::read(file), "not json");
  // Once a name is free the next save moves it and writes.
  fs::remove(dir / "server-time.json.corrupt-777");
  store->record_server_session("a", 0, 10'000);
  EXPECT_EQ(TempDir::read(dir / "server-time.json.corrupt-777"), "not json");
  // All three sessions arrive, the two recorded while the file was held included. Equal times are
  // not merged here, unlike in a backfill.
  EXPECT_EQ(load_server_time(file).servers.at("a").sessions, 3u);

  // A file that can't be read (a folder in its place) is set aside too.
  TempDir other;
  // The folder has content, so finding "inside" under the new name shows that it was moved whole.
  fs::create_directories(other / "server-time.json" / "inside");
  auto held = std::make_shared<ServerTimeStore>(other / "server-time.json", nullptr);
  held->record_server_session("b", 0, 10'000);
  EXPECT_TRUE(fs::exists(other / "server-time.json.corrupt" / "inside"));
  EXPECT_EQ(load_server_time(other / "server-time.json").servers.at("b").sessions, 1u);
}

}  // namespace
}  // namespace varu::game::server_time

namespace varu::game::server_time {
namespace {

// server-time.json as a save writes it back after a load, held to the
// committed bytes: totals, marks with and without a live start, and an open
// session.
TEST(ServerTimeFile, ASaveWritesTheCommittedBytesBack) {
  TempDir dir;
  dir.write("server-time.json",
            R"({"version":1,"servers":{"b.example.net":{"seconds":7,"sessions":1,"firstMs":1700000000000,)"
            R"("lastMs":1700000007000},"a.example.net":{"seconds":3600,"sessions":12,"firstMs":1690000000000,)"
            R"("lastMs":1767225600000}},"instances":{"survival":{"scanned":true,"liveSinceMs":1767225000000},)"
            R"("copied":{"scanned":false}},"open":{"survival":{"key":"a.example.net","sinceMs":1767225500000,)"
            R"("runMs":1767225400000}}})");
  auto store = std::make_shared<ServerTimeStore>(dir / "server-time.json", nullptr);
  // Taken before the save, so it holds what the load made of the input.
  const Stored before = store->snapshot();
  store->save();
  const std::string text = TempDir::read(dir / "server-time.json");
  EXPECT_EQ(core::json::testing::committed_sample("src/game/server_time/testdata/server_time.json", text), text);
  // Reads the file afresh instead of asking the store, whose memory would match whatever was
  // written.
  const Stored after = load_server_time(dir / "server-time.json");
  EXPECT_EQ(after.servers, before.servers);
  // The mark of "copied" has no live start and must come back without one, not with 0.
  EXPECT_EQ(after.instances, before.instances);
  EXPECT_EQ(after.open, before.open);
}

}  // namespace
}  // namespace varu::game::server_time
