/*
 * Runs tables of links through the parser and compares each result as a short text, so one string
 * comparison covers the kind of action and its fields. Accepted and refused links have separate
 * tables, both read with a made-up share page prefix. The remaining tests cover the scheme check
 * and the share code functions, whose rules differ in places from those of parse_deep_link.
 */
#include "online/deep_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/share_code.h"

namespace varu::online {
namespace {

using namespace core;

// Passing a fixed prefix keeps the rows independent of the built-in one, which is looked at only
// at the end of the ShareCode test.
constexpr std::string_view kPrefix = "https://site.test/p/";

// The action as short text: "play game party ref", "join address ref id",
// "modpack project version", "share code" or "unknown"; "-" for absent.
std::string text_of(const DeepLinkAction& a) {
  // A parameter whose value is really "-" would print the same as an absent one, so rows should
  // use other values.
  const auto o = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  if (const auto* p = std::get_if<DeepLinkPlay>(&a)) return "play " + p->game + " " + o(p->party) + " " + o(p->referral);
  if (const auto* j = std::get_if<DeepLinkJoin>(&a)) return "join " + j->address + " " + o(j->referral) + " " + o(j->invite);
  if (const auto* m = std::get_if<DeepLinkInstallModpack>(&a)) return "modpack " + m->project_id + " " + o(m->version_id);
  if (const auto* s = std::get_if<DeepLinkShare>(&a)) return "share " + s->code;
  return "unknown";
}

// The rows also pin what is normalized and what isn't: a game name comes out in lower case, while
// join addresses, project ids and share codes keep their case. White space around the link, empty
// query pieces and one closing slash are dropped.
TEST(DeepLink, Actions) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"varu://play/abc", "play abc - -"},
      {"VARU://PLAY/AbC", "play abc - -"},
      {"varu://play/abc/", "play abc - -"},
      {"  varu://play/my_game-2?party=P-1&ref=r_1&other=x.y \n", "play my_game-2 P-1 r_1"},
      {"varu://play/abc?&&party=p&", "play abc p -"},
      {"varu://join/Play.Example.com", "join Play.Example.com - -"},
      {"varu://join/mc.example.com:25570?ref=r&id=inv", "join mc.example.com:25570 r inv"},
      {"varu://join/[::1]:25570", "join [::1]:25570 - -"},
      {"varu://join/10.0.0.1", "join 10.0.0.1 - -"},
      {"varu://join/lobby_1.example.com.", "join lobby_1.example.com. - -"},
      {"varu://modpack/AbC_d-1", "modpack AbC_d-1 -"},
      {"varu://modpack/AbC/Ver123", "modpack AbC Ver123"},
      {"varu://share/Ab3dE5g7", "share Ab3dE5g7"},
      {"VARU://SHARE/Ab3dE5g7/", "share Ab3dE5g7"},
      {"https://site.test/p/Ab3dE5g7", "share Ab3dE5g7"},
      {" https://site.test/p/Ab3dE5g7/?utm=1 ", "share Ab3dE5g7"},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(text_of(parse_deep_link(link, kPrefix)), want) << link;
}

