#include "app/play/deep_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "app/background_jobs.h"
#include "app/commands/dispatch_test_support.h"
#include "app/game_wiring.h"
#include "app/play/online_state.h"
#include "app/play/play_pipeline.h"
#include "core/util/fs.h"
#include "game/instance/join_codes.h"

namespace varu::app {
namespace {

using nlohmann::json;

class DeepLinksTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    online = std::make_shared<Online>(
        dir.path() / "join-codes.json",
        varu::online::varu_api_new(std::nullopt, dir.path(), std::nullopt, core::ApiEnv::Production));
    app.state().manage(online);
    app.state().manage(jobs);
  }
  std::vector<json> links() {
    std::lock_guard lock(events_mutex);
    std::vector<json> out;
    for (const auto& [name, payload] : events)
      if (name == "deep_link") out.push_back(json::parse(payload));
    return out;
  }
  std::vector<std::string> urls() {
    std::vector<std::string> out;
    for (const auto& l : links()) out.push_back(l["url"]);
    return out;
  }
  // The join codes file once the links' writes, tasks of the background
  // jobs, have ended.
  game::JoinCodes codes_kept() {
    jobs->wait_all();
    return game::load_join_codes(online->join_codes().path);
  }
  std::shared_ptr<Online> online;
  std::shared_ptr<BackgroundJobs> jobs = std::make_shared<BackgroundJobs>();
};

TEST_F(DeepLinksTest, LinksWaitForTheFrontEndAndTheQueueKeepsSixteen) {
  for (int i = 0; i < 17; ++i) handle_deep_link(app, "varu://share/ABCD" + std::to_string(1000 + i));
  EXPECT_TRUE(links().empty());
  ASSERT_TRUE(call("app_ready").ok);
  const auto sent = urls();
  ASSERT_EQ(sent.size(), 16u);
  EXPECT_EQ(sent.front(), "varu://share/ABCD1001");
  EXPECT_EQ(sent.back(), "varu://share/ABCD1016");
  // A second app_ready sends nothing again; later links go at once.
  ASSERT_TRUE(call("app_ready").ok);
  handle_deep_link(app, "varu://play/abc");
  EXPECT_EQ(urls().size(), 17u);
  EXPECT_EQ(links().back()["action"], (json{{"kind", "play"}, {"game", "abc"}}));
}

// A page whose web process ended is loaded again: what it was sent is gone
// with it, so links wait again until the new page is ready.
TEST_F(DeepLinksTest, LinksThatComeWhileThePageReloadsWaitForItsAppReady) {
  ASSERT_TRUE(call("app_ready").ok);
  handle_deep_link(app, "varu://play/abc");
  deep_links_page_ended(app);
  handle_deep_link(app, "varu://join/127.0.0.1:9");
  handle_deep_link(app, "varu://share/ABCD2345");
  EXPECT_EQ(urls(), std::vector<std::string>{"varu://play/abc"});
  ASSERT_TRUE(call("app_ready").ok);
  EXPECT_EQ(urls(), (std::vector<std::string>{"varu://play/abc", "varu://join/127.0.0.1:9", "varu://share/ABCD2345"}));
  // The new page is ready: later links go at once, nothing goes twice.
  handle_deep_link(app, "varu://play/def");
  ASSERT_TRUE(call("app_ready").ok);
  EXPECT_EQ(urls().size(), 4u);
  EXPECT_EQ(urls().back(), "varu://play/def");
}

TEST_F(DeepLinksTest, RepeatsWithinTwoSecondsCountOnce) {
  deep_links_ready(app);
  handle_deep_link(app, "varu://play/abc");
  handle_deep_link(app, "  varu://play/abc\n");  // the same link from another source
  EXPECT_EQ(urls(), std::vector<std::string>{"varu://play/abc"});
  // Alternating links all pass.
  for (int i = 0; i < 2; ++i) {
    handle_deep_link(app, "varu://play/a");
    handle_deep_link(app, "varu://play/b");
  }
  EXPECT_EQ(urls().size(), 5u);
  {
    // Two seconds later the same link counts again.
    std::lock_guard lock(online->deep_links().mutex);
    online->deep_links().last->second -= std::chrono::milliseconds(2100);
  }
  handle_deep_link(app, "varu://play/b");
  EXPECT_EQ(urls().size(), 6u);
}

