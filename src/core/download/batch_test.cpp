#include "core/download/batch.h"

#include <atomic>
#include <thread>

#include "core/async/waiting_test_support.h"
#include "core/download/download_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::core {
namespace {

using testing::bytes_of;
using testing::fast_policy;
using varu::testing::RecordedRequest;
using varu::testing::Reply;
using varu::testing::TempDir;

class Batch : public testing::DownloadTest {};

// Transfers in flight at the loopback server, and the most seen at once.
struct InFlight {
  std::atomic<int> now{0}, peak{0};
  void enter() {
    const int n = ++now;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
  }
  void leave() { --now; }
};

TEST_F(Batch, EmptyListTouchesNothing) {
  auto stats = run({});
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(*stats, DownloadStats{});
  auto rec = progress();
  EXPECT_EQ(rec.unit, ProgressUnit::Bytes);
  EXPECT_EQ(rec.total, 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Batch, PlanSkipsWhatIsInPlaceAndDropsRepeatedDestinations) {
  std::string a = bytes_of(1000, 1), b = bytes_of(2000, 2), c = bytes_of(3000, 3);
  auto ia = serve("/a", a), ib = serve("/b", b), ic = serve("/c", c);
  dir.write("a", a);
  dir.write("b", bytes_of(2000, 9));  // right size, damaged
  auto again = ia;
  again.dest = dir / "./a";  // the same destination spelled differently
  auto stats = run({ia, ib, again, ic});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_EQ(*stats, (DownloadStats{1, 2, 0, 3000}));
  EXPECT_EQ(server.count("/a") + server.count("/b"), 0u);
  auto rec = progress();
  EXPECT_EQ(rec.total, 6000u);
  EXPECT_EQ(rec.done, 6000u);

  // Checking what is in place finds the damaged file and fetches it again.
  auto checked = run({ia, ib}, fast_policy(), true);
  ASSERT_TRUE(checked.has_value()) << checked.error().to_string();
  EXPECT_EQ(*checked, (DownloadStats{1, 1, 0, 2000}));
  EXPECT_EQ(TempDir::read(ib.dest), b);
  EXPECT_EQ(server.count("/a"), 0u);

  // download_file trusts a file of the expected size without hashing it.
  dir.write("b", bytes_of(2000, 9));
  auto one = download_file(Downloader(client, fast_policy()), ib, task.handle);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (DownloadStats{0, 1, 0, 0}));
}

// Each item makes its own folder as it first writes there, several workers
// at once; folders with a new parent in common are all made.
TEST_F(Batch, ItemsMakeTheirFoldersAsTheyWrite) {
  std::vector<DownloadItem> items;
  std::vector<std::string> bodies;
  for (int i = 0; i < 300; ++i) {
    bodies.push_back(bytes_of(100 + i, i));
    auto it = serve("/d" + std::to_string(i), bodies.back());
    it.dest = dir / "new" / std::to_string(i % 7) / std::to_string(i % 150) / ("f" + std::to_string(i));
    items.push_back(std::move(it));
  }
  auto stats = run(items, fast_policy(24));
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_EQ(stats->downloaded, 300u);
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(TempDir::read(items[i].dest) == bodies[i]) << items[i].dest;
}

TEST_F(Batch, ProgressCountsFilesWhenASizeIsUnknown) {
  std::string a = bytes_of(1000), b = bytes_of(1500, 2);
  auto ia = serve("/a", a), ib = serve("/b", b);
  ib.size.reset();
  dir.write("a", a);
  auto stats = run({ia, ib});
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  auto rec = progress();
  EXPECT_EQ(rec.unit, ProgressUnit::Items);
  EXPECT_EQ(rec.total, 2u);
  EXPECT_EQ(rec.done, 2u);
  EXPECT_EQ(TempDir::read(ib.dest), b);
}

TEST_F(Batch, ConcurrencyOneFetchesInListOrder) {
  std::vector<DownloadItem> items;
  for (int i = 0; i < 6; ++i) items.push_back(serve("/f" + std::to_string(i), bytes_of(100, i)));
  auto stats = run(items, fast_policy(1));
  ASSERT_TRUE(stats.has_value());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(seen[i].path, "/f" + std::to_string(i));
}

TEST_F(Batch, LimiterBoundsAllBatchesOfOneDownloaderTogether) {
  InFlight flight;
  // The fixture's server stops before the count goes.
  varu::testing::StopServerFirst stop_server_first{server};
  auto handler = [&](const RecordedRequest&) {
    flight.enter();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    flight.leave();
    return Reply{.body = "x"};
  };
  std::vector<DownloadItem> first, second;
  for (int i = 0; i < 6; ++i) {
    server.route("/p" + std::to_string(i), handler);
    DownloadItem it;
    it.urls = {server.url("/p" + std::to_string(i))};
    it.dest = dir / ("p" + std::to_string(i));
    (i % 2 ? first : second).push_back(it);
  }
  Downloader shared(client, fast_policy(2));
  auto other = create_detached_task("other");
  std::jthread t([&] { EXPECT_TRUE(download_batch(shared, first, other.handle, false).has_value()); });
  EXPECT_TRUE(download_batch(shared, second, task.handle, false).has_value());
  t.join();
  EXPECT_LE(flight.peak.load(), 2);
  EXPECT_EQ(server.requests().size(), 6u);
}

// Large bodies go to workers of their own, which the batch starts as it
// meets them; every transfer of both batches still holds one of the
// downloader's permits, and each file comes out whole.
TEST_F(Batch, LargeItemsSpreadOverWorkersWithinTheLimiter) {
  constexpr std::size_t kPiece = 128 * 1024;
  InFlight flight;
  // The fixture's server stops before the count goes.
  varu::testing::StopServerFirst stop_server_first{server};
  // Counts a transfer from its request until its last piece goes out.
  auto counted = [&](std::string body) {
    return [&, body](const RecordedRequest&) {
      flight.enter();
      const std::size_t pieces = (body.size() + kPiece - 1) / kPiece;
      auto sent = std::make_shared<std::size_t>(1);
      return Reply{.body = body,
                   .chunk_size = kPiece,
                   .chunk_delay = std::chrono::milliseconds(2),
                   .before_each_chunk = [&, sent, pieces] {
                     if (++*sent == pieces) flight.leave();
                     return true;
                   }};
    };
  };
  std::vector<DownloadItem> first, second;
  std::vector<std::string> bodies;
  for (int i = 0; i < 24; ++i) {
    // Every third body is large; the others come in two pieces.
    bodies.push_back(bytes_of(i % 3 == 0 ? (1u << 20) + 1000 * i : kPiece + 100 * i, i));
    const std::string path = "/big" + std::to_string(i);
    server.route(path, counted(bodies.back()));
    (i % 2 ? first : second).push_back(item(path, bodies.back()));
  }
  Downloader shared(client, fast_policy(3));
  auto other = create_detached_task("other");
  Result<DownloadStats> a, b;
  {
    std::jthread t([&] { a = download_batch(shared, first, other.handle, false); });
    b = download_batch(shared, second, task.handle, false);
  }
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  EXPECT_EQ(a->downloaded + b->downloaded, 24u);
  EXPECT_LE(flight.peak.load(), 3);
  for (int i = 0; i < 24; ++i) {
    const auto& it = i % 2 ? first[i / 2] : second[i / 2];
    EXPECT_TRUE(TempDir::read(it.dest) == bodies[i]) << i;
  }
  EXPECT_EQ(progress().done, *progress().total);
  EXPECT_EQ(snapshot(*other.task).done, *snapshot(*other.task).total);
}

TEST_F(Batch, TwoBatchesWantingOneFileTransferItOnce) {
  std::string body = bytes_of(100'000);
  auto it = serve("/shared", body, Reply{.chunk_size = 10'000, .chunk_delay = std::chrono::milliseconds(10)});
  Downloader shared(client, fast_policy());
  auto other = create_detached_task("other");
  Result<DownloadStats> a, b;
  {
    std::jthread t([&] { a = download_batch(shared, {it}, other.handle, false); });
    b = download_batch(shared, {it}, task.handle, false);
  }
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(server.count("/shared"), 1u);
  EXPECT_EQ(a->downloaded + b->downloaded, 1u);
  EXPECT_EQ(a->in_place + b->in_place, 1u);
  EXPECT_EQ(TempDir::read(it.dest), body);
}

// A batch cancelled while it waits for a destination another batch is
// fetching must not touch that batch's temporary file.
TEST_F(Batch, CancellingAWaitingBatchLeavesTheOtherTransferAlone) {
  std::string body = bytes_of(200'000, 7);
  auto it = item("/shared", body);
  // The answer waits until the second batch waits for the destination, then
  // comes slowly.
  async::CancelToken answer;
  server.route("/shared", [body, answer](const RecordedRequest&) {
    (void)async::sleep_for(std::chrono::seconds(30), answer);
    return Reply{.body = body, .chunk_size = 10'000, .chunk_delay = std::chrono::milliseconds(20)};
  });
  Downloader shared(client, fast_policy());
  auto waiting = create_detached_task("waiting");
  Result<DownloadStats> first;
  std::jthread fetching([&] { first = download_batch(shared, {it}, task.handle, false); });
  ASSERT_TRUE(server.await_count("/shared", 1));

  Result<DownloadStats> second;
  std::jthread blocked([&] { second = download_batch(shared, {it}, waiting.handle, false); });
  async::testing::await_waiting(shared.in_flight(), 1);
  answer.cancel();
  // Cancelled while the first batch writes its temporary file.
  EXPECT_TRUE(TempDir::await_exists(download_temp_path(it.dest)));
  waiting.task->cancellation().cancel();
  blocked.join();
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is_cancelled());

  fetching.join();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(first->downloaded, 1u);
  EXPECT_EQ(TempDir::read(it.dest), body);
  EXPECT_EQ(server.count("/shared"), 1u);
}

TEST_F(Batch, FirstRealErrorStopsTheBatch) {
  std::string quick = bytes_of(1000), slow_body = bytes_of(400'000, 4);
  auto placed = serve("/quick", quick);
  // The slow bodies take minutes: only the stop ends them in time.
  auto slow = serve("/slow", slow_body, Reply{.chunk_size = 4096, .chunk_delay = std::chrono::seconds(2)});
  auto missing = serve("/missing", "x");
  server.route("/missing", Reply{.status = 404, .delay = std::chrono::milliseconds(150)});
  std::vector<DownloadItem> items{placed, slow, missing};
  for (int i = 0; i < 5; ++i)
    items.push_back(serve("/later" + std::to_string(i), slow_body,
                          Reply{.chunk_size = 4096, .chunk_delay = std::chrono::seconds(2)}));
  auto start = std::chrono::steady_clock::now();
  auto r = run(items, fast_policy(3));
  ASSERT_FALSE(r.has_value());
  const auto* net = r.error().get<NetworkError>();
  ASSERT_NE(net, nullptr) << r.error().to_string();
  EXPECT_EQ(net->status, 404);
  EXPECT_EQ(net->url, server.url("/missing"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
      << "the batch outlived its first error";
  EXPECT_EQ(TempDir::read(placed.dest), quick);  // placed before the failure: stays
  EXPECT_FALSE(std::filesystem::exists(slow.dest));
  EXPECT_FALSE(std::filesystem::exists(download_temp_path(slow.dest)));
  // Items after the failure were never started (at most the ones already
  // holding a permit when it came).
  std::size_t later = 0;
  for (int i = 0; i < 5; ++i) later += server.count("/later" + std::to_string(i));
  EXPECT_LE(later, 1u);
}

TEST_F(Batch, CancellationWinsOverAnItemError) {
  auto failing = serve("/fail", "x");
  server.route("/fail", [task = task.task](const RecordedRequest&) {
    task->cancellation().cancel();
    return Reply{.status = 404};
  });
  auto r = run({failing});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().to_string();
  // A task cancelled before the batch starts answers at once.
  auto again = run({serve("/other", "y")});
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is_cancelled());
  EXPECT_EQ(server.count("/other"), 0u);
}

// A worker runs several items' transfers at once; an item that must try
// again, or wait for a destination another batch holds, goes on after the
// others without losing them.
TEST_F(Batch, ItemsRunTogetherAndThoseThatWaitGoOnAfter) {
  InFlight flight;
  // The fixture's server stops before the count goes.
  varu::testing::StopServerFirst stop_server_first{server};
  auto counted = [&](std::string body) {
    return [&, body](const RecordedRequest&) {
      flight.enter();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      flight.leave();
      return Reply{.body = body};
    };
  };
  std::vector<DownloadItem> items;
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i) {
    bodies.push_back(bytes_of(5000 + i, i));
    const std::string path = "/r" + std::to_string(i);
    server.route(path, counted(bodies.back()));
    items.push_back(item(path, bodies.back()));
  }
  // One answers 503 first, one is wanted by another batch that holds it.
  server.route("/r2", std::vector<Reply>{Reply{.status = 503}, Reply{.body = bodies[2]}});
  const std::string held = bytes_of(100'000, 99);
  auto shared = serve("/held", held, Reply{.chunk_size = 10'000, .chunk_delay = std::chrono::milliseconds(20)});
  items.insert(items.begin() + 1, shared);

  Downloader downloader(client, fast_policy(4));
  auto other = create_detached_task("other");
  Result<DownloadStats> first;
  std::jthread holder([&] { first = download_batch(downloader, {shared}, other.handle, false); });
  ASSERT_TRUE(server.await_count("/held", 1));
  auto stats = download_batch(downloader, items, task.handle, false);
  holder.join();
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(stats->downloaded, 8u);
  EXPECT_EQ(stats->in_place, 1u);  // the file the other batch placed
  EXPECT_EQ(server.count("/held"), 1u);
  EXPECT_EQ(server.count("/r2"), 2u);
  EXPECT_GE(flight.peak.load(), 3);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(TempDir::read(items[i < 1 ? 0 : i + 1].dest) == bodies[i]) << i;
  EXPECT_EQ(TempDir::read(shared.dest), held);
  auto rec = progress();
  EXPECT_EQ(rec.done, *rec.total);
}

TEST_F(Batch, ManySmallFilesOverOneConnectionPool) {
  std::vector<DownloadItem> items;
  std::vector<std::string> bodies;
  for (int i = 0; i < 200; ++i) {
    bodies.push_back(bytes_of(1 + (i * 37) % 3000, i));
    auto it = serve("/o/" + std::to_string(i), bodies.back());
    it.dest = dir / "objects" / std::to_string(i % 16) / std::to_string(i);
    items.push_back(it);
  }
  auto stats = run(items, fast_policy(24));
  ASSERT_TRUE(stats.has_value()) << stats.error().to_string();
  EXPECT_EQ(stats->downloaded, 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(TempDir::read(items[i].dest), bodies[i]);
  auto rec = progress();
  EXPECT_EQ(rec.done, *rec.total);
}

}  // namespace
}  // namespace varu::core
