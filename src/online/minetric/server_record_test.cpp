/*
 * Checks the reading, cleaning and writing of server records through the public functions. The
 * helpers run a raw JSON object through parsing, read_tracked_server and write_tracked_server, so
 * most entry tests compare the written JSON and not the struct. Failures come back as the words
 * "error" and "none", which lets one table mix good and refused input. The detail tests call
 * decode_server_detail directly, since they also look at the kind of error.
 */
#include "online/minetric/server_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varu::online {
namespace {

namespace json = core::json;
// Has no trailing slash, because the fallback page link appends "/s/" and the id.
constexpr std::string_view kBase = "https://api.minetric.test";

// The written entry of one server object; "none" when it gives no entry,
// "error" when the answer fails.
std::string entry(const std::string& raw) {
  // The document stays in scope until the entry has been converted, as the values read from it are
  // views.
  auto doc = json::Document::parse(raw);
  if (!doc) return "error";
  auto got = read_tracked_server(doc->root(), kBase);
  if (!got) return "error";
  if (!*got) return "none";
  return write_tracked_server(**got).dump();
}

// A valid server with `extra` members added.
std::string server(const std::string& extra) {
  // Repeating "id" or "address" in `extra` would make a duplicate key and fail the read, so cases
  // about those two write out their whole object.
  return R"({"id":"s1","address":"play.example.com")" + (extra.empty() ? "" : "," + extra) + "}";
}

nlohmann::ordered_json field(const std::string& raw, const char* key) {
  const std::string text = entry(raw);
  // Passes a refusal on as a JSON string, so a case expecting a value or "(absent)" fails with the
  // word "none" or "error" in its message.
  if (text == "none" || text == "error") return text;
  auto j = nlohmann::ordered_json::parse(text);
  // Separates a missing key from one written as null.
  return j.contains(key) ? j[key] : nlohmann::ordered_json("(absent)");
}

TEST(MinetricRecord, MinimalEntryAndKeyOrder) {
  // Compares the whole text, which pins the key order, the empty lists that are still written and
  // the optional keys that are left out.
  EXPECT_EQ(entry(server("")),
            R"({"id":"s1","name":"play.example.com","address":"play.example.com",)"
            R"("pageUrl":"https://api.minetric.test/s/s1","languages":[],"tags":[],"verified":false,"flags":[],)"
            R"("online":false,"hourly24h":[]})");
  // Three optional members are added, and the search expects the change as a plain integer, -12
  // and not -12.0.
  EXPECT_EQ(entry(server(R"("change_24h":-12,"rank":1,"players":0)")).find(R"("change24h":-12)") != std::string::npos,
            true);
}

// Separates records that are refused quietly ("none") from those that fail the read ("error").
TEST(MinetricRecord, WholeRecordRefusals) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // The address limit is tested on both sides: 252 letters plus ".com" make 256 bytes and are
  // refused, 251 plus ".com" make 255 and pass. The last row shows that nulls are accepted for
  // several types at once, along with a "versions" object that has none of the known keys.
  const std::vector<Case> cases{
      {R"({"id":"s1","join":"  lobby.example.com:25566 ","address":"x.example"})", "ok"},
      {R"({"id":"s1","join":"   ","address":"b.example"})", "ok"},
      {R"({"id":"s1","join":"   "})", "none"},
      {R"({"id":"s1","address":")" + std::string(252, 'a') + R"(.com"})", "none"},  // 256 bytes
      {R"({"id":"s1","address":")" + std::string(251, 'a') + R"(.com"})", "ok"},
      {R"({"id":"s1","address":"a:b:c"})", "none"},
      {R"({"id":"S1","address":"a.example"})", "none"},
      {R"({"id":"-s","address":"a.example"})", "none"},
      {R"({"id":")" + std::string(65, 'a') + R"(","address":"a.example"})", "none"},
      {R"({"id":"a-1","address":"a.example"})", "ok"},
      {R"({"id":null,"address":"a.example"})", "none"},
      {server(R"("players":"12")"), "error"},
      {server(R"("tags":["a",1])"), "error"},
      {server(R"("verified":"yes")"), "error"},
      {server(R"("record":[])"), "error"},
      {server(R"("uptime":{"d1":"x"})"), "error"},
      {server(R"("description":5)"), "error"},
      {R"({"id":"s1","id":"s2","address":"a.example"})", "error"},
      {server(R"("players":null,"tags":null,"verified":null,"record":null,"versions":{"x":1})"), "ok"},
  };
  for (const auto& c : cases) {
    std::string got = entry(c.raw);
    // The entry's JSON is reduced to "ok", since this table is only about acceptance.
    if (got != "none" && got != "error") got = "ok";
    EXPECT_EQ(got, c.want) << c.raw;
  }
  // Shows that the trimmed "join" is the address written, not the "address" member beside it.
  EXPECT_EQ(field(R"({"id":"s1","join":"  lobby.example.com:25566 ","address":"x"})", "address"),
            "lobby.example.com:25566");
}

