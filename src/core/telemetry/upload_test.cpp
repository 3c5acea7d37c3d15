/*
 * Runs whole uploads from a real manager against a test HTTP server and judges them by three
 * traces: the requests the server recorded, the events left in the queue, and the queue file on
 * disk. The fixture owns the folder and the server, and each test sets the server's answers before
 * it starts a run. Tests that hold a request open use short limits or explicit signals, so they
 * end quickly. Plain tests beside them cover how a retry delay is read and how the upload address
 * is joined.
 */
#include "core/telemetry/upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/http/factories.h"
#include "core/log.h"
#include "core/telemetry/http_sender.h"
#include "core/telemetry/recording.h"
#include "core/util/time.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::core::telemetry {
namespace {

using testing::HttpServer;
using testing::Reply;
using testing::TempDir;

constexpr std::string_view kPath = "/launcher/telemetry";

// Leaves `os_version` and `gpu_vendor` unset, so bodies built from it lack those two keys unless a
// test fills them in.
SystemSummary summary() {
  SystemSummary s;
  s.launcher_version = "0.3.0";
  s.os = "linux";
  s.arch = "x86_64";
  s.language = "en";
  s.ram_gb = 16;
  return s;
}

HttpClient client() { return *HttpClient::build(build_http_client()); }

class UploadTest : public ::testing::Test {
 protected:
  // Empties the queue and clears the dirty flag after building the manager, so batch counts cover
  // only what the test queues. A test that wants the queue saved on disk must therefore call
  // `usage_data_manager` itself.
  std::shared_ptr<Telemetry> telemetry(std::chrono::milliseconds limit = std::chrono::seconds(20), bool enabled = true) {
    auto t = usage_data_manager(dir.path(), enabled, summary(), telemetry_url(client(), server.url("/"), limit));
    t->with_state([](auto& state) {
      state.queue.clear();
      state.dirty = false;
    });
    return t;
  }
  // Pushes straight into the queue without the vocabulary check. That lets `padding` make `source`
  // far longer than the 32 characters a Slug may have, which the size tests need. The index in
  // `source` tells events apart.
  static void queue_events(Telemetry& t, std::size_t n, std::size_t padding = 0) {
    t.with_state([&](auto& state) {
      for (std::size_t i = 0; i < n; ++i) {
        Record r{"import_used", now_rfc3339()};
        r.props["source"] = "s" + std::to_string(i) + std::string(padding, 'x');
        state.queue.push_back(std::move(r));
      }
      state.dirty = true;
    });
  }
  // Number of events in each upload the server got.
  std::vector<std::size_t> batches() const {
    // A request counts here even if its answer was a failure, so a batch sent twice shows up
    // twice.
    std::vector<std::size_t> out;
    for (const auto& r : server.requests(kPath)) out.push_back(nlohmann::json::parse(r.body)["events"].size());
    return out;
  }
  std::size_t queued(const Telemetry& t) const {
    return t.with_state([&](auto& state) {
      return state.queue.size();
    });
  }

  TempDir dir;
  HttpServer server;
};

TEST_F(UploadTest, SendsTheWholeQueueInBatches) {
  server.route(std::string(kPath), Reply{.status = 204});
  auto t = telemetry();
  queue_events(*t, 450);
  save_usage_queue(*t);
  // The file must exist first, or its absence after the run would prove nothing about the save
  // removing it.
  ASSERT_TRUE(std::filesystem::exists(dir / "telemetry/queue.json"));
  send_usage_data(*t);
  // 450 events make two full batches of 200 and a rest of 50.
  EXPECT_EQ(batches(), (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_EQ(queued(*t), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry/queue.json"));

  const auto first = server.requests(kPath).front();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  // The ordered type keeps the keys as they were sent; plain `nlohmann::json` would sort them and
  // hide a change of order.
  const auto body = nlohmann::ordered_json::parse(first.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"installId", "launcherVersion", "os", "arch", "ramGb", "language", "events"}));
  EXPECT_TRUE(body["ramGb"].is_number());
  EXPECT_EQ(body["installId"], t->snapshot().installation_id);
  EXPECT_EQ(body["events"][0], (nlohmann::ordered_json{{"name", "import_used"}, {"at", body["events"][0]["at"]}, {"props", {{"source", "s0"}}}}));
}

TEST_F(UploadTest, TheBodyNamesOptionalFactsOnlyWhenKnown) {
  TelemetryState s;
  s.installation_id = "id";
  s.system = summary();
  s.system.os_version = "Debian GNU/Linux 12";
  s.system.gpu_vendor = "amd";
  // With `n` = 0 the events array is empty but its key is still there, as the expected list shows.
  const auto body = nlohmann::ordered_json::parse(usage_upload_body(s, 0));
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"installId", "launcherVersion", "os", "osVersion", "arch", "ramGb",
                                            "gpuVendor", "language", "events"}));
}

