/*
 * Runs the lists, the game lookup and the joined-games record against a fake service and a
 * temporary data folder. The `Catalogue` fixture ties folder, service and client together: a case
 * sets the service's lists or pushes a single answer, seeds a cache file of a chosen age, then
 * calls the list functions. It checks the ids answered, the number of requests and the text of the
 * cache file. Age is faked through the file's modification time, so ten-minute limits need no
 * waiting. Where a refresh runs in the background, cases poll or wait for an event before they
 * look at its result.
 */
#include "online/catalogue/catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/command_error.h"
#include "tests/support/fake_varu_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using nlohmann::ordered_json;
using testing::FakeVaruService;
using testing::TempDir;
using namespace std::chrono_literals;

// Leaves out `accent`, `tagline` and `tags`, so that the defaults filled in for them show up in
// the cached text.
ordered_json game_json(const std::string& id, const std::string& version = "1.21.1") {
  return {{"id", id}, {"name", "Game " + id}, {"address", id + ".example.com"}, {"gameVersion", version}};
}

// Keeps the list's order, so comparing the result checks the sorting as well as the members.
std::vector<std::string> ids_of(const auto& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.id);
  return out;
}

// Generous limits for the answers that come, so a loaded machine passes.
CatalogueLimits roomy() {
  // `fresh` and `failure_block` keep their defaults of 10 and 5 minutes: an age of 599 s still
  // counts as fresh, and a failure blocks refreshes for the rest of a case unless the case
  // shortens the block.
  const auto bound = testing::timeouts::event();
  return {.request = bound, .wait = bound, .quick_wait = bound};
}

struct Catalogue {
  explicit Catalogue(CatalogueLimits limits = roomy(), bool online = true)
      : api(varu_api_new(*core::HttpClient::build({}), dir.path(),
                         online ? std::optional<std::string>(service.base()) : std::nullopt, core::ApiEnv::Production,
                         limits)) {}

