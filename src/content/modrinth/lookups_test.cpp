/*
 * Runs the lookups against a fake Modrinth server and checks both the records that come back and
 * the requests that were sent. Request counts are the main evidence for caching: a count that
 * stays put means the cache answered. The fixture's clock is moved by hand, so expiry is tested to
 * the second without waiting. Where a test routes a path to a list of replies, they are served in
 * turn, which lets it give each chunk its own outcome.
 */
#include "content/modrinth/lookups.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "content/modrinth/modrinth_test_support.h"

namespace varu::content {
namespace {

using namespace std::chrono_literals;
using varu::testing::FakeModrinth;
using varu::testing::Reply;

// The doubled braces are fmt's escape for literal ones. Values are pasted in without JSON
// escaping, so they must not hold quotes or backslashes.
std::string project_json(const std::string& id, const std::string& slug, const std::string& title = "T") {
  return fmt::format(R"({{"id":"{}","slug":"{}","title":"{}"}})", id, slug, title);
}

// `extra` is pasted right after the date, so it has to start with a comma, as in
// `,"status":"draft"`.
std::string version_json(const std::string& id, const std::string& date = "2024-01-01T00:00:00Z",
                         const std::string& extra = "") {
  return fmt::format(R"({{"id":"{}","project_id":"P","date_published":"{}"{}}})", id, date, extra);
}

Reply json(std::string body, int status = 200) { return Reply{.status = status, .body = std::move(body)}; }

std::vector<std::string> ids_of(const std::vector<SharedProject>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p->id);
  return out;
}

class Lookups : public ModrinthTest {};

// Follows one project through each key it can be cached under, then past the end of its time in
// the cache.
TEST_F(Lookups, ProjectStoredUnderIdSlugAndTheTextAsked) {
  fake_.add_project("AAAA", "sodium", project_json("AAAA", "sodium"));
  auto by_slug = modrinth_get_project(client(), "sodium");
  ASSERT_TRUE(by_slug) << by_slug.error().to_string();
  auto by_id = modrinth_get_project(client(), "AAAA");
  ASSERT_TRUE(by_id);
  // Comparing pointers shows that both keys lead to the same object, not to two equal copies.
  EXPECT_EQ(by_slug->get(), by_id->get());  // one shared record
  EXPECT_EQ(fake_.total_requests(), 1u);

  // Modrinth answers a text that is neither id nor slug (an old slug).
  fake_.route("/v2/project/old-name", {json(project_json("BBBB", "new-name"))});
  ASSERT_TRUE(modrinth_get_project(client(), "old-name"));
  for (const char* key : {"old-name", "BBBB", "new-name"}) ASSERT_TRUE(modrinth_get_project(client(), key)) << key;
  // One request for "sodium" and one for "old-name"; the three lookups in the loop were all hits.
  EXPECT_EQ(fake_.total_requests(), 2u);

  // An empty slug: under the id and the text asked only.
  fake_.route("/v2/project/x", {json(project_json("CCCC", ""))});
  ASSERT_TRUE(modrinth_get_project(client(), "x"));
  // The cache is read directly here, since another lookup by id would send a request on a miss and
  // hide it.
  EXPECT_TRUE(client().project_cache.get("CCCC"));
  EXPECT_FALSE(client().project_cache.get(""));

  // Ten minutes on, the same lookup asks again.
  clock_->advance(599s);
  // At 599 s the entry still answers; one second later, at 600 s, it has expired.
  ASSERT_TRUE(modrinth_get_project(client(), "sodium"));
  EXPECT_EQ(fake_.count("/v2/project/sodium"), 1u);
  clock_->advance(1s);
  ASSERT_TRUE(modrinth_get_project(client(), "sodium"));
  EXPECT_EQ(fake_.count("/v2/project/sodium"), 2u);
}

TEST_F(Lookups, MissingProjectsAndVersionsAreNotFoundAndNeverCached) {
  // The second round shows that a miss isn't remembered: had it been cached, the counts below
  // would be 1.
  for (int i = 0; i < 2; ++i) {
    auto p = modrinth_get_project(client(), "nope");
    ASSERT_FALSE(p);
    const auto* nf = p.error().get<core::NotFoundError>();
    ASSERT_TRUE(nf);
    EXPECT_EQ(nf->what, "The Modrinth project \"nope\"");
    auto v = modrinth_get_version(client(), "gone");
    ASSERT_FALSE(v);
    ASSERT_TRUE(v.error().get<core::NotFoundError>());
    EXPECT_EQ(v.error().get<core::NotFoundError>()->what, "The Modrinth version \"gone\"");
  }
  EXPECT_EQ(fake_.count("/v2/project/nope"), 2u);
  EXPECT_EQ(fake_.count("/v2/version/gone"), 2u);

  // Other failures pass through unchanged and cache nothing either.
  fake_.route("/v2/project/P", {json("", 410)});
  auto retired = modrinth_get_project(client(), "P");
  ASSERT_FALSE(retired);
  // A 410 has its own error code, so callers can tell it from the NotFound of a 404.
  EXPECT_EQ(code_of(retired.error()), "modrinth_outdated");
}

TEST_F(Lookups, ListedVersionsAnswerSingleLookupsUntilAChangelogIsAsked) {
  // The listing carries V1 without a changelog and the single-version route carries it with one,
  // so the changelog tells which answer a lookup returned.
  fake_.project_versions("P", "[" + version_json("V1") + "]");
  fake_.add_version("V1", version_json("V1", "2024-01-01T00:00:00Z", R"(,"changelog":"notes")"));
  ASSERT_TRUE(modrinth_project_versions(client(), "P", {}, {}));

  auto plain = modrinth_get_version(client(), "V1");
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->changelog);
  // The listing alone put V1 in the cache, so the plain lookup sent nothing.
  EXPECT_EQ(fake_.count("/v2/version/V1"), 0u);

