#include "app/commands/online/discover_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/commands/dispatch_test_support.h"
#include "core/util/time.h"
#include "online/minetric/client.h"
#include "tests/support/fake_minetric.h"

namespace varu::app {
namespace {

using varu::testing::FakeMinetric;

class DiscoverCommands : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    client = std::make_shared<online::MinetricClient>(minetric.base_url(), paths.cache_dir(),
                                                      *core::HttpClient::build({}));
    app.state().manage(client);
  }

  // A minimal server object.
  static std::string server(const std::string& id, const std::string& address, const std::string& extra = "") {
    return fmt::format(R"({{"id":"{}","address":"{}"{}}})", id, address, extra.empty() ? "" : "," + extra);
  }

  // `fetchedAt` of an answer lies within the last minute.
  static bool current(const testing::Reply& r) {
    const auto at = core::parse_rfc3339(r.value.value("fetchedAt", ""));
    const auto now = static_cast<std::int64_t>(core::now_unix_ms());
    return at && core::unix_ms_of(*at) <= now && core::unix_ms_of(*at) > now - 60'000;
  }

  FakeMinetric minetric;
  std::shared_ptr<online::MinetricClient> client;
};

TEST_F(DiscoverCommands, FindSkipsHostsTheDirectoryCantList) {
  for (const std::string address : {"192.168.1.20", "localhost:25565", "mc.1-2-3-4.nip.io", "a.nip.io:25566"}) {
    const auto r = call("discover_find", {{"address", address}});
    ASSERT_TRUE(r.ok) << address << ": " << r.text;
    EXPECT_TRUE(r.text.starts_with(R"({"data":null,"fetchedAt":")")) << r.text;
    EXPECT_EQ(r.value.size(), 2u) << r.text;
    EXPECT_TRUE(current(r)) << r.text;
  }
  EXPECT_EQ(minetric.total_requests(), 0u);
}

TEST_F(DiscoverCommands, FindMatchesTheAddressKey) {
  minetric.add_server("s1", server("s1", "play.example.com"));
  minetric.add_server("s2", server("s2", "play.example.com:25566"));
  minetric.add_server("s3", server("s3", "Play.Example.com:25565", R"("name":"second of the key")"));
  minetric.add_server("s4", server("s4", "other.example.com:25565", R"("version":"Paper 1.20.4")"));
  struct Case {
    std::string address;
    std::string want_id;  // "" for null
    std::string search;
  };
  const std::vector<Case> cases{
      {"PLAY.Example.com", "s1", "play.example.com"},
      {"play.example.com:25565", "s1", "play.example.com"},
      {" play.example.com:25566", "s2", "play.example.com"},
      {"play.example.com:25567", "", "play.example.com"},
      {"Other.Example.com", "s4", "other.example.com"},
      {"nowhere.example.com", "", "nowhere.example.com"},
  };
  for (const auto& c : cases) {
    const auto before = minetric.requests();
    const auto r = call("discover_find", {{"address", c.address}});
    ASSERT_TRUE(r.ok) << c.address << ": " << r.text;
    if (c.want_id.empty()) {
      EXPECT_TRUE(r.value["data"].is_null()) << c.address << ": " << r.text;
    } else {
      EXPECT_EQ(r.value["data"].value("id", ""), c.want_id) << c.address;
    }
    EXPECT_FALSE(r.value.contains("stale"));
    const auto sent = minetric.requests();
    if (sent.size() > before.size()) {
      EXPECT_EQ(sent.back().target,
                fmt::format("/v1/tracker/servers?platform=minecraft_java&sort=players&q={}&page=1", c.search));
    }
  }
  // One request per search text: the lookup page is kept for a day.
  EXPECT_EQ(minetric.count(FakeMinetric::kListPath), 3u);
  const auto r = call("discover_find", {{"address", "other.example.com"}});
  EXPECT_EQ(r.value["data"].value("versionRange", ""), "1.20.4");
  EXPECT_EQ(r.value["data"].value("version", ""), "Paper 1.20.4");
  EXPECT_EQ(minetric.count(FakeMinetric::kListPath), 3u);
}

TEST_F(DiscoverCommands, ArgumentErrorsQuoteTheArgumentAndSendNothing) {
  const std::string long_id(65, 'a');
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string message;
  };
  const std::vector<Case> cases{
      {"discover_find", {{"address", " play.example.com:99999"}}, "\" play.example.com:99999\" isn't a server address."},
      {"discover_find", {{"address", ""}}, "\"\" isn't a server address."},
      {"discover_server", {{"id", long_id}}, "\"" + long_id + "\" isn't a Minetric server id."},
      {"discover_server", {{"id", ""}}, "\"\" isn't a Minetric server id."},
      {"discover_server", {{"id", "-a"}}, "\"-a\" isn't a Minetric server id."},
      {"discover_history", {{"id", "aB"}, {"range", "7d"}}, "\"aB\" isn't a Minetric server id."},
      {"discover_history", {{"id", "s1"}, {"range", "30D"}}, "\"30D\" isn't a history range."},
      {"discover_history", {{"id", "s1"}, {"range", ""}}, "\"\" isn't a history range."},
      {"discover_history", {{"id", "Bad Id"}, {"range", "1Y"}}, "\"1Y\" isn't a history range."},
  };
  for (const auto& c : cases) {
    const auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.text, fmt::format(R"({{"code":"invalid_input","message":{}}})", nlohmann::json(c.message).dump()));
  }
  EXPECT_EQ(minetric.total_requests(), 0u);

  // Missing and mistyped arguments are the dispatcher's plain refusals.
  const auto missing = call("discover_history", {{"id", "s1"}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "command discover_history missing required key range");
  const auto mistyped = call("discover_server", {{"id", "s1"}, {"refresh", "yes"}});
  ASSERT_FALSE(mistyped.ok);
  EXPECT_TRUE(mistyped.value.is_string()) << mistyped.text;

  // A 64-character id is asked for.
  const std::string id64(64, 'a');
  const auto unknown = call("discover_server", {{"id", id64}});
  EXPECT_EQ(unknown.code(), "minetric_unknown_server") << unknown.text;
  EXPECT_EQ(minetric.count(FakeMinetric::detail_path(id64)), 1u);
}

