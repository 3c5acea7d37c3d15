#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "app/commands/content/content_command_test_support.h"
#include "content/content/jar_test_support.h"
#include "online/share_code.h"
#include "tests/support/http_server.h"

namespace varu::app {
namespace {

using J = nlohmann::json;
using online::testing::Entry;
using varu::testing::FakeVaruService;

class ShareCheck : public testing::ShareCommandFixture {
 protected:
  // What a mod declares that doesn't fit the links' Minecraft 1.21.
  static constexpr const char* kOld = R"(,"depends":{"minecraft":"1.20.1"})";

  // A Fabric mod jar built now with `extra` in its fabric.mod.json, served by
  // the file host and named by Modrinth (`title` empty: no project name).
  Entry mod(const std::string& id, const std::string& extra = "", const std::string& title = "", bool enabled = true) {
    const std::string bytes = content::testing::jar_bytes(
        dir / "scratch.jar", {{"fabric.mod.json", content::testing::fabric_mod_json(id, "1.0", extra)}});
    Entry e{.project = "P" + id, .version = "V" + id, .file = id + ".jar", .enabled = enabled, .bytes = bytes};
    const J file = cdn.serve({.filename = e.file, .bytes = bytes});
    urls[id] = file["url"].get<std::string>();
    online::testing::serve_entry(modrinth, e, urls[id], title);
    return e;
  }
  std::string path_of(const std::string& id) const { return urls.at(id).substr(cdn.server.url().size()); }

  testing::Reply check(const std::string& link) { return call("share_check", {{"code", link}}); }

  std::map<std::string, std::string> urls;
};

TEST_F(ShareCheck, ReadsAtMostEightJarsAtOnceAndAnswersInTheLinksOrder) {
  // 20 mods; the first and the last don't fit the game version. The first
  // one's reads wait until every other jar was asked for, so later reads
  // finish first.
  std::vector<Entry> entries;
  entries.push_back(mod("m0", kOld, "Alpha"));
  for (int i = 1; i < 19; ++i) entries.push_back(mod("m" + std::to_string(i)));
  entries.push_back(mod("m19", kOld));
  std::set<std::string> others;
  for (int i = 1; i < 20; ++i) others.insert(path_of("m" + std::to_string(i)));
  const std::string first = path_of("m0");
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> seen;
  // The fixture's file host stops before these go.
  varu::testing::StopServerFirst stop_cdn_first{cdn.server};
  cdn.hold = [&](const varu::testing::RecordedRequest& r) {
    std::unique_lock lock(m);
    seen.insert(r.path);
    cv.notify_all();
    if (r.path == first)
      cv.wait_for(lock, varu::testing::timeouts::launcher(), [&] { return std::ranges::includes(seen, others); });
  };
  service.put_share("AbCd1234", {.spec = online::testing::recipe(entries)});

  const auto r = check("AbCd1234");
  cdn.hold = nullptr;
  ASSERT_TRUE(r.ok) << r.text;
  const auto answer = nlohmann::ordered_json::parse(r.text);
  ASSERT_EQ(answer.size(), 2u) << r.text;
  EXPECT_EQ(answer[0]["file"], "m0.jar");
  EXPECT_EQ(answer[0]["title"], "Alpha");
  EXPECT_EQ(answer[1]["file"], "m19.jar");
  EXPECT_EQ(answer[1]["title"], "m19.jar");
  for (const auto& element : answer) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : element.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "title", "problems"}));
    ASSERT_FALSE(element["problems"].empty());
  }
  EXPECT_EQ(answer[0]["problems"][0]["code"], "needs") << r.text;
  EXPECT_EQ(answer[0]["problems"][0]["mod"]["name"], "Alpha") << r.text;
  EXPECT_EQ(answer[1]["problems"][0]["dependency"], "Minecraft") << r.text;

  EXPECT_LE(cdn.most_in_flight.load(), 8);
  // Every jar was read by ranges, none downloaded whole.
  for (const auto& e : entries)
    for (const auto& req : cdn.server.requests(path_of(e.file.substr(0, e.file.size() - 4))))
      EXPECT_TRUE(req.header("Range")) << e.file;
}