  auto full = modrinth_get_version_full(client(), "V1");
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)->changelog, "notes");
  EXPECT_EQ(fake_.count("/v2/version/V1"), 1u);
  // The full record has replaced the listed one, so the plain lookup now returns the changelog
  // too.
  EXPECT_EQ((*modrinth_get_version(client(), "V1"))->changelog, "notes");
  EXPECT_EQ((*modrinth_get_version_full(client(), "V1"))->changelog, "notes");
  EXPECT_EQ(fake_.count("/v2/version/V1"), 1u);

  // Without a changelog even in the full answer: asked again every time.
  fake_.add_version("V2", version_json("V2"));
  ASSERT_TRUE(modrinth_get_version_full(client(), "V2"));
  ASSERT_TRUE(modrinth_get_version_full(client(), "V2"));
  ASSERT_TRUE(modrinth_get_version(client(), "V2"));
  // Both requests come from the two full lookups; the plain one was content with the cached
  // record.
  EXPECT_EQ(fake_.count("/v2/version/V2"), 2u);

  // Stored under the id the record carries, not the text asked.
  fake_.route("/v2/version/alias", {json(version_json("V3"))});
  ASSERT_TRUE(modrinth_get_version(client(), "alias"));
  ASSERT_TRUE(modrinth_get_version(client(), "alias"));
  // The record went in under "V3", so "alias" missed both times.
  EXPECT_EQ(fake_.count("/v2/version/alias"), 2u);
  EXPECT_TRUE(client().version_cache.get("V3"));
}