TEST_F(DiscoverCommands, ServerDetailAnswer) {
  minetric.add_server("s1", server("s1", "play.example.com", R"("name":"Example","version_range":"any","version":"Paper 1.20.4")"));
  const auto r = call("discover_server", {{"id", "s1"}});
  ASSERT_TRUE(r.ok) << r.text;
  const std::string fetched = r.value.value("fetchedAt", "");
  EXPECT_TRUE(current(r));
  EXPECT_EQ(r.text, fmt::format(R"({{"data":{{"id":"s1","name":"Example","address":"play.example.com",)"
                                R"("pageUrl":"{}/s/s1","languages":[],"tags":[],"verified":false,"flags":[],)"
                                R"("online":false,"version":"Paper 1.20.4","versionRange":"1.20.4",)"
                                R"("hourly24h":[],"record":{{}},"uptime":{{}}}},"fetchedAt":"{}"}})",
                                minetric.base_url(), fetched));

  // A fresh copy is answered without a request; a refresh that fails serves
  // it with the failure.
  ASSERT_TRUE(call("discover_server", {{"id", "s1"}}).ok);
  EXPECT_EQ(minetric.count(FakeMinetric::detail_path("s1")), 1u);
  minetric.queue(FakeMinetric::detail_path("s1"), {.status = 500});
  const auto stale = call("discover_server", {{"id", "s1"}, {"refresh", true}});
  ASSERT_TRUE(stale.ok) << stale.text;
  EXPECT_EQ(stale.value["data"], r.value["data"]);
  EXPECT_EQ(stale.value["fetchedAt"], fetched);
  ASSERT_TRUE(stale.value.contains("stale")) << stale.text;
  EXPECT_EQ(stale.value["stale"]["code"], "network");
  const std::string host = minetric.base_url().substr(std::string_view("http://").size());
  EXPECT_TRUE(stale.text.ends_with(fmt::format(
      R"(}},"fetchedAt":"{}","stale":{{"code":"network","params":{{"host":"{}","status":500}},)"
      R"("message":"{} answered with an error (500). Try again later.",)"
      R"("detail":"request to {}/v1/tracker/servers/s1 failed with status 500"}}}})",
      fetched, host, host, minetric.base_url())))
      << stale.text;

  // A 404 never serves the copy from before.
  minetric.queue(FakeMinetric::detail_path("s1"), FakeMinetric::json_reply("{}", 404));
  const auto gone = call("discover_server", {{"id", "s1"}, {"refresh", true}});
  EXPECT_EQ(gone.text, R"({"code":"minetric_unknown_server","message":"Minetric doesn't track this server."})");
}

TEST_F(DiscoverCommands, HistoryAnswerAndRateLimit) {
  minetric.add_history("s1", "7d",
                       R"({"range":"7d","points":[{"at":"2026-01-02T09:00:00Z","avg":3},)"
                       R"({"at":"2026-01-02","avg":4},{"at":"2026-01-02T10:00:00+01:00","avg":5},)"
                       R"({"at":"2026-01-02T10:00:00Z","avg":null}]})");
  const auto r = call("discover_history", {{"id", "s1"}, {"range", "7d"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, fmt::format(R"({{"data":{{"range":"7d","times":[1767344400000,1767348000000],"players":[3,null]}},)"
                                R"("fetchedAt":"{}"}})",
                                r.value.value("fetchedAt", "")));
  EXPECT_EQ(minetric.requests().at(0).target, "/v1/tracker/servers/s1/history?range=7d");

  // Without a copy, a 429 fails with its wait.
  minetric.queue(FakeMinetric::history_path("s1"),
                 {.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}});
  const auto limited = call("discover_history", {{"id", "s1"}, {"range", "24h"}});
  ASSERT_FALSE(limited.ok);
  EXPECT_EQ(limited.code(), "minetric_rate_limited") << limited.text;
  EXPECT_TRUE(limited.value["params"].contains("seconds")) << limited.text;
  // The pacing now refuses at once, and the other range's copy is served.
  const auto paced = call("discover_history", {{"id", "s1"}, {"range", "7d"}, {"refresh", true}});
  ASSERT_TRUE(paced.ok) << paced.text;
  EXPECT_EQ(paced.value["stale"]["code"], "minetric_rate_limited");
  EXPECT_EQ(minetric.count(FakeMinetric::history_path("s1")), 2u);
}

}  // namespace
}  // namespace varu::app

