/*
 * Checks the activity JSON that comes out of `build_activity` for idle and playing input, then the
 * text and URL helpers by themselves. Most tests start from `base_game`, change a few fields and
 * look at the keys these affect. Two tests compare the whole dumped text, which fixes the key
 * order as well as the values.
 */
#include "online/presence/activity.h"

#include <gtest/gtest.h>

namespace varu::online {
namespace {

using nlohmann::json;

// Fixed example links, so the expected texts don't depend on the endpoints table.
const PresenceLinks kLinks{"https://site.example/launcher", "https://heads.example"};

// A modded game in the menus, with no server and no player. The fields not named here keep their
// defaults, and with them the large picture is the game's.
PresenceGame base_game() {
  return PresenceGame{.instance_name = "My Pack",
                      .game_version = "1.21.1",
                      .loader = "fabric",
                      .location = {.kind = PresenceLocation::Kind::Menus},
                      .mod_count = 3,
                      .started_at = 1798318800500};
}

// `nlohmann::json` keeps object keys sorted, so the dump can be compared as one string.
TEST(PresenceActivityTest, IdleActivityInKeyOrder) {
  EXPECT_EQ(build_activity(PresenceIdle{3}, kLinks).dump(),
            R"({"assets":{"large_image":"varu","large_text":"Varu Launcher"},)"
            R"("buttons":[{"label":"Get Varu Launcher","url":"https://site.example/launcher"}],)"
            R"("details":"Choosing a server","instance":false,"type":0})");
  EXPECT_EQ(build_activity(PresenceIdle{0}, kLinks)["details"], "In the launcher");
  // Pages 0 and 8 are the two ends of the text table.
  EXPECT_EQ(build_activity(PresenceIdle{8}, kLinks)["details"], "Browsing data packs");
}

// With no head to show and the game as the large picture, the logo takes the small place.
TEST(PresenceActivityTest, PlayingInTheMenus) {
  EXPECT_EQ(build_activity(base_game(), kLinks).dump(),
            R"({"assets":{"large_image":"minecraft","large_text":"Minecraft 1.21.1 · Fabric · 3 mods",)"
            R"("small_image":"varu","small_text":"Varu Launcher"},)"
            R"("buttons":[{"label":"Get Varu Launcher","url":"https://site.example/launcher"}],)"
            R"("details":"My Pack","instance":false,"state":"In the menus","status_display_type":2,)"
            R"("timestamps":{"start":1798318800500},"type":0})");
}

TEST(PresenceActivityTest, GameLine) {
  struct Case {
    std::string loader;
    std::optional<std::uint32_t> mods;
    std::string line;
  };
  // The loader is matched after trimming and lowering. An unknown one stays in lower case, while
  // "x" is under the two-character minimum and takes its mod count with it. A count of 0 adds no
  // part, and 1 gets the singular.
  const std::vector<Case> cases = {
      {"  NeoForge ", std::nullopt, "Minecraft 1.21.1 · NeoForge"},
      {"VANILLA", 5, "Minecraft 1.21.1"},
      {"", 5, "Minecraft 1.21.1"},
      {"LiteLoader", 1, "Minecraft 1.21.1 · liteloader · 1 mod"},
      {"x", 4, "Minecraft 1.21.1"},
      {"quilt", 0, "Minecraft 1.21.1 · Quilt"},
      {"forge", 2, "Minecraft 1.21.1 · Forge · 2 mods"},
  };
  for (const auto& c : cases) {
    auto g = base_game();
    // The space and the tab must not reach the line.
    g.game_version = " 1.21.1\t";
    g.loader = c.loader;
    g.mod_count = c.mods;
    EXPECT_EQ(build_activity(g, kLinks)["assets"]["large_text"], c.line) << c.loader;
  }
}

TEST(PresenceActivityTest, ServerShownOnlyWhenAllowed) {
  auto g = base_game();
  g.location = {.kind = PresenceLocation::Kind::Server, .address = "Play.Example.org"};
  // 40 characters fit the 128 units of "details" but not the 32 of a button label, so the same
  // title shows whole in one place and cut in the other.
  g.server = PresenceServer{.title = std::string(40, 'T'),
                            .subtitle = "The best server",
                            .icon_url = "https://cdn.example.org/icon.png",
                            .page_url = "https://servers.example.org/t"};
  g.show_server = true;
  const json on = build_activity(g, kLinks);
  EXPECT_EQ(on["details"], std::string(40, 'T'));
  // The host is shown in its normalized form, in lower case.
  EXPECT_EQ(on["state"], "On play.example.org");
  EXPECT_EQ(on["assets"], (json{{"large_image", "https://cdn.example.org/icon.png"},
                                {"large_text", "The best server"},
                                {"large_url", "https://servers.example.org/t"},
                                {"small_image", "varu"},
                                {"small_text", "Varu Launcher"}}));
  ASSERT_EQ(on["buttons"].size(), 2u);
  // "Play " and 26 of the title's characters: 31 units, then the ellipsis.
  EXPECT_EQ(on["buttons"][0]["label"], "Play " + std::string(26, 'T') + "\xE2\x80\xA6");
  EXPECT_EQ(on["buttons"][1]["label"], "Get Varu Launcher");

  // The server's details are still set here; the switch alone must bring back the instance name
  // and the game's picture, hide the host and remove the server's button.
  g.show_server = false;
  const json off = build_activity(g, kLinks);
  EXPECT_EQ(off["details"], "My Pack");
  EXPECT_EQ(off["state"], "On a server");
  EXPECT_EQ(off["assets"]["large_image"], "minecraft");
  EXPECT_EQ(off["buttons"].size(), 1u);

  // A port or an IP literal: no host in the state line.
  g.show_server = true;
  // Covers a name with a port, an IPv4 address and a bracketed IPv6 address.
  for (const char* address : {"play.example.org:25566", "192.168.1.2", "[::1]"}) {
    g.location.address = address;
    EXPECT_EQ(build_activity(g, kLinks)["state"], "On a server") << address;
  }
  // Icons over http or on an IP host are not used; no avatar: no small
  // picture beside the logo.
  for (const char* icon : {"http://cdn.example.org/icon.png", "https://10.0.0.1/icon.png",
                           "https://user@cdn.example.org/i.png"}) {
    // One fault per address: the scheme, an IP host, and a user name in the URL.
    g.server->icon_url = icon;
    const json a = build_activity(g, kLinks);
    EXPECT_EQ(a["assets"]["large_image"], "varu") << icon;
    EXPECT_FALSE(a["assets"].contains("small_image")) << icon;
  }
}

TEST(PresenceActivityTest, PlayerHeadAndArtwork) {
  auto g = base_game();
  // Upper case with dashes here, and plain lower case below; both must lead to the same head and
  // so to an equal activity.
  g.player = PresencePlayer{"Steve", "069A79F4-44E9-4726-A5BE-FCA90E38AAF5"};
  g.show_skin = true;
  const json a = build_activity(g, kLinks);
  EXPECT_EQ(a["assets"]["small_image"], "https://heads.example/avatar/069a79f444e94726a5befca90e38aaf5/128");
  EXPECT_EQ(a["assets"]["small_text"], "Steve");
  g.player->uuid = "069a79f444e94726a5befca90e38aaf5";
  EXPECT_EQ(build_activity(g, kLinks), a);
  g.player->uuid = "069a79f444e94726a5befca90e38aaf";  // 31 digits: the logo
  EXPECT_EQ(build_activity(g, kLinks)["assets"]["small_image"], "varu");
  // The UUID is made valid again, so only the switch can be what hides the head.
  g.show_skin = false;
  g.player->uuid = "069a79f444e94726a5befca90e38aaf5";
  EXPECT_EQ(build_activity(g, kLinks)["assets"]["small_image"], "varu");

  // The icon becomes the large picture and the page its link; both pass the same URL check as a
  // server's.
  g.artwork = {PresenceArtwork::Kind::Pack, "https://cdn.modrinth.example.com/i.png",
               "https://modrinth.example.com/project/x"};
  const json pack = build_activity(g, kLinks);
  EXPECT_EQ(pack["assets"]["large_image"], "https://cdn.modrinth.example.com/i.png");
  EXPECT_EQ(pack["assets"]["large_url"], "https://modrinth.example.com/project/x");
  // `show_skin` is still off, so there is no head, and the logo isn't repeated beside itself.
  g.artwork = {PresenceArtwork::Kind::Launcher, std::nullopt, std::nullopt};
  const json launcher = build_activity(g, kLinks);
  EXPECT_EQ(launcher["assets"]["large_image"], "varu");
  EXPECT_FALSE(launcher["assets"].contains("small_image"));

  // A name of one character leaves "details" out.
  g.instance_name = " A ";
  // Trimming leaves "A", a single character, and the key is absent instead of empty.
  EXPECT_FALSE(build_activity(g, kLinks).contains("details"));
}

TEST(PresenceActivityTest, TruncateUtf16) {
  EXPECT_EQ(truncate_utf16("short", 32), "short");
  // Three letters and the ellipsis make exactly 4 units.
  EXPECT_EQ(truncate_utf16("abcdef", 4), "abc\xE2\x80\xA6");
  // "ab" and both spaces fill the 4 units left beside the ellipsis; then the spaces go, so the
  // result is shorter than the limit.
  EXPECT_EQ(truncate_utf16("ab  cdef", 5), "ab\xE2\x80\xA6");  // trailing spaces of the kept part go
  // An emoji (two units) that would pass the limit stops the cut before it.
  EXPECT_EQ(truncate_utf16("abc\xF0\x9F\x98\x80xyz", 5), "abc\xE2\x80\xA6");
  // Two letters, the emoji's two units and the ellipsis come to exactly 5.
  EXPECT_EQ(truncate_utf16("ab\xF0\x9F\x98\x80xyz", 5), "ab\xF0\x9F\x98\x80\xE2\x80\xA6");
  // Two emoji are 8 bytes but 4 units, so the text fits and stays whole.
  EXPECT_EQ(truncate_utf16("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
}

TEST(PresenceActivityTest, Urls) {
  EXPECT_TRUE(is_button_url("https://example.org/x", 30));
  // The URL has 21 bytes: within the limit of 30 above, past the 10 here.
  EXPECT_FALSE(is_button_url("https://example.org/x", 10));
  EXPECT_FALSE(is_button_url("https://localhost/x", 30));
  EXPECT_FALSE(is_button_url("ftp://example.org/x", 30));
  EXPECT_TRUE(is_web_link("http://example.org"));
  EXPECT_FALSE(is_web_link("https://u:p@example.org"));
  EXPECT_FALSE(is_web_link("mailto:a@example.org"));
  // 20 bytes of scheme and host plus 2048 more pass the limit of 2048.
  EXPECT_FALSE(is_web_link("https://example.org/" + std::string(2048, 'x')));
}

}  // namespace
}  // namespace varu::online