// Covers how ids are split, how repeats and empty texts are dropped, and in which order hits and
// fetched records come back.
TEST_F(Lookups, BulkProjectsInChunksOfAHundred) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) {
    // Zero-padding to three digits makes the ids easy to place: p000 opens the first chunk and
    // p100 the second.
    ids.push_back(fmt::format("p{:03}", i));
    fake_.add_project(ids.back(), "slug-" + ids.back(), project_json(ids.back(), "slug-" + ids.back()));
  }
  ids.push_back("p000");  // a repeat, sent once
  ids.push_back("");
  ids.push_back("unknown");
  auto got = modrinth_get_projects(client(), ids);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 250u);
  const auto sent = fake_.requests("/v2/projects");
  // The 253 texts shrink to 251 once the repeat and the empty one are gone, which makes chunks of
  // 100, 100 and 51.
  ASSERT_EQ(sent.size(), 3u);
  const auto first = FakeModrinth::string_array(FakeModrinth::query_value(sent[0].target, "ids"));
  const auto last = FakeModrinth::string_array(FakeModrinth::query_value(sent[2].target, "ids"));
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front(), "p000");
  EXPECT_EQ(FakeModrinth::string_array(FakeModrinth::query_value(sent[1].target, "ids")).size(), 100u);
  ASSERT_EQ(last.size(), 51u);  // 50 ids and the unknown one
  EXPECT_EQ(last.back(), "unknown");
  // The ids travel as a percent-encoded JSON array: %5B is the opening bracket, %22 a quote and
  // %2C a comma.
  EXPECT_NE(sent[0].target.find("ids=%5B%22p000%22%2C%22p001%22"), std::string::npos) << sent[0].target;

  // All cached now, by id and by slug: cache hits come first, in input order.
  fake_.server().clear_requests();
  fake_.add_project("new", "", project_json("new", ""));
  auto again = modrinth_get_projects(client(), {"new", "slug-p007", "p003", "p003"});
  ASSERT_TRUE(again);
  // "new" was asked for first but had to be fetched, so it follows the two hits. The repeated
  // "p003" appears once.
  EXPECT_EQ(ids_of(*again), (std::vector<std::string>{"p007", "p003", "new"}));
  EXPECT_EQ(fake_.count("/v2/projects"), 1u);
  // Hits are left out of the request, so only the one missing id is sent.
  EXPECT_EQ(FakeModrinth::query_value(fake_.requests("/v2/projects")[0].target, "ids"), R"(["new"])");

  fake_.server().clear_requests();
  EXPECT_TRUE(modrinth_get_projects(client(), {}).value().empty());
  EXPECT_TRUE(modrinth_get_projects(client(), {"", ""}).value().empty());
  // With no usable text there are no chunks, so no request with an empty id list goes out.
  EXPECT_EQ(fake_.total_requests(), 0u);

  // Past their time the records are fetched again and replace the old.
  clock_->advance(600s);
  fake_.add_project("p001", "slug-p001", project_json("p001", "slug-p001", "Renamed"));
  auto stale = modrinth_get_projects(client(), {"p001"});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->at(0)->title, "Renamed");
  // The bulk fetch by id renewed the slug's entry as well, so this lookup finds the new title
  // without a second request.
  EXPECT_EQ((*modrinth_get_project(client(), "slug-p001"))->title, "Renamed");
  EXPECT_EQ(fake_.total_requests(), 1u);
}

TEST_F(Lookups, BulkChunkOutcomes) {
  std::vector<std::string> ids;
  // 250 ids make three chunks, and q150 belongs to the second.
  for (int i = 0; i < 250; ++i) ids.push_back(fmt::format("q{:03}", i));
  // A 404 chunk adds nothing and the call goes on.
  fake_.route("/v2/projects", {json("", 404), json("[" + project_json("q150", "") + "]"), json("[]")});
  auto partial = modrinth_get_projects(client(), ids);
  ASSERT_TRUE(partial);
  EXPECT_EQ(ids_of(*partial), (std::vector<std::string>{"q150"}));

  // A failing second chunk fails the call; the first chunk's projects stay
  // cached and the third chunk is never asked for.
  modrinth_cache_reset(client());
  // Clearing the recorded requests lets the count below start from zero.
  fake_.server().clear_requests();
  fake_.route("/v2/projects", {json("[" + project_json("q000", "") + "]"), json("", 503)});
  auto failed = modrinth_get_projects(client(), ids);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().get<core::NetworkError>()->status, 503);
  // A 503 is tried again, unlike the 404 above. A sixth request would mean that the third chunk
  // had been asked for.
  EXPECT_EQ(fake_.count("/v2/projects"), 5u);  // one, then four tries of the second
  EXPECT_TRUE(client().project_cache.get("q000"));

  // One bad record fails its chunk.
  fake_.route("/v2/projects", {json(R"([{"id":"a"},{"id":"b","id":"b"}])")});
  // The first record is well formed, but the second repeats its "id" key; the error covers the
  // whole answer, and the good record isn't returned either.
  auto bad = modrinth_get_projects(client(), {"zz"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<core::JsonError>());
}

