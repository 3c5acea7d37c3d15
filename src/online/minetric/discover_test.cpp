/*
 * Runs list requests through a real client against a fake Minetric service, and checks two helpers
 * on their own: how long a history range stays fresh, and how a server's version label is made.
 * The list test follows one query from its text form to the request target, then through a failed
 * refresh and a refused query. A manual clock supplies the time, so the expected instants are
 * exact.
 */
#include "online/minetric/discover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/command_error.h"
#include "online/minetric/server_list.h"
#include "tests/support/fake_minetric.h"
#include "tests/support/temp_dir.h"

namespace varu::online {
namespace {

using namespace std::chrono_literals;
using varu::testing::FakeMinetric;
using varu::testing::TempDir;

struct Fixture {
  FakeMinetric minetric;
  TempDir dir;
  // 2023-11-14T22:13:20Z on the calendar.
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>(
      core::async::Clock::time_point{} + std::chrono::hours(1000),
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
  // Members are initialised in declaration order, so the client must stay below the fake, the
  // directory and the clock it is built from. It is also destroyed before them.
  MinetricClient client{minetric.base_url(), dir.path(), *core::HttpClient::build({}), clock};
};

TEST(MinetricDiscover, HistoryRanges) {
  // Ranges match exactly: a capital letter or a leading space gives no freshness time instead of a
  // default.
  const std::vector<std::pair<std::string, std::optional<std::chrono::seconds>>> cases{
      {"24h", 300s}, {"7d", 900s},   {"30d", 3600s},       {"90d", 3600s},       {"1y", 21600s},
      {"all", 21600s}, {"30D", std::nullopt}, {"", std::nullopt}, {" 7d", std::nullopt}, {"ALL", std::nullopt},
  };
  for (const auto& [range, want] : cases) EXPECT_EQ(history_range_fresh(range), want) << range;
}

TEST(MinetricDiscover, VersionLabel) {
  struct Case {
    std::optional<std::string> range, version, want;
  };
  // A usable range wins over the version text and loses its ".x" parts. "any" or no range falls
  // back to the numbers in the version text, and with no number there the label ends up absent,
  // even where "any" stood before.
  const std::vector<Case> cases{
      {"1.8.x-1.21.x", "Paper 1.20.4", "1.8 - 1.21"},
      {"any", "Paper 1.20.4", "1.20.4"},
      {std::nullopt, "Velocity 1.8.8, 1.12.2", "1.8.8 - 1.12.2"},
      {"any", "Velocity", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TrackedServer s{.version = c.version, .version_range = c.range};
    apply_version_label(s);
    EXPECT_EQ(s.version_range, c.want) << c.range.value_or("-") << " / " << c.version.value_or("-");
    // The label goes into version_range, and the version text must come through unchanged.
    EXPECT_EQ(s.version, c.version);
  }
}

// The list goes out as the exact query text, and a failed refresh serves the
// page from before.
TEST(MinetricDiscover, ListServersThroughTheFake) {
  Fixture f;
  f.minetric.add_server("s1", R"({"id":"s1","name":"Red Stone","address":"red.example.com","players":5})");
  f.minetric.add_server("s2", R"({"id":"s2","address":"blue.example.com"})");
  // The spaces around q and the blank tag are deliberate: the target below must show q trimmed and
  // the blank tag left out.
  ServerQuery query{.q = " red stone ", .language = "en", .sort = ServerSort::Peak, .tags = {"pvp", "  ", "skyblock"}};
  auto first = minetric_list_servers(FetchKind::List, f.client, query, false);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->data.servers.size(), 1u);
  EXPECT_EQ(first->data.servers[0].players, 5u);
  // The wall time comes from the manual clock: 1,700,000,000,000 ms is this instant.
  EXPECT_EQ(first->fetched_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(f.minetric.requests().at(0).target,
            "/v1/tracker/servers?platform=minecraft_java&sort=peak&language=en&tag=pvp&tag=skyblock&q=red+stone&page=1");

  f.minetric.queue(std::string(FakeMinetric::kListPath), {.status = 500});
  // After this second a newly fetched page would read 22:13:21, so the unchanged 22:13:20 below
  // shows that the old page kept its own time.
  f.clock->advance(std::chrono::milliseconds(1'000));
  auto stale = minetric_list_servers(FetchKind::List, f.client, query, true);
  ASSERT_TRUE(stale) << stale.error().to_string();
  EXPECT_EQ(stale->data.servers.size(), 1u);
  EXPECT_EQ(stale->fetched_at, "2023-11-14T22:13:20Z");
  ASSERT_TRUE(stale->stale);
  // The call still succeeds with the old page; the failure is reported only through this field.
  EXPECT_EQ(stale->stale->code, "network");

  // A bad query is refused before anything is sent.
  const auto before = f.minetric.total_requests();
  // One letter is under the region's minimum of two, so building the URL fails before the fetch is
  // reached.
  auto bad = minetric_list_servers(FetchKind::List, f.client, ServerQuery{.region = "e"}, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_user_message(bad.error()), "\"e\" isn't a region Minetric knows.");
  EXPECT_EQ(f.minetric.total_requests(), before);
}

}  // namespace
}  // namespace varu::online