TEST_F(ShareCheck, AJarThatCantBeFetchedDeclaresNothing) {
  // Both jars declare a game version the link doesn't have; the one the
  // file host won't give declares nothing, so it isn't reported itself. A
  // third mod needs the unread one's id: nothing the link brings provides
  // it, so that mod reports it missing rather than the game crashing on it.
  const Entry read = mod("read", kOld);
  const Entry gone = mod("gone", kOld);
  const Entry needy = mod("needy", R"(,"depends":{"gone":">=1.0"})");
  cdn.server.route(path_of("gone"), varu::testing::Reply{.status = 404});
  service.put_share("AbCd1234", {.spec = online::testing::recipe({gone, needy, read})});
  const auto r = check("AbCd1234");
  ASSERT_TRUE(r.ok) << r.text;
  const auto answer = J::parse(r.text);
  ASSERT_EQ(answer.size(), 2u) << r.text;
  EXPECT_EQ(answer[0]["file"], "needy.jar");
  ASSERT_EQ(answer[0]["problems"].size(), 1u) << r.text;
  EXPECT_EQ(answer[0]["problems"][0]["code"], "needs") << r.text;
  EXPECT_EQ(answer[0]["problems"][0]["dependency"], "gone") << r.text;
  EXPECT_FALSE(answer[0]["problems"][0].contains("found")) << r.text;
  EXPECT_EQ(answer[1]["file"], "read.jar");
  EXPECT_GE(cdn.server.count(path_of("gone")), 1u);
  EXPECT_GE(cdn.server.count(path_of("needy")), 1u);

  // A need that a read jar can't meet is reported.
  const Entry base = mod("base");
  const Entry newer = mod("newer", R"(,"depends":{"base":">=2.0"})");
  service.put_share("AbCd5678", {.spec = online::testing::recipe({base, newer})});
  const auto unmet = check("AbCd5678");
  ASSERT_TRUE(unmet.ok) << unmet.text;
  const auto reported = J::parse(unmet.text);
  ASSERT_EQ(reported.size(), 1u) << unmet.text;
  EXPECT_EQ(reported[0]["file"], "newer.jar");
  EXPECT_EQ(reported[0]["problems"][0]["code"], "needs") << unmet.text;
}

TEST_F(ShareCheck, LinksWithoutModsToCheckAnswerAnEmptyList) {
  const Entry on = mod("on", kOld);
  const Entry off = mod("off", kOld, "", false);
  const Entry pack{.project = "PR", .version = "VR", .file = "pack.zip", .kind = "resourcepack"};
  online::testing::serve_entry(modrinth, pack, "https://cdn.modrinth.com/pack.zip");
  J vanilla = online::testing::recipe({on});
  vanilla["loader"] = {{"kind", "vanilla"}};
  struct Case {
    const char* code;
    J spec;
  };
  const Case cases[] = {{"Vanilla1", vanilla},
                        {"OnlyOffs", online::testing::recipe({off})},
                        {"OnlyPack", online::testing::recipe({pack})}};
  for (const Case& c : cases) {
    service.put_share(c.code, {.spec = c.spec});
    const auto r = check(c.code);
    ASSERT_TRUE(r.ok) << c.code << ": " << r.text;
    EXPECT_EQ(r.text, "[]") << c.code;
  }
  EXPECT_TRUE(cdn.server.requests().empty());
}

TEST_F(ShareCheck, EveryFormOfALinkReachesTheSameLink) {
  service.put_share("AbCd1234", {.spec = online::testing::recipe({mod("alone", kOld)})});
  const std::string code = "AbCd1234";
  std::optional<std::string> first;
  for (const std::string& link :
       {"  " + code + " \n", online::share_page_prefix() + code, "varu://share/" + code, code}) {
    const auto r = check(link);
    ASSERT_TRUE(r.ok) << link << ": " << r.text;
    if (!first) first = r.text;
    EXPECT_EQ(r.text, *first) << link;
  }
  EXPECT_NE(first->find("alone.jar"), std::string::npos);
  service.server().clear_requests();
  for (const char* bad : {"not a link", "AbCd123", "https://example.org/p/AbCd1234"})
    EXPECT_EQ(check(bad).code(), "share_bad_link") << bad;
  EXPECT_TRUE(service.server().requests().empty());
}

}  // namespace
}  // namespace varu::app