TEST_F(Lookups, BulkVersionsById) {
  fake_.add_version("V1", version_json("V1"));
  fake_.add_version("V2", version_json("V2"));
  // V1 is repeated and V9 is unknown to the server, so three ids are sent and two records come
  // back.
  auto got = modrinth_get_versions(client(), {"V1", "V2", "V1", "V9"});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(FakeModrinth::query_value(fake_.requests("/v2/versions")[0].target, "ids"), R"(["V1","V2","V9"])");
  EXPECT_TRUE(modrinth_get_version(client(), "V2"));
  // The bulk answer stored V2 under its id, so the single lookup added no request.
  EXPECT_EQ(fake_.total_requests(), 1u);
}

TEST_F(Lookups, ProjectVersionsFilteredSortedAndCached) {
  // Each record tests one rule. "Listed" is dropped because the status must match exactly, and
  // "draft" because it isn't listed. "someday" can't be read as a date and sorts last. "new" has
  // an offset without a colon, and its place at the front shows that the date was read. The two
  // "same" records name one instant in different zones, so they keep the order they were sent in.
  fake_.project_versions("P", "[" + version_json("old", "2023-01-01T00:00:00Z") + "," +
                                  version_json("undated", "someday") + "," +
                                  version_json("draft", "2025-01-01T00:00:00Z", R"(,"status":"draft")") + "," +
                                  version_json("Listed", "2025-01-01T00:00:00Z", R"(,"status":"Listed")") + "," +
                                  version_json("new", "2024-06-01T12:00:00+0200", R"(,"status":"listed")") + "," +
                                  version_json("same-a", "2024-03-01T00:00:00Z") + "," +
                                  version_json("same-b", "2024-03-01T01:00:00+01:00") + "]");
  auto list = modrinth_project_versions(client(), "P", {}, {});
  ASSERT_TRUE(list) << list.error().to_string();
  std::vector<std::string> order;
  for (const auto& v : **list) order.push_back(v.id);
  EXPECT_EQ(order, (std::vector<std::string>{"new", "same-a", "same-b", "old", "undated"}));
  EXPECT_EQ(fake_.requests("/v2/project/P/version")[0].target, "/v2/project/P/version?include_changelog=false");
  for (const auto& id : order) EXPECT_TRUE(client().version_cache.get(id)) << id;
  // Versions dropped by the status filter aren't cached by id either.
  EXPECT_FALSE(client().version_cache.get("draft"));

  auto again = modrinth_project_versions(client(), "P", {}, {});
  ASSERT_TRUE(again);
  // The same pointer means that the cached list itself was handed out, not a rebuilt one.
  EXPECT_EQ(again->get(), list->get());
  // Empty filters leave their parts of the key empty, but the separators stay.
  EXPECT_EQ(client().version_list_cache.get("P||").value().get(), list->get());
  EXPECT_EQ(fake_.count("/v2/project/P/version"), 1u);

  // The filters are sent as JSON arrays; their order makes the key.
  ASSERT_TRUE(modrinth_project_versions(client(), "P", {"fabric", "quilt"}, {"1.21"}));
  ASSERT_TRUE(modrinth_project_versions(client(), "P", {"quilt", "fabric"}, {"1.21"}));
  ASSERT_TRUE(modrinth_project_versions(client(), "P", {"quilt", "fabric"}, {"1.21"}));
  const auto sent = fake_.requests("/v2/project/P/version");
  // One unfiltered request and one for each order of the loaders; the third filtered call repeats
  // the second and is served from the cache.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(FakeModrinth::query_value(sent[1].target, "loaders"), R"(["fabric","quilt"])");
  EXPECT_EQ(FakeModrinth::query_value(sent[1].target, "game_versions"), R"(["1.21"])");
  EXPECT_TRUE(client().version_list_cache.get("P|quilt,fabric|1.21"));
  EXPECT_EQ(FakeModrinth::query_value(sent[2].target, "loaders"), R"(["quilt","fabric"])");

  // Expired: asked again; one moment before: still served.
  clock_->advance(599s);
  ASSERT_TRUE(modrinth_project_versions(client(), "P", {}, {}));
  // Still the three requests from above, so the unfiltered list was served at 599 s.
  EXPECT_EQ(fake_.count("/v2/project/P/version"), 3u);
  clock_->advance(1s);
  ASSERT_TRUE(modrinth_project_versions(client(), "P", {}, {}));
  EXPECT_EQ(fake_.count("/v2/project/P/version"), 4u);
}