TEST(DeepLink, HostileAndMalformedLinksAreUnknown) {
  const std::string long_tail(2049 - std::string("varu://play/").size(), 'a');
  const std::vector<std::string> cases{
      // dot segments, in any case mix and in the host position
      "varu://play/..", "varu://play/./abc", "varu://%2E%2e/play/abc", "varu://play/%2e/abc", "varu://play/A%2E%2E",
      "varu://..", "varu://play/abc/../../etc",
      // length, user, port, scheme
      "varu://play/" + long_tail, "varu://user@play/abc", "varu://@play/abc", "varu://play:8080/abc", "varu://play:/abc",
      "varu:play/abc", "https://play/abc", "varu://", "varu:///abc",
      // play
      "varu://play/", "varu://play/a/b", "varu://play/" + std::string(33, 'a'), "varu://play/a.b",
      "varu://play/abc?party=a&party=b", "varu://play/abc?party=", "varu://play/abc?party", "varu://play/abc?party=a.b",
      "varu://play/abc?ref=" + std::string(33, 'r'), "varu://play/abc?party=%41%2E", "varu://play/ab c",
      // join
      "varu://join/", "varu://join/a.example.com?x=1", "varu://join/a.example.com?ref=a&ref=b",
      "varu://join/b%C3%BCcher.example", "varu://join/b\xC3\xBC" "cher.example", "varu://join/-a.example.com",
      "varu://join/a..example.com", "varu://join/a.example.com:99999", "varu://join/a/b",
      // modpack
      "varu://modpack/abc/1.0-beta", "varu://modpack/abc/v-1", "varu://modpack/a/b/c", "varu://modpack/abc?x",
      "varu://modpack/", "varu://modpack/a.b",
      // share
      "varu://share/Ab3dE5g", "varu://share/Ab3dE5g7?x=1", "varu://share/Ab3dE5g78", "varu://share/Ab3dE5g7//",
      // other actions and texts
      "varu://auth/callback?code=x", "varu://unknown/abc", "https://SITE.test/p/Ab3dE5g7", "Ab3dE5g7", "",
  };
  // Streaming the link names the failing row, since all rows share this one check.
  for (const auto& link : cases) EXPECT_EQ(text_of(parse_deep_link(link, kPrefix)), "unknown") << link;
}

TEST(DeepLink, IsVaruLink) {
  EXPECT_TRUE(is_varu_link(" VaRu://x"));
  EXPECT_TRUE(is_varu_link("varu://"));
  EXPECT_FALSE(is_varu_link("varu:/"));
  EXPECT_FALSE(is_varu_link("xvaru://play"));
  EXPECT_FALSE(is_varu_link("https://site.test/p/Ab3dE5g7"));
}

TEST(ShareCode, FromLinkAndForm) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"varu://share/Ab3dE5g7", "Ab3dE5g7"},
      {"VARU://SHARE/Ab3dE5g7/", "Ab3dE5g7"},
      {"  varu://share/Ab3dE5g7?x=1 ", "Ab3dE5g7"},
      {"varu://share/Ab3dE5g7#top", "Ab3dE5g7"},
      {"https://site.test/p/Ab3dE5g7", "Ab3dE5g7"},
      {"Ab3dE5g7", std::nullopt},
      {"varu://share/Ab3dE5g7//", std::nullopt},
      {"varu://share/Ab3dE5g", std::nullopt},
      {"varu://share/Ab3dE5g78", std::nullopt},
      {"varu://share/?Ab3dE5g7", std::nullopt},
      {"HTTPS://site.test/p/Ab3dE5g7", std::nullopt},
      {"https://site.test/P/Ab3dE5g7", std::nullopt},
      {"varu://share/Ab3dE5g7?" + std::string(500, 'x'), std::nullopt},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(share_code_from_link(link, kPrefix), want) << link;
  EXPECT_TRUE(is_share_code("Ab3dE5g7"));
  // The three middle texts are 8 bytes long, like a good code ("\xC3\xA9" is two bytes), so they
  // fail for their characters. The first and last have 7 and 9 characters and fail for their
  // length.
  for (const std::string bad : {"Ab3dE5g", "Ab3d-5g7", "Ab3d_5g7", "Ab3d\xC3\xA9g7", "Ab3dE5g78"})
    EXPECT_FALSE(is_share_code(bad)) << bad;
  // The built-in prefix is the web site's share page.
  EXPECT_TRUE(share_page_prefix().starts_with("https://"));
  // The code follows the prefix directly, so the closing slash has to be part of it.
  EXPECT_TRUE(share_page_prefix().ends_with("/p/"));
}

}  // namespace
}  // namespace varu::online