TEST_F(UploadTest, AFailureAfterTheFirstBatchesKeepsTheRest) {
  // The third answer, the 500, meets the batch of 50. The two batches before it have already left
  // the queue, so exactly 50 events stay.
  server.route(std::string(kPath), std::vector<Reply>{{.status = 200}, {.status = 200}, {.status = 500}, {.status = 200}});
  auto t = telemetry();
  queue_events(*t, 450);
  send_usage_data(*t);
  EXPECT_EQ(batches(), (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_EQ(queued(*t), 50u);
  EXPECT_TRUE(std::filesystem::exists(dir / "telemetry/queue.json"));
  // The next run sends them again.
  send_usage_data(*t);
  EXPECT_EQ(batches().back(), 50u);
  EXPECT_EQ(queued(*t), 0u);
}

TEST_F(UploadTest, ARefusedBatchIsDroppedAndLogged) {
  TempDir logs_dir;
  log::Config config;
  config.filter = *log::Filter::parse("varu_core::telemetry=warn");
  config.file = logs_dir / "log";
  config.to_stderr = false;
  ASSERT_TRUE(log::configure(config));

  // Ten characters longer than the part of the answer that is logged: the check below wants 300 of
  // them followed directly by the line end.
  const std::string answer = std::string(310, 'a');
  server.route(std::string(kPath), std::vector<Reply>{{.status = 413, .body = answer, .content_type = "text/plain"},
                                                      {.status = 400, .body = "caf\xe9", .content_type = "text/plain; charset=ISO-8859-1"},
                                                      {.status = 200}});
  auto t = telemetry();
  queue_events(*t, 250);
  send_usage_data(*t);
  log::reset();
  // A refusal doesn't end the run: the batch of 50 follows the refused 200 at once, and both leave
  // the queue.
  EXPECT_EQ(batches(), (std::vector<std::size_t>{200, 50}));
  EXPECT_EQ(queued(*t), 0u);
  const std::string text = TempDir::read(logs_dir / "log");
  EXPECT_NE(text.find("usage data: the server refused 200 events, dropped: HTTP 413: " + std::string(300, 'a') + "\n"),
            std::string::npos)
      << text;
  // The answer's single Latin-1 byte E9 must reach the log as the two UTF-8 bytes C3 A9.
  EXPECT_NE(text.find("usage data: the server refused 50 events, dropped: HTTP 400: caf\xc3\xa9"), std::string::npos) << text;
}

TEST_F(UploadTest, RetryLaterStopsTheRunAndDelaysTheNext) {
  server.route(std::string(kPath), std::vector<Reply>{{.status = 429, .headers = {{"Retry-After", "120"}}}, {.status = 200}});
  auto t = telemetry();
  queue_events(*t, 10);
  send_usage_data(*t);
  EXPECT_EQ(queued(*t), 10u);
  ASSERT_TRUE(t->snapshot().not_before);
  // Ten seconds below the 120 the server asked for, as some time has passed since the answer came.
  EXPECT_GT(*t->snapshot().not_before, std::chrono::steady_clock::now() + std::chrono::seconds(110));
  // Within the delay a run sends nothing but still saves the queue.
  send_usage_data(*t);
  // Still the one request from the first run: `not_before` lies ahead, so no body was even built.
  EXPECT_EQ(server.count(kPath), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "telemetry/queue.json"));

  // A 429 without a usable delay clears it: the next run may send at once.
  {
    t->with_state([&](auto& state) {
      state.not_before.reset();
    });
  }
  // The date form of Retry-After isn't read as a delay, so this answer stops the run but sets no
  // waiting time.
  server.route(std::string(kPath), std::vector<Reply>{{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, {.status = 200}});
  send_usage_data(*t);
  EXPECT_FALSE(t->snapshot().not_before);
  send_usage_data(*t);
  EXPECT_EQ(queued(*t), 0u);
}

// A sign of plus and spaces around the digits are accepted; words, dates, negative numbers, empty
// text and control characters give no delay.
TEST(RetryAfter, ReadsWholeSeconds) {
  EXPECT_EQ(retry_after_seconds("120"), std::chrono::seconds(120));
  EXPECT_EQ(retry_after_seconds(" +30 "), std::chrono::seconds(30));
  EXPECT_EQ(retry_after_seconds("soon"), std::nullopt);
  EXPECT_EQ(retry_after_seconds("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(retry_after_seconds("-5"), std::nullopt);
  EXPECT_EQ(retry_after_seconds(""), std::nullopt);
  EXPECT_EQ(retry_after_seconds("1\x01"), std::nullopt);
  // Too large for any useful wait: bounded, and the clock arithmetic holds.
  EXPECT_EQ(retry_after_seconds("99999999999999999999"), std::nullopt);
  // This is the largest 64-bit unsigned value, so it still parses and is then cut to ten years,
  // 315,360,000 seconds. The number above it doesn't fit 64 bits and gives nothing.
  EXPECT_LE(*retry_after_seconds("18446744073709551615"), std::chrono::seconds(10LL * 365 * 24 * 3600));
}

TEST_F(UploadTest, ATimeOutKeepsTheBatch) {
  server.route(std::string(kPath),
               std::vector<Reply>{{.status = 200, .delay = std::chrono::minutes(10)}, {.status = 200}});
  // The 300 ms limit has to end the send, since the server holds its answer for ten minutes.
  auto t = telemetry(std::chrono::milliseconds(300));
  queue_events(*t, 3);
  const auto start = std::chrono::steady_clock::now();
  send_usage_data(*t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
      << "the send outlived its limit";
  EXPECT_EQ(queued(*t), 3u);
  // A time-out carries no delay, so the next run may try at once.
  EXPECT_FALSE(t->snapshot().not_before);
  // The next send has the usual limit, so a slow run can't time it out too:
  // a new manager over the same folder reads the queue the first one saved.
  auto next = usage_data_manager(dir.path(), true, summary(), telemetry_url(client(), server.url("/")));
  // Three events here prove that the timed-out run saved its queue before it returned.
  ASSERT_EQ(queued(*next), 3u);
  send_usage_data(*next);
  EXPECT_EQ(queued(*next), 0u);
}

TEST_F(UploadTest, ALargeBodyIsHalvedAndOneHugeEventGoesAlone) {
  server.route(std::string(kPath), Reply{.status = 200});
  auto t = telemetry();
  // The full 200 exceed 256,000 bytes, so the batch is halved once to 100 events of a little over
  // 200 kB. The other 100 then fit without halving.
  queue_events(*t, 200, 2000);  // about 400 kB for 200 events
  send_usage_data(*t);
  EXPECT_EQ(batches(), (std::vector<std::size_t>{100, 100}));
  for (const auto& r : server.requests(kPath)) EXPECT_LE(r.body.size(), kMaxBatchBytes);

  // Forgets the first two uploads, so `batches()` below counts only the huge events.
  server.clear_requests();
  // Two events give about 600 kB, halved to one of about 300 kB. That is still over the limit, but
  // with `n` at 1 the halving ends and it is sent.
  queue_events(*t, 2, 300'000);
  send_usage_data(*t);
  EXPECT_EQ(batches(), (std::vector<std::size_t>{1, 1}));
}

TEST_F(UploadTest, AResetWhileABatchIsInFlightLeavesTheNewQueue) {
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false;
  bool release = false;
  const auto let_go = [&] {
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
  };
  // The fixture's server stops before these go, the held answer let go.
  testing::StopServerFirst stop_server_first{server, let_go};
  // Signals that the batch has arrived, then holds the answer until `release` is set. The wait is
  // bounded to five seconds so that a failed test can't hang the server.
  server.route(std::string(kPath), [&](const testing::RecordedRequest&) {
    std::unique_lock lock(m);
    arrived = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    return Reply{.status = 200};
  });
  auto t = telemetry();
  queue_events(*t, 5);
  std::thread run([&] { send_usage_data(*t); });
  {
    std::unique_lock lock(m);
    // The reset below must come after this point: the batch is then already built under the old id
    // and its request is in flight.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived; }));
  }
  install_id_reset(*t);
  // Recorded while the old answer is still pending. If the generation weren't compared, that
  // answer would erase min(5, 1) = 1 event, which is this new one.
  record_usage_event(*t, event::AppStarted{});
  let_go();
  run.join();
  // The answer for the old batch removed nothing from the new queue: its one
  // event went out in a batch of its own, under the new id.
  EXPECT_EQ(batches(), (std::vector<std::size_t>{5, 1}));
  const auto second = nlohmann::json::parse(server.requests(kPath).back().body);
  EXPECT_EQ(second["events"][0]["name"], "app_started");
  EXPECT_EQ(second["installId"], t->snapshot().installation_id);
  EXPECT_EQ(queued(*t), 0u);
}

TEST_F(UploadTest, NoServiceOrUsageDataOffSendsNothing) {
  server.route(std::string(kPath), Reply{.status = 200});
  auto off = telemetry(std::chrono::seconds(20), false);
  {
    off->with_state([&](auto& state) {
      // Set by hand because the `telemetry` helper has just cleared it.
      state.dirty = true;
    });
  }
  // Stands for a queue left on disk earlier; a run with usage data off must remove it although it
  // sends nothing.
  dir.write("telemetry/queue.json", "{}");
  send_usage_data(*off);
  EXPECT_EQ(server.count(kPath), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry/queue.json"));

  TempDir other;
  // With no sender the loop is never entered, and the run goes straight to saving the three
  // events.
  auto none = usage_data_manager(other.path(), true, summary(), nullptr);
  queue_events(*none, 3);
  send_usage_data(*none);
  EXPECT_TRUE(std::filesystem::exists(other / "telemetry/queue.json"));
}

TEST_F(UploadTest, RunsFromSeveralTasksFollowOneAnother) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  // The fixture's server stops before the counts go.
  testing::StopServerFirst stop_server_first{server};
  server.route(std::string(kPath), [&](const testing::RecordedRequest&) {
    const int now = ++in_flight;
    most = std::max(most.load(), now);
    // Keeps each request open long enough for a second run to overlap it if the lock didn't hold
    // it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --in_flight;
    return Reply{.status = 200};
  });
  auto t = telemetry();
  queue_events(*t, 450);
  std::vector<std::thread> runs;
  // The run that gets the lock first empties the queue; the other two then find nothing to send.
  for (int i = 0; i < 3; ++i) runs.emplace_back([&] { send_usage_data(*t); });
  for (auto& r : runs) r.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(batches(), (std::vector<std::size_t>{200, 200, 50}));  // each event sent once
  EXPECT_EQ(queued(*t), 0u);
}

TEST(TelemetryUrl, JoinsWithOneSlash) {
  // None, one or two slashes at the end of the base must all give the same address.
  for (std::string base : {"https://api.test", "https://api.test/", "https://api.test//"})
    EXPECT_EQ(telemetry_url(client(), base)->url(), "https://api.test/launcher/telemetry") << base;
}

TEST_F(UploadTest, TheExitFlushIsBoundedAndSavesTheQueue) {
  server.route(std::string(kPath), Reply{.status = 200, .delay = std::chrono::minutes(10)});
  // The sender's own limit of 20 minutes is longer than the server's delay, so only the 300 ms
  // bound of the flush can end the wait.
  auto t = telemetry(std::chrono::minutes(20));
  queue_events(*t, 4);
  const auto start = std::chrono::steady_clock::now();
  usage_data_exit_flush(t, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::event())
      << "the flush outlived its bound";
  EXPECT_TRUE(std::filesystem::exists(dir / "telemetry/queue.json"));
  server.stop();
}

}  // namespace
}  // namespace varu::core::telemetry