TEST_F(Lookups, ProjectVersionsEdgeOutcomes) {
  // Nothing listed: an empty list, cached like any other.
  fake_.project_versions("hidden", "[" + version_json("a", "2024-01-01T00:00:00Z", R"(,"status":"unlisted")") + "]");
  // An empty list is a valid answer, so the second round must not send a request. The 404 loop
  // below is the counterpart and must send two.
  for (int i = 0; i < 2; ++i) {
    auto empty = modrinth_project_versions(client(), "hidden", {}, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->empty());
  }
  EXPECT_EQ(fake_.count("/v2/project/hidden/version"), 1u);

  for (int i = 0; i < 2; ++i) {
    auto missing = modrinth_project_versions(client(), "nope", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().get<core::NotFoundError>()->what, "The Modrinth project \"nope\"");
  }
  EXPECT_EQ(fake_.count("/v2/project/nope/version"), 2u);

  // Once retired, a cached list is still handed out; a miss is refused.
  client().set_api_retired();
  // The cache is looked in before anything is sent, so "hidden" still answers, while "other" needs
  // a request and fails.
  EXPECT_TRUE(modrinth_project_versions(client(), "hidden", {}, {}));
  auto refused = modrinth_project_versions(client(), "other", {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "modrinth_outdated");
}

TEST_F(Lookups, VersionFilesInChunksOfFiveHundred) {
  // Without a usable hash the loop over chunks doesn't run, and the result is an empty map rather
  // than an error.
  EXPECT_TRUE(modrinth_version_files(client(), {}).value().empty());
  EXPECT_TRUE(modrinth_version_files(client(), {"", ""}).value().empty());
  EXPECT_EQ(fake_.total_requests(), 0u);

  std::vector<std::string> hashes;
  // Forty hex digits are the length of a SHA-1 hash; 1001 of them reach past two full chunks.
  for (int i = 0; i < 1001; ++i) hashes.push_back(fmt::format("{:040x}", i));
  hashes.push_back(hashes[3]);  // sent once
  hashes.push_back("ABCDEF");   // and its lowercase twin: both sent
  hashes.push_back("abcdef");
  fake_.add_version("V0", version_json("V0"), {hashes[0]});
  fake_.add_version("V1", version_json("V1"), {hashes[1000], "abcdef"});
  auto got = modrinth_version_files(client(), hashes);
  ASSERT_TRUE(got) << got.error().to_string();
  const auto sent = fake_.requests("/v2/version_files");
  // 1001 hashes and the two spellings of "abcdef" make 1003, split into 500, 500 and 3.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].body.starts_with(R"({"hashes":[")" + hashes[0] + "\",")) << sent[0].body.substr(0, 80);
  // Comparing the end of the body fixes both the order of the hashes and the place of "algorithm"
  // after them.
  EXPECT_TRUE(sent[2].body.ends_with(R"("ABCDEF","abcdef"],"algorithm":"sha1"})")) << sent[2].body;
  // The entries are the first hash, the last of the 1001, and "abcdef"; the uppercase spelling
  // adds no key of its own.
  EXPECT_EQ(got->size(), 3u);
  EXPECT_EQ(got->at(hashes[0]).id, "V0");
  EXPECT_EQ(got->at("abcdef").id, "V1");

  // Answers keyed in uppercase come out lowercase.
  fake_.route("/v2/version_files", {json(R"({"ABC123": {"id": "U"}})")});
  auto upper = modrinth_version_files(client(), {"abc123"});
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->at("abc123").id, "U");
}

