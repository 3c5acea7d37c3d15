#include "online/share_links/links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "online/share_code.h"
#include "online/share_links/share_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::online {
namespace {

using J = nlohmann::ordered_json;
using testing::Entry;
using testing::recipe;
using testing::serve_entry;

std::string code_of(const core::Result<std::string>& r) { return r ? *r : "error:" + r.error().to_string(); }

std::string area_code(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->said.code : e.to_string();
}
std::string area_detail(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->detail.value_or("") : "";
}

TEST(ParseShareLink, ReadsTheThreeFormsAndRefusesTheRest) {
  const std::string page = share_page_prefix();
  struct Case {
    std::string text;
    std::string code;  // empty: share_bad_link
  };
  const Case cases[] = {
      {"  varu://share/AbCd1234 \n", "AbCd1234"},
      {"AbCd1234", "AbCd1234"},
      {"\u00a0AbCd1234\t", "AbCd1234"},
      {page + "AbCd1234?x=1", "AbCd1234"},
      {"VARU://SHARE/AbCd1234/", "AbCd1234"},
      {"AbCd123", ""},
      {"AbCd-234", ""},
      {"https://elsewhere.example/p/AbCd1234", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_share_link(c.text);
    if (c.code.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(area_code(r.error()), "share_bad_link") << c.text;
      EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "This isn't a Varu share link.");
    } else {
      EXPECT_EQ(code_of(r), c.code) << c.text;
    }
  }
}

class FetchShare : public ::testing::Test {
 protected:
  void SetUp() override {
    modrinth_client = testing::modrinth_client(modrinth);
    ASSERT_TRUE(modrinth_client);
  }
  core::Result<SharedOpenedShare> fetch(const std::string& code, const J& spec, std::uint64_t version = 1) {
    service.put_share(code, {.spec = spec, .version = version});
    return fetch_share(*links, *modrinth_client, code);
  }