namespace varu::app {
namespace {

class DiscoverServers : public DiscoverCommands {
 protected:
  void SetUp() override {
    DiscoverCommands::SetUp();
    minetric.add_server("ab", server("ab", "ab.net", R"("tags":["pvp","eco"],"version_range":"any","version":"Paper 1.20.4")"));
    minetric.add_server("a", server("a", "a.net", R"("tags":["pvp"])"));
    // The directory reader lowers tags, so exactness shows on a longer one.
    minetric.add_server("near", server("near", "near.net", R"("tags":["pvp","economy"])"));
    minetric.add_server("none", server("none", "none.net"));
    minetric.tag_rules(true);
  }
  std::vector<std::string> ids(const testing::Reply& r) {
    std::vector<std::string> out;
    for (const auto& s : r.value["data"]["servers"]) out.push_back(s.value("id", ""));
    return out;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : minetric.requests(FakeMinetric::kListPath)) out.push_back(r.target);
    return out;
  }
};

TEST_F(DiscoverServers, SeveralTagsFallBackToTheFirstOnceAndForAll) {
  const std::string both = "/v1/tracker/servers?platform=minecraft_java&sort=players&tag=pvp&tag=eco&page=1";
  const std::string first = "/v1/tracker/servers?platform=minecraft_java&sort=players&tag=pvp&page=1";
  auto r = call("discover_servers", {{"query", {{"tags", {"pvp", "eco"}}}}});
  ASSERT_TRUE(r.ok) << r.text;
  // Filtered here, tag by exact tag; the counts are the first tag's.
  EXPECT_EQ(ids(r), std::vector<std::string>{"ab"});
  EXPECT_EQ(r.value["data"]["total"], 3);
  EXPECT_FALSE(r.value.contains("stale"));
  EXPECT_EQ(r.value["data"]["servers"][0]["versionRange"], "1.20.4");  // from `version`
  EXPECT_EQ(targets(), (std::vector<std::string>{both, first}));
  EXPECT_TRUE(client->single_tag_only.load());

  // Later queries with several tags go straight to one; one tag is one request.
  r = call("discover_servers", {{"query", {{"tags", {"eco", "pvp"}}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(ids(r), std::vector<std::string>{"ab"});
  r = call("discover_servers", {{"query", {{"tags", {"pvp"}}, {"sort", "peak"}}}, {"refresh", nullptr}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(ids(r), (std::vector<std::string>{"ab", "a", "near"}));
  EXPECT_EQ(targets().size(), 4u);
  EXPECT_EQ(targets()[2], "/v1/tracker/servers?platform=minecraft_java&sort=players&tag=eco&page=1");
  EXPECT_EQ(targets()[3], "/v1/tracker/servers?platform=minecraft_java&sort=peak&tag=pvp&page=1");
}

TEST_F(DiscoverServers, OtherRefusalsAreErrorsAndKeepTheFlag) {
  // A 400 of a one-tag query, and a 500 of a two-tag one.
  minetric.queue(std::string(FakeMinetric::kListPath), FakeMinetric::json_reply("{}", 400));
  auto r = call("discover_servers", {{"query", {{"tags", {"pvp"}}}}});
  EXPECT_FALSE(r.ok) << r.text;
  minetric.queue(std::string(FakeMinetric::kListPath), FakeMinetric::json_reply("{}", 500));
  r = call("discover_servers", {{"query", {{"tags", {"pvp", "eco"}}}}});
  EXPECT_FALSE(r.ok) << r.text;
  EXPECT_FALSE(client->single_tag_only.load());
  EXPECT_EQ(targets().size(), 2u);
}

TEST_F(DiscoverServers, BadQueriesAreRefusedBeforeAnyRequest) {
  for (const nlohmann::json& query : {nlohmann::json{{"sort", "newest"}}, nlohmann::json{{"page", -1}},
                                      nlohmann::json{{"language", 5}}, nlohmann::json{{"tags", "pvp"}}}) {
    const auto r = call("discover_servers", {{"query", query}});
    ASSERT_FALSE(r.ok) << query.dump();
    EXPECT_TRUE(r.value.is_string()) << r.text;
    EXPECT_NE(r.text.find("invalid args `query` for command `discover_servers`"), std::string::npos) << r.text;
  }
  const auto missing = call("discover_servers");
  EXPECT_EQ(missing.value, "command discover_servers missing required key query");
  EXPECT_EQ(minetric.total_requests(), 0u);

  // Null and missing filters are the same.
  const auto r = call("discover_servers", {{"query", {{"q", nullptr}, {"language", nullptr}, {"page", nullptr}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(ids(r), (std::vector<std::string>{"ab", "a", "near", "none"}));
  EXPECT_TRUE(r.text.starts_with(R"({"data":{"servers":[)")) << r.text;
}

}  // namespace
}  // namespace varu::app
