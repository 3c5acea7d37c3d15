/*
 * Runs the client against a local HTTP server, with a temporary cache directory and a clock moved
 * by hand, so that ages and waits can be checked to the millisecond. Request counts on the server
 * tell whether an answer came from the cache or the network. Most tests first seed a copy, then
 * change the server's reply or the time and look at `stale` and `fetched_ms`.
 */
#include "online/minetric/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/async/manual_clock.h"
#include "core/command_error.h"
#include "online/minetric/history.h"
#include "online/minetric/server_list.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using core::async::Clock;
using varu::testing::HttpServer;
using varu::testing::Reply;
using varu::testing::TempDir;

constexpr std::string_view kPage = R"({"servers":[{"id":"a","address":"a.example"}],"page":1,"pages":1,"total":1})";

// The members are built in declaration order, and the client comes last because its constructor
// takes the server's URL, the directory and the clock.
struct Fixture {
  HttpServer server;
  TempDir dir;
  // 2023-11-14T22:13:20Z on the calendar.
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>(
      Clock::time_point{} + std::chrono::hours(1000), std::chrono::system_clock::time_point(1'700'000'000'000ms));
  MinetricClient client;

  // The extra slashes exercise the constructor's trimming, which the first test checks through
  // `base_url()`.
  Fixture() : client(server.url("/") + "//", dir.path(), *core::HttpClient::build({}), clock) {}

  // Without `out` the page is decoded into a local and dropped, for tests that only look at the
  // fetch result.
  core::Result<FetchedCopy> page(const std::string& path, FetchKind kind, bool refresh, ServerPage* out = nullptr) {
    ServerPage local;
    ServerPage& into = out ? *out : local;
    return client.fetch(server.url(path), kind, refresh, [&](std::string_view body) -> core::Status {
      // A body that can't be read returns its error here, before `into` is assigned, so an earlier
      // page in `out` survives a refusal.
      into = VARU_TRY(read_server_page(body, client.base_url()));
      return {};
    });
  }
};