  varu::testing::FakeVaruService service;
  varu::testing::FakeModrinth modrinth;
  std::shared_ptr<content::ModrinthClient> modrinth_client;
  // The cache reads the clock of the runtime this thread is in.
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  core::async::Runtime::Enter in_rt{rt};
  std::shared_ptr<ShareLinks> links = testing::share_links(service);
};

TEST_F(FetchShare, ReadsTheRecipeWithItsDefaultsAndRefusesDamagedOnes) {
  J bare{{"format", 1}, {"name", "P"}, {"minecraft", "1.21"}, {"loader", {{"kind", "vanilla"}}}};
  auto ok = fetch("Aaaa0001", bare, 7);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ((*ok)->version, 7u);
  EXPECT_FALSE((*ok)->spec.icon);
  EXPECT_TRUE((*ok)->spec.content.empty() && (*ok)->spec.missing.empty() && (*ok)->spec.files.empty());
  EXPECT_FALSE((*ok)->spec.server);
  EXPECT_FALSE((*ok)->spec.shared_by);

  J extra = bare;
  extra["unknown"] = {{"deep", 1}};
  extra["loader"]["more"] = true;
  EXPECT_TRUE(fetch("Aaaa0002", extra));

  J no_enabled = recipe({{.project = "P1", .version = "V1", .file = "a.jar"}});
  no_enabled["content"][0].erase("enabled");
  serve_entry(modrinth, {.project = "P1", .version = "V1", .file = "a.jar"}, "https://cdn.modrinth.com/a.jar");
  auto on = fetch("Aaaa0003", no_enabled);
  ASSERT_TRUE(on) << on.error().to_string();
  EXPECT_TRUE((*on)->spec.content.at(0).enabled);

  struct Bad {
    std::string name;
    J spec;
    std::string code;
    std::string detail;  // "" when not checked
  };
  J no_loader = bare;
  no_loader.erase("loader");
  J null_enabled = no_enabled;
  null_enabled["content"][0]["enabled"] = nullptr;
  J format0 = bare;
  format0["format"] = 0;
  J format2 = bare;
  format2["format"] = 2;
  J many = bare;
  many["content"] = J::array();
  for (int i = 0; i < 1001; ++i)
    many["content"].push_back(Entry{.project = "P1", .version = "V1", .file = "m" + std::to_string(i) + ".jar"}.json());
  const Bad bad[] = {
      {"string", "text", "share_invalid", ""},
      {"number", 5, "share_invalid", ""},
      {"null", nullptr, "share_invalid", ""},
      {"no loader", no_loader, "share_invalid", "missing field `loader`"},
      {"null enabled", null_enabled, "share_invalid", ""},
      {"format 0", format0, "share_invalid", "format 0"},
      {"format 2", format2, "share_too_new", ""},
      {"1001 entries", many, "share_invalid", "too many entries"},
  };
  int n = 10;
  for (const Bad& b : bad) {
    auto r = fetch("Bbbb00" + std::to_string(n++), b.spec);
    ASSERT_FALSE(r) << b.name;
    EXPECT_EQ(area_code(r.error()), b.code) << b.name;
    if (!b.detail.empty()) {
      EXPECT_EQ(area_detail(r.error()), b.detail) << b.name;
    }
  }
  EXPECT_EQ(links->cache.size(), 3u);  // only what opened
}

TEST_F(FetchShare, AKeyGivenTwiceFailsTheRead) {
  // Only the raw text can repeat a key.
  service.push(varu::testing::FakeVaruService::share_path("Dupe0001"),
               {.status = 200,
                .body = R"({"code":"Dupe0001","version":1,"spec":{"format":1,"name":"a","name":"b",)"
                        R"("minecraft":"1.21","loader":{"kind":"vanilla"}},"createdAt":"x","updatedAt":"x"})",
                .content_type = "application/json"});
  service.put_share("Dupe0001", {.spec = J::object()});
  auto r = fetch_share(*links, *modrinth_client, "Dupe0001");
  ASSERT_FALSE(r);
  EXPECT_EQ(area_code(r.error()), "share_invalid");
  EXPECT_EQ(area_detail(r.error()), "duplicate field `name`");
}

TEST_F(FetchShare, AThousandEntriesOfEachListPass) {
  J spec = recipe({});
  for (int i = 0; i < 1000; ++i) {
    spec["content"].push_back(Entry{.project = "P" + std::to_string(i),
                                    .version = "V" + std::to_string(i),
                                    .file = "m" + std::to_string(i) + ".jar"}
                                  .json());
    spec["missing"].push_back({{"kind", "mod"}, {"fileName", "x" + std::to_string(i) + ".jar"}});
  }
  auto r = fetch("Many0001", spec);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ((*r)->unavailable.size(), 1000u);
}

TEST_F(FetchShare, SplitsTheContentByWhatModrinthCanStillServe) {
  const Entry ok{.project = "P1", .version = "V1", .file = "ok.jar"};
  const Entry upper{.project = "P2", .version = "V2", .file = "upper.jar", .sha1 = std::string(40, 'a')};
  const Entry gone{.project = "P3", .version = "V3", .file = "gone.jar"};
  const Entry other{.project = "P4", .version = "V4", .file = "other.jar"};
  const Entry wrong_hash{.project = "P5", .version = "V5", .file = "hash.jar"};
  const Entry no_url{.project = "P6", .version = "V6", .file = "nourl.jar"};
  serve_entry(modrinth, ok, "https://cdn.modrinth.com/ok.jar", "Okay Mod");
  serve_entry(modrinth, Entry{upper.project, upper.version, upper.file, "mod", true, std::string(40, 'A')},
              "https://cdn.modrinth.com/upper.jar");
  serve_entry(modrinth, Entry{"P-else", other.version, other.file}, "https://cdn.modrinth.com/other.jar");
  serve_entry(modrinth, Entry{wrong_hash.project, wrong_hash.version, "x.jar"}, "https://cdn.modrinth.com/x.jar");
  serve_entry(modrinth, no_url, "");
  auto r = fetch("Mixd0001", recipe({ok, upper, gone, other, wrong_hash, no_url}));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ((*r)->available.size(), 2u);
  EXPECT_EQ((*r)->available[0].entry.file_name, "ok.jar");
  EXPECT_EQ((*r)->available[0].file.url, "https://cdn.modrinth.com/ok.jar");
  EXPECT_EQ((*r)->available[1].entry.file_name, "upper.jar");
  std::vector<std::string> unavailable;
  for (const auto& u : (*r)->unavailable) unavailable.push_back(u.file_name);
  EXPECT_EQ(unavailable, (std::vector<std::string>{"gone.jar", "other.jar", "hash.jar", "nourl.jar"}));
  EXPECT_EQ((*r)->names.at("P1"), "Okay Mod");
  EXPECT_EQ(modrinth.count("/v2/versions"), 1u);
  EXPECT_EQ(modrinth.count("/v2/projects"), 1u);
}

TEST_F(FetchShare, NamesThatFailLeaveTheLinkOpenButVersionsThatFailDont) {
  const Entry e{.project = "P1", .version = "V1", .file = "a.jar"};
  serve_entry(modrinth, e, "https://cdn.modrinth.com/a.jar", "A");
  modrinth.route("/v2/projects", {{.status = 400, .body = "{}", .content_type = "application/json"}});
  varu::testing::TempDir dir;
  varu::testing::LogCapture log(dir, "varu_content::share=debug");
  auto r = fetch("Name0001", recipe({e}));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE((*r)->names.empty());
  EXPECT_EQ(log.count("share: project names not fetched: "), 1u) << log.text();

  modrinth.route("/v2/versions", {{.status = 400, .body = "{}", .content_type = "application/json"}});
  const Entry f{.project = "P9", .version = "V9", .file = "b.jar"};
  auto failed = fetch("Vers0001", recipe({f}));
  EXPECT_FALSE(failed);
  EXPECT_FALSE(links->cache.fresh("Vers0001"));
}

TEST_F(FetchShare, TheCacheAnswersForTenMinutesAndAFetchDropsStaleEntries) {
  auto first = fetch("Cach0001", recipe({}));
  ASSERT_TRUE(first);
  const auto served = service.count(varu::testing::FakeVaruService::share_path("Cach0001"));
  auto again = fetch_share_cached(*links, *modrinth_client, "Cach0001");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(service.count(varu::testing::FakeVaruService::share_path("Cach0001")), served);
  EXPECT_FALSE(links->cache.fresh("cach0001"));  // case counts

  clock->advance(std::chrono::seconds(599));
  EXPECT_TRUE(links->cache.fresh("Cach0001"));
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(links->cache.fresh("Cach0001"));
  EXPECT_EQ(links->cache.size(), 1u);  // stale, not yet removed
  ASSERT_TRUE(fetch("Cach0002", recipe({})));
  EXPECT_EQ(links->cache.size(), 1u);  // the other code's fetch removed it

  auto refetched = fetch_share_cached(*links, *modrinth_client, "Cach0001");
  ASSERT_TRUE(refetched);
  EXPECT_NE(refetched->get(), first->get());
  EXPECT_EQ(service.count(varu::testing::FakeVaruService::share_path("Cach0001")), served + 1);
}

TEST_F(FetchShare, TwoFetchesOfOneCodeRacingEachStoreAndTheCacheKeepsOne) {
  service.put_share("Race0001", {.spec = recipe({})});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      core::async::Runtime::Enter in{rt};  // on the test's clock
      if (fetch_share(*links, *modrinth_client, "Race0001")) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 2);
  EXPECT_EQ(links->cache.size(), 1u);
  EXPECT_TRUE(links->cache.fresh("Race0001"));
}

TEST_F(FetchShare, AGoneLinkOrNoServiceFailsAndCachesNothing) {
  auto gone = fetch_share(*links, *modrinth_client, "Gone0001");
  ASSERT_FALSE(gone);
  EXPECT_EQ(area_code(gone.error()), "share_not_found");
  ShareLinks off(service_api_client(core::shared_http_client(), std::nullopt));
  auto none = fetch_share(off, *modrinth_client, "Gone0001");
  ASSERT_FALSE(none);
  EXPECT_EQ(area_code(none.error()), "share_unavailable");
  EXPECT_EQ(links->cache.size() + off.cache.size(), 0u);
}

}  // namespace
}  // namespace varu::online
