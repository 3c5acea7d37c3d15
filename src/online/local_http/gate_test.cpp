/*
 * Checks the gate, the body counter and the answer forms on plain in-memory data, with no server
 * or socket. One test runs a table of header lists through a small lookup adapter into the gate
 * and compares the status it returns. The other feeds bodies to the counter as frames of chosen
 * sizes, then compares whole answers by value, headers and body included.
 */
#include "online/local_http/gate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace varu::online::local_http {
namespace {

// Long and uniform, so that a row can differ from it in one place only: one character more, one
// fewer, or 63 equal ones and a wrong last.
const std::string kToken(64, 'a');
const std::string kBearer = "Bearer " + kToken;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The lookup captures the list by reference and returns views into its strings, so it is good only
// while `headers` lives, which covers this call.
std::uint16_t gate(const Headers& headers) {
  return check_local_origin(
      [&](std::string_view name) -> std::optional<std::string_view> {
        for (const auto& [k, v] : headers) {
          // Equal sizes are needed before the loop below, which indexes both names but is bounded
          // by one.
          if (k.size() != name.size()) continue;
          bool same = true;
          for (std::size_t i = 0; i < k.size(); ++i) same &= std::tolower(k[i]) == std::tolower(name[i]);
          // Stopping at the first match hides later duplicates from the gate; the rows with two
          // `Authorization` or two `Origin` fields depend on this.
          if (same) return std::string_view(v);
        }
        // Absent isn't the same as empty: a list without `Origin` can pass, while the row whose
        // `Origin` is "" wants 403.
        return std::nullopt;
      },
      kToken);
}

TEST(LocalHttpGate, Table) {
  struct Case {
    Headers headers;
    std::uint16_t want;
  };
  // The row with a foreign origin and no token wants 403, which fixes the order: the origin is
  // judged before the token. Extra blanks around the token pass, but the scheme's case counts, so
  // "bearer " wants 401.
  const std::vector<Case> cases{
      {{{"Authorization", kBearer}}, 0},
      {{{"authorization", "Bearer  \t" + kToken + "  "}}, 0},
      {{{"Origin", "http://localhost:1"}, {"Authorization", kBearer}}, 0},
      {{{"Origin", "http://127.0.0.1/"}, {"Authorization", kBearer}}, 0},
      {{{"Origin", "http://[::1]:9"}, {"Authorization", kBearer}}, 0},
      {{{"Origin", "tauri://localhost"}, {"Authorization", kBearer}}, 0},
      {{{"Origin", "http://localhost?x"}, {"Authorization", kBearer}}, 0},
      // the first occurrence counts
      {{{"Authorization", kBearer}, {"Authorization", "Basic x"}}, 0},
      {{{"Origin", "http://localhost"}, {"Origin", "http://evil.example"}, {"Authorization", kBearer}}, 0},
      // foreign origins, even with the token
      {{{"Origin", "http://evil.example"}, {"Authorization", kBearer}}, 403},
      {{{"Origin", "null"}, {"Authorization", kBearer}}, 403},
      {{{"Origin", ""}, {"Authorization", kBearer}}, 403},
      {{{"Origin", "http://LOCALHOST"}, {"Authorization", kBearer}}, 403},
      {{{"Origin", "http://localhost.evil.example"}, {"Authorization", kBearer}}, 403},
      {{{"Origin", "http://user@localhost"}, {"Authorization", kBearer}}, 403},
      {{{"Origin", "http://localhost."}, {"Authorization", kBearer}}, 403},
      {{{"Origin", "http://evil.example:1234"}}, 403},
      {{{"Origin", "http://localhost\x80"}, {"Authorization", kBearer}}, 403},
      // the token
      {{}, 401},
      {{{"Origin", "http://localhost"}}, 401},
      {{{"Authorization", "bearer " + kToken}}, 401},
      {{{"Authorization", "Bearer"}}, 401},
      {{{"Authorization", "Bearer "}}, 401},
      {{{"Authorization", "Basic " + kToken}}, 401},
      {{{"Authorization", kBearer + "a"}}, 401},
      {{{"Authorization", kBearer.substr(0, kBearer.size() - 1)}}, 401},
      {{{"Authorization", "Bearer " + std::string(63, 'a') + "b"}}, 401},
      {{{"Authorization", kBearer + "\x01"}}, 401},
      // a rebound name: Host isn't looked at
      {{{"Host", "evil.example:8080"}}, 401},
      {{{"Host", "evil.example:8080"}, {"Origin", "http://evil.example:8080"}, {"Authorization", kBearer}}, 403},
      {{{"Host", "evil.example:8080"}, {"Authorization", kBearer}}, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string shown;
    for (const auto& [k, v] : cases[i].headers) shown += k + ": " + v + " | ";
    EXPECT_EQ(gate(cases[i].headers), cases[i].want) << i << " " << shown;
  }
}

TEST(LocalHttpGate, BodyLimitAndAnswers) {
  // Each split adds up to exactly the limit, such as 1000 + 64536 = 65536. The last one also wants
  // an empty frame taken when nothing is left.
  for (const std::vector<std::size_t>& frames : {std::vector<std::size_t>{65536}, {1000, 64536}, {0, 65536, 0}}) {
    BodyLimit limit(65536);
    std::string body;
    for (auto n : frames) EXPECT_TRUE(limit.take(body, std::string(n, 'x')));
    EXPECT_EQ(body.size(), 65536u);
  }
  // One byte over in a single frame, one byte after the limit is used up, and a second frame of
  // 30000 when only 25536 are still allowed.
  for (const std::vector<std::size_t>& frames : {std::vector<std::size_t>{65537}, {65536, 1}, {40000, 30000}}) {
    BodyLimit limit(65536);
    std::string body;
    bool ok = true;
    // `take` stands before `&& ok`, so later frames are still offered after a refused one.
    for (auto n : frames) ok = limit.take(body, std::string(n, 'x')) && ok;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(limit.exceeded());
  }

  // Headers compare as an ordered list, so a changed order fails here as much as a changed value.
  EXPECT_EQ(status_answer(401), (Answer{401, {{"WWW-Authenticate", "Bearer"}}, ""}));
  EXPECT_EQ(status_answer(403), (Answer{403, {}, ""}));
  // The value's own order, and U+FFFD for bytes that aren't UTF-8.
  EXPECT_EQ(json_response(nlohmann::ordered_json{{"ok", true},
                                                 {"error", nullptr},
                                                 {"s",
                                                  "a\xff"
                                                  "b"}}),
            (Answer{200,
                    {{"Content-Type", "application/json"}},
                    "{\"ok\":true,\"error\":null,\"s\":\"a\xef\xbf\xbd"
                    "b\"}"}));
  EXPECT_EQ(json_error_response(404, "no such path"),
            (Answer{404, {{"Content-Type", "application/json"}}, R"({"error":"no such path"})"}));
  EXPECT_EQ(json_error_response(401, "token"),
            (Answer{401, {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}}, R"({"error":"token"})"}));
}

}  // namespace
}  // namespace varu::online::local_http