  // A cache file `age` old (negative: in the future).
  std::filesystem::path seed(const std::string& name, const std::string& text, std::chrono::seconds age) const {
    // The path comes from the client's own naming, so the seed lands where the client will look;
    // `dir.write` takes it relative to the folder.
    const auto path = list_cache_path(*api, name);
    dir.write(std::filesystem::relative(path, dir.path()).string(), text);
    set_age(path, age);
    return path;
  }
  // Separate from `seed` because ASSERT macros work only in functions that return void. A failure
  // here ends this function, not the whole case.
  static void set_age(const std::filesystem::path& path, std::chrono::seconds age) {
    // A negative age adds: -86400 s gives a time one day ahead.
    const auto when = std::chrono::system_clock::now() - age;
    // Cutting to whole seconds makes the file up to one second older than asked. An age of 599 s
    // thus lies between 599 and 600 s and leaves less than a second to stay fresh, while 600 s is
    // sure to be stale.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // The service's answer and the cache file share the form {"games": [...]}, so this text serves
  // for both.
  std::string games_doc(std::initializer_list<std::string> ids) const {
    ordered_json games = ordered_json::array();
    for (const auto& id : ids) games.push_back(game_json(id));
    return ordered_json{{"games", games}}.dump();
  }

  // The order matters: members are built in declaration order, and the initialiser of `api` reads
  // `dir` and `service`. At the end the fixture lets go of the client first, then of the service
  // and the folder.
  TempDir dir;
  FakeVaruService service;
  std::shared_ptr<ServiceClient> api;
};

// The address of a service that has stopped: nobody listens there.
std::string closed_base() {
  // The result is made before `closed` is destroyed, so the caller gets a well-formed address
  // whose listener is already gone.
  FakeVaruService closed;
  return closed.base();
}

// In the order the catalogue answers them, since the cases compare whole lists.
const std::vector<std::string> kBuiltinIds = {"skyways", "deepcraft", "hearthvale", "starfall"};

// Only paths and settings are looked at and no list is asked for, so neither an HTTP client nor a
// real "/data" is needed.
TEST(ServiceClientState, FoldersBaseAndLanguage) {
  const std::filesystem::path data = "/data";
  auto prod = varu_api_new(std::nullopt, data, "https://api.example.test///", core::ApiEnv::Production);
  EXPECT_EQ(prod->base, "https://api.example.test");
  EXPECT_EQ(prod->cache_dir, data / "meta" / "varu-api");
  EXPECT_EQ(prod->joined_path, data / "varu-joined.json");
  EXPECT_EQ(list_cache_path(*prod, "games.de"), data / "meta" / "varu-api" / "games.de.json");
  // Every trailing slash goes, so "///" leaves an empty base. That is still a base, unlike the
  // nullopt of a service that is off.
  EXPECT_EQ(varu_api_new(std::nullopt, data, "///", core::ApiEnv::Staging)->base, "");
  auto off = varu_api_new(std::nullopt, data, std::nullopt, core::ApiEnv::Local);
  EXPECT_FALSE(off->base);
  // The local environment has its own cache folder, apart from production's.
  EXPECT_EQ(off->cache_dir, data / "meta" / "varu-api-local");
  EXPECT_EQ(prod->limits.fresh, 600s);
  EXPECT_EQ(prod->limits.failure_block, 300s);
  EXPECT_EQ(prod->limits.quick_wait, 1500ms);
  prod->set_language("pt-BR");
  EXPECT_EQ(prod->language(), "pt-BR");
  // A bad tag resets the language to "en"; it doesn't keep the "pt-BR" set before.
  prod->set_language("no tag!");
  EXPECT_EQ(prod->language(), "en");
}

TEST(CatalogueCache, NoServiceAndNoCacheGiveTheFallbacks) {
  TempDir dir;
  auto api = varu_api_new(*core::HttpClient::build({}), dir.path(), closed_base(), core::ApiEnv::Production, roomy());
  EXPECT_EQ(ids_of(varu_games_catalogue(api, false)), kBuiltinIds);
  EXPECT_TRUE(varu_news_list(api, false).empty());
  EXPECT_TRUE(varu_store_list(api, false).empty());
  // The built-in games must not be written as a cache: the file would count as fresh and be served
  // in place of the service's own list.
  EXPECT_FALSE(std::filesystem::exists(api->cache_dir / "games.json"));

  // The built-in games are ours: addresses and sites on the maker's domain.
  for (const auto& game : varu_games_catalogue(api, false)) {
    EXPECT_TRUE(game.address.empty() || game.address.ends_with(".varulauncher.com")) << game.id;
    EXPECT_TRUE(game.website_url && game.website_url->starts_with("https://varulauncher.com/")) << game.id;
    EXPECT_GE(game.tags.size(), 2u);
    EXPECT_EQ(game.accent.size(), 7u);
  }
}

// Covers the path from request to answer for all three lists: limit, sorting, dropped records, the
// text of the cache files and the separate cache name of each language.
TEST(CatalogueCache, ListsComeFromTheServiceAndAreCachedInByteOrder) {
  Catalogue c;
  c.service.games = ordered_json::array({game_json("b"), game_json("a")});
  ordered_json news = ordered_json::array();
  // 150 readable items; equal times keep the service's order.
  for (int i = 0; i < 150; ++i)
    news.push_back({{"id", i}, {"title", "T"}, {"publishedAt", i < 3 ? "2025-01-01" : "2024-01-01"}});
  // The ids are JSON numbers and come back as the texts "0", "1" and so on. Of the 150 items 100
  // are kept; items 0 to 2 have the later date and lead, and 3 is the first of the equal rest.
  c.service.news = news;
  c.service.store_items = ordered_json::array({
      {{"id", "z"}, {"title", "Zed"}, {"url", "https://s.example/z"}, {"order", 0}},
      {{"id", "y"}, {"title", "Bee"}, {"url", "https://s.example/y"}, {"order", 0}},
      {{"id", "x"}, {"title", "Ant"}, {"url", "https://s.example/x"}, {"order", -5}},
      {{"id", "w"}, {"title", "Cat"}, {"url", "http://s.example/w"}},
  });

  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, false)), (std::vector<std::string>{"b", "a"}));
  const auto got_news = varu_news_list(c.api, false);
  ASSERT_EQ(got_news.size(), 100u);
  EXPECT_EQ(ids_of(std::vector(got_news.begin(), got_news.begin() + 4)),
            (std::vector<std::string>{"0", "1", "2", "3"}));
  // The order -5 puts "x" first. "y" and "z" share order 0 and come out in the reverse of the
  // order sent, and "w" is dropped because its link isn't https.
  EXPECT_EQ(ids_of(varu_store_list(c.api, false)), (std::vector<std::string>{"x", "y", "z"}));

  // The news request carries a limit and no language, the games request a language and no limit.
  EXPECT_EQ(c.service.requests(FakeVaruService::kNews).at(0).target, "/launcher/v1/news?limit=100");
  EXPECT_EQ(c.service.requests(FakeVaruService::kGames).at(0).target, "/launcher/v1/games?lang=en");
  // Keys stand in byte order although the record writer starts with `id`. The default accent, the
  // empty tagline and the empty tags are stored too.
  EXPECT_EQ(
      TempDir::read(c.api->cache_dir / "games.json"),
      R"({"games":[{"accent":"#404fff","address":"b.example.com","gameVersion":"1.21.1","id":"b","name":"Game b","tagline":"","tags":[]},)"
      R"({"accent":"#404fff","address":"a.example.com","gameVersion":"1.21.1","id":"a","name":"Game a","tagline":"","tags":[]}]})");
  EXPECT_TRUE(TempDir::read(c.api->cache_dir / "store.json")
                  .starts_with(R"({"items":[{"id":"x","kind":"other","order":-5,"priceLabel":"","subtitle":"")"));

  // Fresh now: no second request, in any language's own cache name.
  varu_games_catalogue(c.api, false);
  varu_news_list(c.api, true);
  EXPECT_EQ(c.service.count(FakeVaruService::kGames), 1u);
  EXPECT_EQ(c.service.count(FakeVaruService::kNews), 1u);

  // The language is part of the cache name, so the fresh English copy doesn't answer for "de" and
  // a second request goes out.
  c.api->set_language("de");
  c.service.edit([](FakeVaruService& s) { s.games = ordered_json::array({game_json("de1")}); });
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, false)), (std::vector<std::string>{"de1"}));
  EXPECT_EQ(c.service.requests(FakeVaruService::kGames).at(1).target, "/launcher/v1/games?lang=de");
  EXPECT_TRUE(std::filesystem::exists(c.api->cache_dir / "games.de.json"));
}