TEST_F(Lookups, VersionFilesChunkOutcomesAndTheUpdateForm) {
  std::vector<std::string> hashes;
  // 600 hashes make two chunks, one for each reply routed below.
  for (int i = 0; i < 600; ++i) hashes.push_back(fmt::format("{:040x}", i));
  fake_.route("/v2/version_files", {json("", 404), json(R"({"x": {"id": "second"}})")});
  auto got = modrinth_version_files(client(), hashes);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  // "x" was not among the hashes asked for: entries are taken as the service sends them, without a
  // check against the request.
  EXPECT_EQ(got->at("x").id, "second");

  // The first chunk succeeds this time, but the 400 for the second fails the call, so "first"
  // isn't returned.
  fake_.route("/v2/version_files", {json(R"({"x": {"id": "first"}})"), json(R"({"error":"no"})", 400)});
  auto failed = modrinth_version_files(client(), hashes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(code_of(failed.error()), "modrinth_bad_request");

  fake_.add_update("h1", version_json("N"));
  // Channel 1 stands for "release" and "beta", which is what the body below has to list.
  auto update = modrinth_version_files_update(client(), {"h1", "h2"}, {}, {}, channel_version_types(1));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->at("h1").id, "N");
  EXPECT_FALSE(update->contains("h2"));
  // The whole body is compared as text, so the order of its keys matters too. The two empty
  // filters must appear as empty arrays.
  EXPECT_EQ(fake_.requests("/v2/version_files/update")[0].body,
            R"({"hashes":["h1","h2"],"algorithm":"sha1","loaders":[],"game_versions":[],)"
            R"("version_types":["release","beta"]})");
}

// Eight threads use the three kinds of lookup on the same client at once, so reads and inserts
// overlap in both record caches.
TEST_F(Lookups, ManyTasksShareOneClient) {
  for (int i = 0; i < 20; ++i) {
    const auto id = fmt::format("c{}", i);
    fake_.add_project(id, "s" + id, project_json(id, "s" + id));
    fake_.add_version(id, version_json(id));
  }
  // The threads only count failures; the check itself waits until they have all joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Shifting the start by the thread's number makes the threads meet the same ids at
        // different moments, some as misses and some as hits.
        const auto id = fmt::format("c{}", (i + t) % 20);
        // Odd threads ask by slug and even ones by id, so both keys of a project are in use at
        // once.
        if (!modrinth_get_project(client(), (t % 2 ? "s" : "") + id)) ++failures;
        if (!modrinth_get_version(client(), id)) ++failures;
        if (!modrinth_get_projects(client(), {id, "c0"})) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Whichever thread fetched a project, by id or by slug, its slug must lead to it afterwards.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(client().project_cache.get(fmt::format("sc{}", i)));
}

TEST(UpdateChannels, TypesByChannel) {
  EXPECT_EQ(version_channel("release"), 0u);
  EXPECT_EQ(version_channel("beta"), 1u);
  // The capital letter is enough to make this an unknown type, which falls to the last channel
  // like the empty one.
  EXPECT_EQ(version_channel("Beta"), 2u);
  EXPECT_EQ(version_channel(""), 2u);
  EXPECT_EQ(channel_version_types(0), (std::vector<std::string>{"release"}));
  EXPECT_EQ(channel_version_types(2), (std::vector<std::string>{"release", "beta", "alpha"}));
}

}  // namespace
}  // namespace varu::content
