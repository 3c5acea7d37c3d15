/*
 * Pins how a server's answer turns into the fields of a status or a ping result. Tables of JSON
 * texts run through `read_server_status`, mostly by way of `read_ok`, which demands that the read
 * succeeds. A wrong-typed key must therefore cost only its own field, not the whole answer. The
 * legacy and failure tests build results directly, without any JSON.
 */
#include "online/ping/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/ping/favicon_test_support.h"

namespace varu::online {
namespace {

// The section sign (U+00A7) in UTF-8, which starts a formatting code. It is joined on as a
// separate string because "\xA7a" in one literal would read the "a" as a further hex digit, and
// raw strings don't process escapes at all.
const std::string S = "\xC2\xA7";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A failed read is recorded with its JSON and error but doesn't stop the test. The empty status
// returned then keeps the caller from dereferencing an error.
ServerStatus read_ok(const std::string& json) {
  auto s = read_server_status(json);
  EXPECT_TRUE(s) << json << " " << (s ? "" : s.error());
  return s ? std::move(*s) : ServerStatus{};
}

TEST(ServerStatus, DescriptionOnly) {
  // The code splits the text into two runs: "A " before it has no color, and "B" after it takes
  // the color of code "a".
  const auto s = read_ok(R"({"description":"A )" + S + "aB\"}");
  EXPECT_EQ(s.motd, (std::vector<TextRun>{{.text = "A "}, {.text = "B", .color = "#55ff55"}}));
  EXPECT_FALSE(s.version);
  EXPECT_FALSE(s.players);
  EXPECT_FALSE(s.favicon_data_url);
  // No key is required, so an empty object is a valid status with nothing in it.
  EXPECT_TRUE(read_ok("{}").motd.empty());
}

TEST(ServerStatus, PlayersAndVersion) {
  struct Case {
    std::string json;
    std::optional<ServerPlayers> players;
    std::optional<ServerVersion> version;
  };
  // 25 names, p0 to p24, with a comma before each but the first. The cap must keep the first 20 in
  // order, p0 to p19.
  std::string many = "[";
  for (int i = 0; i < 25; ++i) many += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) + "\"}";
  many += "]";
  std::vector<std::string> first20;
  for (int i = 0; i < 20; ++i) first20.push_back("p" + std::to_string(i));
  const std::string name70(70, 'n');
  // Counts must be JSON integers that fit 64 signed bits: 3.0 is refused for its type,
  // 18446744073709551615 for its size. One bad or missing count drops `players` as a whole, while
  // an empty or wrong-typed sample drops only the sample. The protocol must fit 32 signed bits, so
  // 3000000000 (above 2147483647) drops the version, as does a protocol given as a string. Version
  // names lose codes and outer spaces, leaving "1.20.4".
  const std::vector<Case> cases{
      {R"({"players":{"online":3,"max":20}})", ServerPlayers{3, 20, std::nullopt}, std::nullopt},
      {R"({"players":{"online":3.0,"max":20}})", std::nullopt, std::nullopt},
      {R"({"players":{"online":3,"max":18446744073709551615}})", std::nullopt, std::nullopt},
      {R"({"players":{"online":-9223372036854775808,"max":9223372036854775807}})",
       ServerPlayers{INT64_MIN, INT64_MAX, std::nullopt}, std::nullopt},
      {R"({"players":{"online":3}})", std::nullopt, std::nullopt},
      {R"({"players":[3,20]})", std::nullopt, std::nullopt},
      {R"({"players":{"online":1,"max":2,"sample":)" + many + "}}", ServerPlayers{1, 2, first20}, std::nullopt},
      {R"({"players":{"online":1,"max":2,"sample":[7,{"name":")" + S + R"(cBob"},{"id":"x"}]}})",
       ServerPlayers{1, 2, std::vector<std::string>{"Bob"}}, std::nullopt},
      {R"({"players":{"online":1,"max":2,"sample":[{"name":")" + name70 + R"("}]}})",
       ServerPlayers{1, 2, std::vector<std::string>{std::string(64, 'n')}}, std::nullopt},
      // Characters, not bytes: 70 two-byte letters keep 64.
      {R"({"players":{"online":1,"max":2,"sample":[{"name":")" + repeat("\xC3\xA9", 70) + R"("}]}})",
       ServerPlayers{1, 2, std::vector<std::string>{repeat("\xC3\xA9", 64)}}, std::nullopt},
      {R"({"players":{"online":1,"max":2,"sample":[]}})", ServerPlayers{1, 2, std::nullopt}, std::nullopt},
      {R"({"players":{"online":1,"max":2,"sample":{}}})", ServerPlayers{1, 2, std::nullopt}, std::nullopt},
      {R"({"version":{"name":" )" + S + R"(61.20.4 ","protocol":765}})", std::nullopt, ServerVersion{"1.20.4", 765}},
      {R"({"version":{"name":"x","protocol":3000000000}})", std::nullopt, std::nullopt},
      {R"({"version":{"name":"x","protocol":"765"}})", std::nullopt, std::nullopt},
      {R"({"version":{"name":7,"protocol":765}})", std::nullopt, std::nullopt},
      {R"({"version":"1.20.4","players":null,"description":7})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = read_ok(c.json);
    EXPECT_EQ(s.players, c.players) << c.json;
    EXPECT_EQ(s.version, c.version) << c.json;
  }
}

TEST(ServerStatus, Favicons) {
  const std::string good = testing::png_base64(64, 64);
  std::string wrapped;
  // Wraps the Base64 at 76 characters. The doubled backslash puts a JSON escape in the text, which
  // the JSON reader turns into a real line feed.
  for (std::size_t i = 0; i < good.size(); i += 76) wrapped += good.substr(i, 76) + "\\n";
  struct Case {
    std::string favicon;  // JSON string body
    std::optional<std::string> want;
  };
  const std::string prefix = "data:image/png;base64,";
  // Only line feeds are forgiven: a trailing carriage return fails the strict alphabet. The prefix
  // is matched with its case. Cutting 4 Base64 characters takes off the last bytes of the image,
  // so the end chunk is no longer whole.
  const std::vector<Case> cases{
      {prefix + good, prefix + good},
      {prefix + wrapped, prefix + good},
      {prefix, std::nullopt},
      {prefix + testing::png_base64(32, 32), std::nullopt},
      {prefix + testing::png_base64(64, 32), std::nullopt},
      {"DATA:IMAGE/PNG;BASE64," + good, std::nullopt},
      {"data:image/jpeg;base64," + good, std::nullopt},
      {prefix + good.substr(0, good.size() - 4), std::nullopt},
      {prefix + good + "\\r", std::nullopt},
      {prefix + "!!!!", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = read_ok(R"({"favicon":")" + c.favicon + "\"}");
    EXPECT_EQ(s.favicon_data_url, c.want) << c.favicon.substr(0, 40);
  }
  EXPECT_FALSE(read_ok(R"({"favicon":7})").favicon_data_url);
  EXPECT_TRUE(check_png_favicon(good));
  EXPECT_FALSE(check_png_favicon(""));
}

TEST(ServerStatus, Refusals) {
  // In order: a wrong top-level type, no text, a bare number, an unclosed object, and text left
  // over after a complete object.
  const std::vector<std::string> bad{"[]", "", "7", "{", "{} x"};
  for (const auto& text : bad) EXPECT_FALSE(read_server_status(text)) << text;
  // "[]" is valid JSON, so this error comes from the check of the type and not from the JSON
  // reader.
  EXPECT_EQ(read_server_status("[]").error(), "status is not an object");
  // Nesting past the reader's limit is refused, not walked.
  std::string deep = R"({"description":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // The brackets balance and the text is otherwise valid JSON, so depth alone makes the read fail.
  EXPECT_FALSE(read_server_status(deep));
}

TEST(ServerStatus, LegacyResults) {
  // Legacy texts get the same treatment as JSON ones: the name loses its code and becomes "1.6.4",
  // and the description becomes colored runs.
  const auto r16 = legacy_ping_result("a", LegacyReply{S + "aHi", S + "61.6.4", 74, 3, 20});
  EXPECT_TRUE(r16.online);
  EXPECT_TRUE(r16.legacy);
  EXPECT_EQ(r16.version, (ServerVersion{"1.6.4", 74}));
  EXPECT_EQ(r16.motd, (std::vector<TextRun>{{.text = "Hi", .color = "#55ff55"}}));
  EXPECT_EQ(r16.players, (ServerPlayers{3, 20, std::nullopt}));
  EXPECT_FALSE(r16.latency_ms);
  EXPECT_FALSE(r16.error);

  // A version needs both parts, so a name without a protocol number gives none.
  EXPECT_FALSE(legacy_ping_result("a", LegacyReply{"M", "1.6.4", std::nullopt, 1, 2}).version);
  const auto old = legacy_ping_result("a", LegacyReply{"", std::nullopt, std::nullopt, 1, 2});
  EXPECT_FALSE(old.version);
  // Empty text yields no runs, and the result then holds no `motd` at all instead of an empty
  // list.
  EXPECT_FALSE(old.motd);
}

TEST(ServerStatus, FailureResults) {
  struct Case {
    PingFailure kind;
    std::string message, code;
  };
  // Codes are not unique: "unknown_host" and "invalid" each stand for two kinds. The code
  // "offline" belongs to `CantReach`, while `Offline` has "refused", so a kind can't be told from
  // its code.
  const std::vector<Case> cases{
      {PingFailure::InvalidAddress, "Invalid address", "invalid"},
      {PingFailure::UnknownHost, "Unknown host", "unknown_host"},
      {PingFailure::CantResolve, "Can't resolve address", "unknown_host"},
      {PingFailure::Offline, "Offline", "refused"},
      {PingFailure::CantReach, "Can't reach server", "offline"},
      {PingFailure::NoResponse, "No response", "no_response"},
      {PingFailure::TimedOut, "Timed out", "timeout"},
      {PingFailure::InvalidResponse, "Invalid response", "invalid"},
  };
  for (const auto& c : cases) {
    const auto r = failure_ping_result("x:1", c.kind);
    EXPECT_EQ(r.address, "x:1");
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_FALSE(r.online || r.legacy || r.version || r.motd || r.players || r.latency_ms);
  }
  EXPECT_EQ(with_address(failure_ping_result("a", PingFailure::Offline), "b").address, "b");
}

}  // namespace
}  // namespace varu::online