TEST(CatalogueCache, FreshAndFutureCachesMakeNoRequest) {
  // 599 s is the last whole second inside the limit. A file dated a day ahead, as after the clock
  // was set back, counts as fresh too. The callers here are willing to wait and still cause no
  // request.
  for (const auto age : {0s, 599s, -86400s}) {
    Catalogue c;
    c.service.games = ordered_json::array({game_json("new")});
    c.seed("games", c.games_doc({"cached"}), age);
    EXPECT_EQ(ids_of(varu_games_catalogue(c.api, true)), (std::vector<std::string>{"cached"})) << age.count();
    EXPECT_EQ(c.service.count(FakeVaruService::kGames), 0u) << age.count();
  }
}

TEST(CatalogueCache, TenCallersOfAStaleCacheStartOneRefresh) {
  Catalogue c;
  c.service.games = ordered_json::array({game_json("new")});
  // An age of exactly 600 s is already stale, as fresh means younger than the limit.
  const auto path = c.seed("games", c.games_doc({"old"}), 600s);
  // The refresh's answer is held until every caller has its own: a caller
  // that came after the refresh had written the file would rightly get the
  // new list.
  auto answered = std::make_shared<testing::Event>();
  c.service.push(FakeVaruService::kGames, {.status = 200,
                                           .body = c.games_doc({"new"}),
                                           .content_type = "application/json",
                                           .chunk_size = 1,
                                           .before_each_chunk = [answered] { return answered->wait(); }});
  // Sized before the threads start: each thread writes its own element, and the vector must not
  // move them meanwhile.
  std::vector<std::vector<std::string>> answers(10);
  {
    // The threads are joined at the end of this block, so all ten answers are in before the signal
    // lets the service reply.
    std::vector<std::jthread> callers;
    for (auto& answer : answers) callers.emplace_back([&] { answer = ids_of(varu_games_catalogue(c.api, false)); });
  }
  answered->signal();
  for (const auto& answer : answers) EXPECT_EQ(answer, (std::vector<std::string>{"old"}));
  // The refresh runs in the background, so its request may reach the service only after the
  // callers have returned.
  ASSERT_TRUE(c.service.await_count(FakeVaruService::kGames, 1));
  // Once the refresh has written the file, it is fresh and nothing asks again.
  ASSERT_TRUE(testing::eventually([&] { return TempDir::read(path).find("new") != std::string::npos; }));
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, false)), (std::vector<std::string>{"new"}));
  EXPECT_EQ(c.service.count(FakeVaruService::kGames), 1u);
}