TEST(MinetricClient, FreshCopiesAreServedWithoutARequest) {
  Fixture f;
  EXPECT_EQ(f.client.base_url(), f.server.url(""));
  f.server.route("/list", Reply{.body = std::string(kPage), .etag = "\"v1\""});
  ServerPage page;
  auto first = f.page("/list", FetchKind::List, false, &page);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(page.servers.size(), 1u);
  EXPECT_EQ(first->fetched_ms, 1'700'000'000'000u);
  const auto sent = f.server.requests("/list").at(0);
  EXPECT_EQ(sent.header("User-Agent"), "VaruLauncher/0.3.0");
  EXPECT_FALSE(sent.header("If-None-Match"));

  // One millisecond below the 60'000 ms limit of a list, so the copy still counts as fresh and the
  // request count stays at 1.
  f.clock->advance(std::chrono::milliseconds(59'999));
  ASSERT_TRUE(f.page("/list", FetchKind::List, false));
  EXPECT_EQ(f.server.count("/list"), 1u);

  // Refresh asks again with the entity tag; a 304 renews fetchedAt only.
  auto renewed = f.page("/list", FetchKind::List, true);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(f.server.count("/list"), 2u);
  EXPECT_EQ(f.server.requests("/list").at(1).header("If-None-Match"), "\"v1\"");
  // The start time plus the 59'999 ms advanced above: the 304 stamped the copy with the current
  // time.
  EXPECT_EQ(renewed->fetched_ms, 1'700'000'059'999u);
  EXPECT_FALSE(renewed->stale);
  EXPECT_EQ(minetric_fetched_at(renewed->fetched_ms), "2023-11-14T22:14:19.999Z");
  EXPECT_EQ(minetric_fetched_at(253'402'300'800'000), "1970-01-01T00:00:00Z");

  // A lookup copy stays fresh for a day.
  f.server.route("/lookup", Reply{.body = std::string(kPage)});
  ASSERT_TRUE(f.page("/lookup", FetchKind::Lookup, false));
  // Again one millisecond short of the limit, here 86'400'000 ms.
  f.clock->advance(std::chrono::milliseconds(86'399'999));
  ASSERT_TRUE(f.page("/lookup", FetchKind::Lookup, false));
  EXPECT_EQ(f.server.count("/lookup"), 1u);
}

TEST(MinetricClient, FailuresServeTheStaleCopy) {
  Fixture f;
  // The first reply fills the cache; the others fail by status, by a page number of the wrong
  // type, and by a 404, which for a list is an ordinary failure.
  f.server.route("/list", std::vector<Reply>{Reply{.body = std::string(kPage)}, Reply{.status = 500},
                                             Reply{.body = R"({"page":"x"})"}, Reply{.status = 404}});
  ASSERT_TRUE(f.page("/list", FetchKind::List, false));
  for (int i = 0; i < 3; ++i) {
    auto got = f.page("/list", FetchKind::List, true);
    ASSERT_TRUE(got) << i << " " << got.error().to_string();
    ASSERT_TRUE(got->stale) << i;
    EXPECT_EQ(got->fetched_ms, 1'700'000'000'000u);  // the old copy, untouched by the refused decode
  }
  // Without a copy the error itself.
  f.server.route("/none", Reply{.status = 500});
  auto none = f.page("/none", FetchKind::List, false);
  ASSERT_FALSE(none);
  // A 500 is reported as a network error, not as one of the directory's own error codes.
  EXPECT_TRUE(none.error().get<core::NetworkError>());
}

TEST(MinetricClient, NotFoundDetailNeverServesStale) {
  Fixture f;
  std::string seen;
  // This decoder accepts any body, so the stored "{}" could be served; the failure below therefore
  // comes from the 404 rule and not from an unusable copy.
  const auto decode = [&](std::string_view body) -> core::Status {
    seen = std::string(body);
    return {};
  };
  f.server.route("/d", std::vector<Reply>{Reply{.body = "{}"}, Reply{.status = 404}});
  ASSERT_TRUE(f.client.fetch(f.server.url("/d"), FetchKind::Detail, false, decode));
  auto gone = f.client.fetch(f.server.url("/d"), FetchKind::Detail, true, decode);
  ASSERT_FALSE(gone);
  const auto* area = gone.error().get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "minetric_unknown_server");
  EXPECT_EQ(area->said.english, "Minetric doesn't track this server.");
}

TEST(MinetricClient, PacingAndRetryAfter) {
  Fixture f;
  f.server.route("/busy", Reply{.status = 429, .headers = {{"Retry-After", "120"}}});
  auto limited = f.page("/busy", FetchKind::List, false);
  ASSERT_FALSE(limited);
  const auto* area = limited.error().get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "minetric_rate_limited");
  // The wait in the error is the header's 120, in seconds.
  EXPECT_EQ(area->said.params.at(0).value, core::ParamValue(std::int64_t{120}));
  // Blocked: nothing is sent for the next 120 s.
  f.clock->advance(100s);
  f.server.route("/ok", Reply{.body = std::string(kPage)});
  auto paced = f.page("/ok", FetchKind::List, false);
  ASSERT_FALSE(paced);
  // 100 of the 120 seconds have passed, which leaves 20. The block was set by "/busy" but holds
  // for "/ok" too, since pacing belongs to the client and not to a URL.
  EXPECT_EQ(paced.error().get<core::AreaError>()->said.params.at(0).value, core::ParamValue(std::int64_t{20}));
  EXPECT_EQ(f.server.count("/ok"), 0u);
  f.clock->advance(20s);
  // The 429's own instant has aged out: eight list requests fit, the ninth
  // waits (and, being refused here, serves the copy).
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.page("/ok", FetchKind::List, true)) << i;
  auto ninth = f.page("/ok", FetchKind::List, true);
  ASSERT_TRUE(ninth);
  ASSERT_TRUE(ninth->stale);
  EXPECT_EQ(ninth->stale->get<core::AreaError>()->said.code, "minetric_rate_limited");
  // The count matters because a paced call would also have succeeded with a stale copy: 8 shows
  // that each call in the loop was really sent and the ninth was not.
  EXPECT_EQ(f.server.count("/ok"), 8u);
}