TEST_F(DeepLinksTest, WhatIsReportedAndWhatIsNot) {
  deep_links_ready(app);
  // Sign-in callbacks never reach the front end.
  handle_deep_link(app, "varu://auth/callback?code=abc&state=xyz");
  handle_deep_link(app, "VARU://AUTH/callback/?error=denied");
  EXPECT_TRUE(links().empty());

  const std::string long_link = "varu://play/abc?x=" + std::string(2982, 'y');
  ASSERT_EQ(long_link.size(), 3000u);
  handle_deep_link(app, long_link);
  handle_deep_link(app, "varu://nothing/here");
  const auto sent = links();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["url"], long_link.substr(0, 2048));
  EXPECT_EQ(sent[1]["action"], (json{{"kind", "unknown"}}));

  // A second start routes its link arguments, in order, whatever their case.
  route_second_launch(app, {"--minimized", "VARU://join/Play.Example.com", "varu://share/ABCD2345", "notes.txt"});
  const auto all = links();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2]["action"], (json{{"kind", "join"}, {"address", "Play.Example.com"}}));
  EXPECT_EQ(all[3]["action"], (json{{"kind", "share"}, {"code", "ABCD2345"}}));
}

// Links that aren't UTF-8, from any program that opens a link: each is an
// unknown link whose reported text is UTF-8 (each ill-formed part one
// U+FFFD), and the same link with the bad bytes mended reads as its action.
TEST_F(DeepLinksTest, ALinkThatIsNotUtf8IsAnUnknownLinkShownInUtf8) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string what, link, url, mended;
  };
  const std::vector<Case> cases = {
      {"a share code", "varu://share/ABCD\xffXYZ", "varu://share/ABCD" + fffd + "XYZ", "varu://share/ABCDWXYZ"},
      {"an unknown action", "varu://fo\xfeo/x", "varu://fo" + fffd + "o/x", ""},
      {"a modpack version", "varu://modpack/abc/v\xc3", "varu://modpack/abc/v" + fffd, "varu://modpack/abc/v1"},
      {"a join host", "varu://join/pla\x80y.example.com?ref=abc", "varu://join/pla" + fffd + "y.example.com?ref=abc",
       "varu://join/play.example.com?ref=abc"},
      {"past U+10FFFF", "varu://share/ABCD\xf4\x90\x80\x80", "varu://share/ABCD" + fffd + fffd + fffd + fffd,
       "varu://share/ABCD2345"},
      {"a cut 3-byte sequence", "  varu://play/abc?ref=x\xe2\x82\n", "varu://play/abc?ref=x" + fffd,
       "varu://play/abc?ref=x"},
      {"an overlong form",
       "varu://share/\xc0\xaf"
       "ABCD1234",
       "varu://share/" + fffd + fffd + "ABCD1234", "varu://share/ABCD1234"},
  };
  deep_links_ready(app);
  std::size_t sent = 0;
  for (const auto& c : cases) {
    const ReadDeepLink read = read_deep_link(c.link);
    EXPECT_TRUE(std::holds_alternative<core::DeepLinkUnknown>(read.action)) << c.what;
    EXPECT_EQ(read.url, c.url) << c.what;
    if (!c.mended.empty()) {
      EXPECT_FALSE(std::holds_alternative<core::DeepLinkUnknown>(read_deep_link(c.mended).action)) << c.what;
    }
    handle_deep_link(app, c.link);
    const auto all = links();
    ASSERT_EQ(all.size(), ++sent) << c.what;
    EXPECT_EQ(all.back(), (json{{"url", c.url}, {"action", {{"kind", "unknown"}}}})) << c.what;
  }
  // A megabyte of 0xFF: reported as its first 2048 characters.
  const std::string huge = "varu://share/" + std::string(1 << 20, '\xff');
  const ReadDeepLink read = read_deep_link(huge);
  EXPECT_TRUE(std::holds_alternative<core::DeepLinkUnknown>(read.action));
  std::string cut = "varu://share/";
  for (std::size_t i = cut.size(); i < kMaxDeepLinkChars; ++i) cut += fffd;
  EXPECT_EQ(read.url, cut);
  handle_deep_link(app, huge);
  ASSERT_EQ(links().size(), sent + 1);
  EXPECT_EQ(links().back()["url"], cut);
  // The join codes of a link that isn't UTF-8 are not kept.
  EXPECT_TRUE(codes_kept().empty());
  // Text beyond ASCII that is UTF-8 is reported as it came.
  EXPECT_EQ(read_deep_link("varu://play/abc?note=\u00e9\u2713").url, "varu://play/abc?note=\u00e9\u2713");
}