// Each row adds members to a valid server and checks one output key, so a bad value has to affect
// its own field without refusing the record.
TEST(MinetricRecord, Conversions) {
  struct Case {
    std::string extra;
    const char* key;
    nlohmann::ordered_json want;
  };
  const auto absent = nlohmann::ordered_json("(absent)");
  // Thirty hours, 0 to 29, of which the first 24 should remain.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += (i ? "," : "") + std::to_string(i);
  std::vector<int> first24;
  for (int i = 0; i < 24; ++i) first24.push_back(i);
  // Rows near a limit carry the most meaning. The long website has 18 bytes before its 290
  // letters, 308 in all, which is over 300. For players, 4294967294.6 rounds up to the largest
  // accepted count while 4294967295 is refused. The two-source rows for versionRange show that a
  // blank or numeric first source falls through to the next.
  const std::vector<Case> cases{
      {R"("page_url":"ftp://x.example/p")", "pageUrl", "https://api.minetric.test/s/s1"},
      {R"("page_url":"https://x.example/a b")", "pageUrl", "https://api.minetric.test/s/s1"},
      {R"("page_url":" https://x.example/p ")", "pageUrl", "https://x.example/p"},
      {R"("page_url":"javascript:void")", "pageUrl", "https://api.minetric.test/s/s1"},
      {R"("website":"https://x.example/)" + std::string(290, 'a') + "\"", "website", absent},
      {R"("website":"https://x.example/\u00a0a")", "website", absent},
      {R"("website":"http:example.com")", "website", absent},
      {R"("website":"http://x.example")", "website", "http://x.example"},
      {R"("icon_url":"http://x.example/i.png")", "iconUrl", absent},
      {R"("icon_url":"HTTPS://x.example/i.png")", "iconUrl", absent},
      {R"("icon_url":"https://x.example/i.png")", "iconUrl", "https://x.example/i.png"},
      {R"("players":12.5)", "players", 13},
      {R"("players":-3)", "players", absent},
      {R"("players":-0.0)", "players", 0},
      {R"("players":4294967295)", "players", absent},
      {R"("players":4294967294.6)", "players", 4294967295u},
      {R"("players":1e308)", "players", absent},
      {R"("change_24h":-2.5)", "change24h", -3},
      {R"("change_24h":1e9)", "change24h", absent},
      {R"("change_24h":0)", "change24h", 0},
      {R"("hourly_24h":[)" + thirty + "]", "hourly24h", first24},
      {R"("hourly_24h":[1,null,-1])", "hourly24h", nlohmann::ordered_json::parse("[1,null,null]")},
      {R"("tags":["PvP","pvp","  Skyblock ","two words"])", "tags", nlohmann::ordered_json::parse(R"(["pvp","skyblock"])")},
      {R"("languages":["en","EN","eng"])", "languages", nlohmann::ordered_json::parse(R"(["en"])")},
      {R"("flags":["ok_flag","Bad","x-y"])", "flags", nlohmann::ordered_json::parse(R"(["ok_flag"])")},
      {R"("country":"de")", "country", absent},
      {R"("country":"DE")", "country", "DE"},
      {R"("region":"eu-west")", "region", absent},
      {R"("region":"europe")", "region", "europe"},
      {R"("version_range":{"from":"1.8","to":"1.21"})", "versionRange", "1.8 - 1.21"},
      {R"("versions":["1.20",5,"1.21"])", "versionRange", "1.20 1.21"},
      {R"("version_range":"","versions":["1.20"])", "versionRange", "1.20"},
      {R"("version_range":7,"supported_versions":{"max":"1.21"})", "versionRange", "1.21"},
      {R"("versions":[1,2])", "versionRange", absent},
      {R"("motd":"one\r\ntwo\r\nthree")", "motd", "one\ntwo"},
      {R"("motd":"\u0001\u0085")", "motd", absent},
      {R"("name":"\u0001\u0002")", "name", "play.example.com"},
      {R"("name":"  A\tB  ")", "name", "AB"},
      {R"("name":")" + std::string(70, 'n') + "\"", "name", std::string(64, 'n')},
      {R"("read_at":"2026-01-02T03:04:05Z")", "readAt", "2026-01-02T03:04:05Z"},
      {R"("read_at":"yesterday")", "readAt", absent},
  };
  for (const auto& c : cases) EXPECT_EQ(field(server(c.extra), c.key), c.want) << c.extra;
}

// Covers the cap on a very long tag list and calls clean_text directly for the order of its steps.
TEST(MinetricRecord, TagsStopAtTenAndCleanTextCutsBeforeTrimming) {
  std::string tags;
  for (int i = 0; i < 10000; ++i) tags += (i ? "," : "") + std::string("\"t") + std::to_string(i) + "\"";
  // Ten thousand distinct valid tags, so it is the cap and not the duplicate check that leaves
  // ten.
  EXPECT_EQ(field(server(R"("tags":[)" + tags + "]"), "tags").size(), 10u);
  // The first four characters are three spaces and "a"; trimming before the cut would have given
  // "abc".
  EXPECT_EQ(clean_text("   abc", 4, false), "a");
  // A dropped line feed leaves no space behind, so the two letters join.
  EXPECT_EQ(clean_text("a\nb", 10, false), "ab");
  EXPECT_EQ(clean_text("a\nb", 10, true), "a\nb");
  EXPECT_EQ(clean_text(std::nullopt, 10, true), std::nullopt);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  write_change_24h(o, -12);
  EXPECT_EQ(o.dump(), R"({"change24h":-12})");
}

// One body mixes good and bad members to show that each bad one disappears alone while the decode
// succeeds.
TEST(MinetricDetail, DetailFields) {
  const std::string body = R"({"server":{"id":"s1","address":"play.example.com",)"
                           R"("description":"Line one\nline\u0007 two","discord":"https://discord.test/x",)"
                           R"("store":"ftp://x","banner_url":"http://x.test/b.png",)"
                           R"("media":[{"src":"https://x.test/1.png","caption":"First"},"https://x.test/2.png",)"
                           R"("http://x.test/3.png",{"url":"https://x.test/4.png","thumb":"https://x.test/4t.png"},7],)"
                           R"("gallery":["https://x.test/g.png"],)"
                           R"("record":{"peak":120.4,"at":"2025-05-01T00:00:00Z"},"uptime":{"d1":1.2,"d7":null,"d30":-0.2}},)"
                           R"("other":1})";
  auto d = decode_server_detail(body, kBase);
  // ASSERT ends the test here, because the lines below dereference the result.
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->server.id, "s1");
  EXPECT_EQ(d->description, "Line one\nline two");
  EXPECT_EQ(d->discord, "https://discord.test/x");
  EXPECT_FALSE(d->store);
  // An http banner is dropped although it is a valid web link, as banners must be https.
  EXPECT_FALSE(d->banner_url);
  // Three of the five elements remain: the http link and the number 7 are dropped. The gallery
  // link is missing because "media" is present.
  EXPECT_EQ(d->media, (std::vector<MediaItem>{{"https://x.test/1.png", std::nullopt, "First"},
                                              {"https://x.test/2.png", std::nullopt, std::nullopt},
                                              {"https://x.test/4.png", "https://x.test/4t.png", std::nullopt}}));
  EXPECT_EQ(d->record_peak, 120u);
  EXPECT_EQ(d->record_at, "2025-05-01T00:00:00Z");
  // 1.2 is clamped to 1 and -0.2 to 0, while the null for seven days stays empty instead of
  // becoming 0.
  EXPECT_EQ(d->uptime_d1, 1.0);
  EXPECT_FALSE(d->uptime_d7);
  EXPECT_EQ(d->uptime_d30, 0.0);
}

TEST(MinetricDetail, MediaSourcesAndRefusals) {
  const auto media = [](const std::string& members) {
    auto d = decode_server_detail(R"({"server":{"id":"s1","address":"a.example",)" + members + "}}", kBase);
    // 999 marks a failed decode, so it cannot be mistaken for an empty media list.
    return d ? d->media.size() : std::size_t{999};
  };
  // Only a null "media" lets "gallery" in; an empty list or an object does not.
  EXPECT_EQ(media(R"("media":[],"gallery":["https://x.test/g.png"])"), 0u);
  EXPECT_EQ(media(R"("media":null,"gallery":["https://x.test/g.png"])"), 1u);
  EXPECT_EQ(media(R"("media":{},"gallery":["https://x.test/g.png"])"), 0u);
  std::string many;
  for (int i = 0; i < 30; ++i) many += std::string(i ? "," : "") + "\"https://x.test/" + std::to_string(i) + ".png\"";
  // Thirty valid links are cut to 24.
  EXPECT_EQ(media(R"("media":[)" + many + "]"), 24u);

  struct Case {
    std::string body;
    bool json_error;  // else "no id or address to join"
  };
  // A missing "server" counts as a record without an id, whereas a null one is a JSON error. Text
  // after the closing brace also fails as JSON, even though the server before it is valid.
  const std::vector<Case> cases{
      {"{}", false},
      {R"({"server":{"id":"s1"}})", false},
      {R"({"server":{"id":"s1","address":")" + std::string(256, 'a') + R"("}})", false},
      {R"({"server":null})", true},
      {R"({"server":{"id":"s1","address":"a.example","players":"3"}})", true},
      {R"({"server":{"id":"s1","address":"a.example"}} x)", true},
      {R"([])", true},
  };
  for (const auto& c : cases) {
    auto d = decode_server_detail(c.body, kBase);
    ASSERT_FALSE(d) << c.body;
    if (c.json_error) {
      // The error type is asserted before its members are read through the pointer.
      ASSERT_TRUE(d.error().get<core::JsonError>()) << c.body;
      EXPECT_EQ(d.error().get<core::JsonError>()->context, "Minetric's server");
    } else {
      const auto* bad = d.error().get<core::InvalidDataError>();
      ASSERT_TRUE(bad) << c.body;
      EXPECT_EQ(bad->what, "Minetric's server");
      EXPECT_EQ(bad->reason, "no id or address to join");
    }
  }
}

}  // namespace
}  // namespace varu::online