TEST(CatalogueCache, AWaitingCallerGetsTheNewListOrTheStaleOneAtItsLimit) {
  {
    // A slow service within the limit.
    Catalogue c;
    c.service.games = ordered_json::array({game_json("new")});
    // A pushed answer is served before the list set above, so "slow" proves that the caller got
    // the delayed reply itself.
    c.service.push(FakeVaruService::kGames,
                   {.status = 200, .body = c.games_doc({"slow"}), .content_type = "application/json", .delay = 100ms});
    c.seed("games", c.games_doc({"old"}), 1200s);
    EXPECT_EQ(ids_of(varu_games_catalogue(c.api, true)), (std::vector<std::string>{"slow"}));
  }
  {
    // A silent one: the stale list once the wait's limit has passed; the
    // refresh goes on.
    CatalogueLimits limits = roomy();
    // Only the caller's wait is short. The request keeps its roomy limit and is still running when
    // the caller gives up.
    limits.wait = 200ms;
    Catalogue c(limits);
    c.service.push(FakeVaruService::kGames, {.status = 200, .delay = 60s});
    c.seed("games", c.games_doc({"old"}), 1200s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ids_of(varu_games_catalogue(c.api, true)), (std::vector<std::string>{"old"}));
    // The lower bound matters: a stale list handed out at once would give the same ids without any
    // waiting.
    EXPECT_GE(std::chrono::steady_clock::now() - start, limits.wait);
    // The English games have the cache name "games". Its flag is still set, so a caller that gives
    // up doesn't end the refresh.
    EXPECT_TRUE(c.api->map.with([](auto& m) { return m.at("games")->in_flight.load(); }));
  }
}

TEST(CatalogueCache, AFailedRefreshBlocksTheNextUntilItsTimePasses) {
  CatalogueLimits limits = roomy();
  limits.failure_block = 300ms;
  Catalogue c(limits);
  c.service.games = ordered_json::array({game_json("up")});
  c.service.push(FakeVaruService::kGames, {.status = 500, .body = "down"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, false)), kBuiltinIds);
  // Waiting doesn't get round the block: this caller also gets the fallback, and the count below
  // stays at one.
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, true)), kBuiltinIds);
  EXPECT_EQ(c.service.count(FakeVaruService::kGames), 1u);
  // Past the block, the next caller asks again.
  std::vector<std::string> got;
  ASSERT_TRUE(testing::eventually([&] {
    // Polls inside the block send nothing, which is why the total can be exactly two: the failed
    // request and the one that succeeds.
    got = ids_of(varu_games_catalogue(c.api, false));
    return got == std::vector<std::string>{"up"};
  }));
  // `start` lies before the failure, so a success sooner than 300 ms after it would mean that the
  // block was cut short.
  EXPECT_GE(std::chrono::steady_clock::now() - start, limits.failure_block);
  EXPECT_EQ(c.service.count(FakeVaruService::kGames), 2u);
}

TEST(CatalogueCache, EmptyGamesFailWhileEmptyNewsAreCached) {
  Catalogue c;
  testing::LogCapture log(c.dir, "varu_online::catalogue=debug");
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, false)), kBuiltinIds);
  EXPECT_FALSE(std::filesystem::exists(c.api->cache_dir / "games.json"));
  EXPECT_EQ(log.count("sent no usable games"), 1u);
  // A cached empty games list is no list either.
  c.seed("games", R"({"games":[]})", 0s);
  // The file is fresh by age but holds no game, so it isn't served, and the failure above still
  // blocks a new request. That leaves the built-in games.
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, false)), kBuiltinIds);

  // For news an empty list is a proper answer: it is written to the cache, and the second call is
  // served from there without a request.
  EXPECT_TRUE(varu_news_list(c.api, false).empty());
  EXPECT_EQ(TempDir::read(c.api->cache_dir / "news.json"), R"({"news":[]})");
  varu_news_list(c.api, false);
  EXPECT_EQ(c.service.count(FakeVaruService::kNews), 1u);
}