TEST(MinetricClient, OversizedAnswersAreRefusedWhileReading) {
  Fixture f;
  f.server.route("/big", Reply{.body = std::string(kMinetricBodyLimit + 1, ' ')});
  // Padded with spaces to exactly the limit; JSON allows trailing whitespace, so the page still
  // decodes. With "/big" one byte longer, the two cover both sides of the limit.
  f.server.route("/edge", Reply{.body = std::string(kPage) + std::string(kMinetricBodyLimit - kPage.size(), ' ')});
  auto big = f.page("/big", FetchKind::List, false);
  ASSERT_FALSE(big);
  const auto* data = big.error().get<core::InvalidDataError>();
  ASSERT_TRUE(data) << big.error().to_string();
  // A body of spaces would fail to decode as well, so the reason is compared to show that the size
  // check refused it.
  EXPECT_EQ(data->reason, "the answer is too large");
  EXPECT_TRUE(f.page("/edge", FetchKind::List, false));
}

// A directory that answers 2 bytes a second, or holds its answer back: the
// request ends at the deadline as timed out, and a stale copy stands in.
TEST(MinetricClient, SlowAnswersEndAtTheDeadline) {
  using namespace std::chrono_literals;
  Fixture f;
  // Set before the first fetch, as each request copies the deadline when it is built.
  f.client.answer_deadline = 400ms;
  f.server.route("/held", Reply{.body = std::string(kPage), .delay = 120s});
  // The one-second gap between chunks is longer than the whole deadline, so a limit on the total
  // time ends this request even though bytes keep coming.
  f.server.route("/trickle", Reply{.body = std::string(kPage), .chunk_size = 2, .chunk_delay = 1s});
  for (const char* path : {"/held", "/trickle"}) {
    SCOPED_TRACE(path);
    auto got = f.page(path, FetchKind::List, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(core::error_code(got.error()), "network_timed_out") << got.error().to_string();
  }
  // The first reply is prompt and seeds the copy; the second is held back, so the refresh times
  // out and the copy stands in.
  f.server.route(
      "/list", std::vector<Reply>{Reply{.body = std::string(kPage)}, Reply{.body = std::string(kPage), .delay = 120s}});
  ASSERT_TRUE(f.page("/list", FetchKind::List, false));
  auto stale = f.page("/list", FetchKind::List, true);
  ASSERT_TRUE(stale) << stale.error().to_string();
  ASSERT_TRUE(stale->stale);
  EXPECT_EQ(core::error_code(*stale->stale), "network_timed_out");
}

TEST(MinetricClient, HistoryFreshnessAndStoredFiles) {
  Fixture f;
  f.server.route("/h", Reply{.body = R"({"range":"24h","points":[]})", .etag = "\"h1\""});
  ServerHistory h;
  const auto decode = [&](std::string_view body) -> core::Status {
    h = VARU_TRY(decode_server_history(body));
    return {};
  };
  ASSERT_TRUE(f.client.fetch(f.server.url("/h"), FetchKind::History, false, decode, 300'000ms));
  // With 300'000 ms of freshness, an age of 299'999 is served from the cache. One more millisecond
  // makes the age equal to the limit, which is no longer fresh, and a second request goes out.
  f.clock->advance(std::chrono::milliseconds(299'999));
  ASSERT_TRUE(f.client.fetch(f.server.url("/h"), FetchKind::History, false, decode, 300'000ms));
  EXPECT_EQ(f.server.count("/h"), 1u);
  f.clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(f.client.fetch(f.server.url("/h"), FetchKind::History, false, decode, 300'000ms));
  EXPECT_EQ(f.server.count("/h"), 2u);
  EXPECT_EQ(h.range, "24h");
  // The copy is on disk for the next run.
  const auto body = f.client.cache().path(f.server.url("/h"));
  EXPECT_EQ(TempDir::read(body), R"({"range":"24h","points":[]})");
  // The tag includes its own quotes, so they appear escaped in the JSON of the ".meta" file beside
  // the body.
  EXPECT_NE(TempDir::read(body.string() + ".meta").find("\"etag\":\"\\\"h1\\\"\""), std::string::npos);
}

}  // namespace
}  // namespace varu::online