TEST_F(DeepLinksTest, JoinLinksKeepTheirCodesForTheNextLaunch) {
  const std::string ref32(32, 'r'), id64(64, 'i');
  handle_deep_link(app, "varu://join/Play.Example.com:25565?ref=" + ref32 + "&id=" + id64);
  auto codes = codes_kept();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes["play.example.com"].ref, ref32);
  EXPECT_EQ(codes["play.example.com"].id, id64);

  // The launch that joins that server gets them.
  game::launch::JoinContext join;
  attribute_join(online->join_codes(), "PLAY.example.com", join);
  EXPECT_EQ(join.ref, ref32);
  EXPECT_EQ(join.id, id64);

  // A play link's referral needs the catalogue, which has no games: nothing
  // is kept. A join link without codes keeps nothing either.
  handle_deep_link(app, "varu://play/abc?ref=someone");
  handle_deep_link(app, "varu://join/other.example.com");
  handle_deep_link(app, "varu://join/third.example.com?id=party1");
  codes = codes_kept();
  EXPECT_EQ(codes.size(), 2u);
  EXPECT_FALSE(codes.contains("other.example.com"));
  // Every link still went to the queue.
  deep_links_ready(app);
  EXPECT_EQ(links().size(), 4u);
}

TEST_F(DeepLinksTest, APlayLinkKeepsItsReferralForTheCatalogueGamesServer) {
  // The catalogue is the built-in one here (the service is off).
  handle_deep_link(app, "varu://play/skyways?ref=friend1");
  auto codes = codes_kept();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes["skyways.play.varulauncher.com"].ref, "friend1");
  // A game that isn't open yet keeps nothing.
  handle_deep_link(app, "varu://play/starfall?ref=friend2");
  handle_deep_link(app, "varu://join/marker.example.com?ref=m");
  codes = codes_kept();
  EXPECT_EQ(codes.size(), 2u);
}

TEST_F(DeepLinksTest, CodesOutsideTheirRulesAreDroppedOneByOne) {
  const std::string ref33(33, 'r');
  record_join_codes(app, std::nullopt, "  Lobby.Example.com.  ", ref33, "inv-1");
  auto codes = game::load_join_codes(online->join_codes().path);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes["lobby.example.com"], (game::JoinCodeEntry{.id = "inv-1", .id_at = codes["lobby.example.com"].id_at}));
  // Neither valid, or no address left: nothing written.
  const auto file_text = [&] {
    auto t = core::read_whole_file(online->join_codes().path);
    return t ? *t : std::string();
  };
  const std::string before = file_text();
  record_join_codes(app, std::nullopt, "x.example.com", "bad ref", std::string(65, 'i'));
  record_join_codes(app, std::nullopt, "  ", "r", std::nullopt);
  EXPECT_EQ(file_text(), before);

  // A damaged file reads as empty and is replaced by the next update.
  write_file(online->join_codes().path, R"({"servers":{"a.net":{"ref":"x","ref":"y","refAt":1}}})");
  record_join_codes(app, std::nullopt, "b.net", "r", std::nullopt);
  codes = game::load_join_codes(online->join_codes().path);
  EXPECT_EQ(codes.size(), 1u);
  EXPECT_TRUE(codes.contains("b.net"));
}

}  // namespace
}  // namespace varu::app