TEST(CatalogueCache, ADamagedCacheIsIgnoredAndReplaced) {
  // The four texts are broken JSON, `items` that is no array, a top level that is no object, and a
  // document without `items`. All are seeded with age 0, so only their content can force the
  // request.
  for (const std::string& damaged :
       std::vector<std::string>{"{not json", R"({"items":7})", R"([1,2])", R"({"games":[{"id":"Bad"}]})"}) {
    Catalogue c;
    c.service.store_items = ordered_json::array({{{"id", "s"}, {"title", "S"}, {"url", "https://s.example/"}}});
    const auto path = c.seed("store", damaged, 0s);
    EXPECT_EQ(ids_of(varu_store_list(c.api, false)), (std::vector<std::string>{"s"})) << damaged;
    EXPECT_NE(TempDir::read(path).find(R"("id":"s")"), std::string::npos) << damaged;
  }
}

TEST(CatalogueCache, OtherLanguagesFallBackToTheEnglishCache) {
  TempDir dir;
  auto api = varu_api_new(*core::HttpClient::build({}), dir.path(), closed_base(), core::ApiEnv::Production, roomy());
  api->set_language("de");
  dir.write("meta/varu-api/games.json",
            R"({"games":[{"id":"en1","name":"E","address":"e.example.com","gameVersion":"1.21.1"}]})");
  // A day is far beyond ten minutes, yet the English file serves, because this fallback has no age
  // limit.
  Catalogue::set_age(dir / "meta/varu-api/games.json", 86400s);
  EXPECT_EQ(ids_of(varu_games_catalogue(api, false)), (std::vector<std::string>{"en1"}));
}

TEST(CatalogueCache, WithTheApiOffCachesServeAtAnyAgeAndNothingIsAsked) {
  Catalogue c(roomy(), /*online=*/false);
  // Asked before anything is seeded, to show what remains without service and cache; the
  // 30-day-old files below then take over.
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, true)), kBuiltinIds);
  EXPECT_TRUE(varu_news_list(c.api, true).empty());
  c.seed("games", c.games_doc({"kept"}), 86400s * 30);
  c.seed("news", R"({"news":[{"id":"n","title":"T","publishedAt":"2024-01-01"}]})", 86400s * 30);
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, true)), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(ids_of(varu_news_list(c.api, false)), (std::vector<std::string>{"n"}));
  EXPECT_EQ(c.service.count(FakeVaruService::kGames) + c.service.count(FakeVaruService::kNews), 0u);
}

TEST(CatalogueCache, AFailedCacheWriteStillAnswersTheList) {
  Catalogue c;
  c.service.games = ordered_json::array({game_json("fetched")});
  // The cache folder's place is taken by a file.
  c.dir.write("meta/varu-api", "a file");
  testing::LogCapture log(c.dir, "varu_online::catalogue=debug");
  // The fetched list must reach the caller even though no file can be written under the blocked
  // folder.
  EXPECT_EQ(ids_of(varu_games_catalogue(c.api, false)), (std::vector<std::string>{"fetched"}));
  EXPECT_EQ(log.count("couldn't cache the Varu games:"), 1u);
}

TEST(CatalogueFind, BadIdsFailBeforeAnyRequestAndClosedGamesNameThemselves) {
  Catalogue c;
  c.service.games = ordered_json::array({game_json("open"),
                                         {{"id", "soon"},
                                          {"name", "Soon Game"},
                                          {"address", "s.example.com"},
                                          {"gameVersion", "1"},
                                          {"comingSoon", true}}});
  // An upper-case letter, an empty id, 33 characters where 32 are allowed, and a space.
  for (const std::string& id : std::vector<std::string>{"Open", "", std::string(33, 'a'), "a b"}) {
    auto found = find_varu_game(c.api, id);
    ASSERT_FALSE(found) << id;
    EXPECT_EQ(core::error_code(found.error()), "varu_game_unknown") << id;
  }
  EXPECT_EQ(c.service.count(FakeVaruService::kGames), 0u);
  // Not even the cache folder exists, so the id was refused before the list path began.
  EXPECT_FALSE(std::filesystem::exists(c.api->cache_dir));

  auto open = find_varu_game(c.api, "open");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->address, "open.example.com");
  EXPECT_EQ(open->game_version, "1.21.1");
  // This game has an address, so the `comingSoon` flag alone makes it unavailable.
  auto soon = find_varu_game(c.api, "soon");
  ASSERT_FALSE(soon);
  EXPECT_EQ(core::error_code(soon.error()), "varu_game_unavailable");
  EXPECT_EQ(core::error_user_message(soon.error()), "Soon Game isn't open yet.");
  EXPECT_EQ(core::error_code(find_varu_game(c.api, "missing").error()), "varu_game_unknown");
}

TEST(JoinedGames, RecordKeepsIdsInOrderReplacesTimesAndRewritesDamagedFiles) {
  TempDir dir;
  auto api = varu_api_new(std::nullopt, dir.path(), std::nullopt, core::ApiEnv::Production);
  EXPECT_TRUE(load_joined_games(*api).empty());
  record_game_joined(*api, "zeta");
  const std::string zeta = load_joined_games(*api).at("zeta");
  // Set a known earlier time, keep an invalid member beside it.
  dir.write("varu-joined.json", R"({"zeta":"2020-01-01T00:00:00Z","Bad":"2020-01-01T00:00:00Z"})");
  // Adding "alpha" rewrites the whole file: "zeta" keeps its known time, "Bad" goes because of its
  // capital letter, and "alpha" sorts first.
  record_game_joined(*api, "alpha");
  const std::string text = TempDir::read(api->joined_path);
  EXPECT_TRUE(text.starts_with("{\n  \"alpha\": \"")) << text;
  EXPECT_NE(text.find("\n  \"zeta\": \"2020-01-01T00:00:00Z\"\n}"), std::string::npos) << text;
  EXPECT_EQ(text.find("Bad"), std::string::npos);
  record_game_joined(*api, "zeta");
  // Compared with the planted time and not with the first join's, since two joins close together
  // could carry the same text.
  EXPECT_NE(load_joined_games(*api).at("zeta"), "2020-01-01T00:00:00Z");
  EXPECT_EQ(load_joined_games(*api).size(), 2u);
  EXPECT_TRUE(zeta.ends_with("Z"));

  // Broken JSON, a top level that is no object, and a member that is no string. Each reads as
  // empty, so the next join leaves just its own member.
  for (const char* damaged : {"not json", "[1]", R"({"a":["x"]})"}) {
    dir.write("varu-joined.json", damaged);
    EXPECT_TRUE(load_joined_games(*api).empty()) << damaged;
    record_game_joined(*api, "b");
    EXPECT_EQ(load_joined_games(*api).size(), 1u) << damaged;
  }
}

TEST(JoinedGames, ConcurrentJoinsKeepEachOthersMembersAndAFailedWriteOnlyWarns) {
  TempDir dir;
  auto api = varu_api_new(std::nullopt, dir.path(), std::nullopt, core::ApiEnv::Production);
  {
    std::vector<std::jthread> joins;
    // `i` is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i) joins.emplace_back([&, i] { record_game_joined(*api, "g" + std::to_string(i)); });
  }
  // Without one lock over read and write, two joins could start from the same record, and the
  // later write would lose the earlier one's member.
  EXPECT_EQ(load_joined_games(*api).size(), 8u);

  // A file then takes the place of this client's data folder, so the write beneath it must fail.
  // The function returns nothing, which leaves the log as the only evidence.
  auto blocked = varu_api_new(std::nullopt, dir / "file", std::nullopt, core::ApiEnv::Production);
  dir.write("file", "a file where the data folder should be");
  testing::LogCapture log(dir, "varu_online::catalogue=debug");
  record_game_joined(*blocked, "g");
  EXPECT_EQ(log.count("couldn't record joining g:"), 1u);
}

}  // namespace
}  // namespace varu::online
