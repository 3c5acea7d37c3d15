/*
 * Drives the share client against a local HTTP server and checks both sides: what was sent, as the
 * server recorded it, and what the caller got back. The error rules are mostly tested by handing
 * made-up answers straight to `share_error_from_answer`, without a request. Errors are compared in
 * their `CommandError` form, through the fixture's `error`.
 */
#include "online/share_links/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/http/factories.h"
#include "tests/support/http_server.h"

namespace varu::online {
namespace {

using varu::testing::HttpServer;
using varu::testing::Reply;

// Builds the same recipe on each call, so a test can send one and compare the recorded body with
// another.
content::Spec spec() {
  content::Spec s;
  s.name = "Pack";
  s.minecraft = "1.21.1";
  s.loader = {content::SpecLoaderKind::Fabric, "0.16.9"};
  return s;
}

class ShareClientTest : public ::testing::Test {
 protected:
  HttpServer server;
  // The two slashes test the joining of base and path: they must be gone before "/launcher/shares"
  // is added, or the routes below wouldn't match. `server` is declared first because this
  // initializer needs it running.
  ServiceApiClient api = service_api_client(core::shared_http_client(), server.url("//"));
  static core::CommandError error(const core::CoreError& e) { return core::command_error_from_core(e); }
};

TEST_F(ShareClientTest, CallsAndTheirHeaders) {
  server.route("/launcher/shares", Reply{.status = 201, .body = R"({"code":"Ab3dE5g7","url":"x","editToken":"tok"})"});
  // One route serves all three calls addressed by a code, told apart by method.
  server.route("/launcher/shares/Ab3dE5g7", [](const varu::testing::RecordedRequest& r) -> Reply {
    // Leaves out "createdAt" and adds an unknown "extra": the fetch must accept both, giving an
    // empty date and ignoring the rest.
    if (r.method == "GET")
      return {.body = R"({"code":"Ab3dE5g7","version":3,"spec":{"format":1},"updatedAt":"t","extra":[1]})"};
    if (r.method == "PUT") return {.body = R"({"version":4})"};
    // No body at all, which a delete must take as success.
    return {.status = 204};
  });
  auto created = share_api_create(api, spec(), auth::SecretText("acc"));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->code, "Ab3dE5g7");
  EXPECT_EQ(created->edit_token, "tok");
  auto fetched = share_api_fetch(api, "Ab3dE5g7");
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(fetched->version, 3u);
  EXPECT_EQ(fetched->spec.dump(), R"({"format":1})");
  EXPECT_EQ(fetched->created_at, "");
  EXPECT_EQ(fetched->updated_at, "t");
  auto updated = share_api_update(api, "Ab3dE5g7", "tok", spec());
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->version, 4u);
  ASSERT_TRUE(share_api_delete(api, "Ab3dE5g7", "tok"));

  const auto all = server.requests();
  ASSERT_EQ(all.size(), 4u);
  // Put together by hand around the canonical recipe, so a change in member order, spacing or
  // wrapping shows up as a different body.
  const auto body = R"({"spec":)" + content::canonical_spec_json(spec()) + "}";
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].body, body);
  EXPECT_EQ(all[0].header("Authorization"), "Bearer acc");
  EXPECT_EQ(all[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(all[0].header("X-Share-Token"));
  EXPECT_EQ(all[1].method, "GET");
  // A fetch has no body, hence no content type, and it never carries the account's token.
  EXPECT_FALSE(all[1].header("Content-Type"));
  EXPECT_FALSE(all[1].header("Authorization"));
  EXPECT_EQ(all[2].method, "PUT");
  EXPECT_EQ(all[2].header("X-Share-Token"), "tok");
  EXPECT_EQ(all[2].body, body);
  EXPECT_EQ(all[3].method, "DELETE");
  EXPECT_EQ(all[3].header("X-Share-Token"), "tok");
  for (const auto& r : all) EXPECT_EQ(r.header("Accept"), "application/json");

  // Without a token the create sends no Authorization.
  ASSERT_TRUE(share_api_create(api, spec(), std::nullopt));
  // The last recorded request is the create just made, the fifth in this test.
  EXPECT_FALSE(server.requests().back().header("Authorization"));
}

TEST_F(ShareClientTest, ErrorRules) {
  using Op = ShareOperation;
  struct Case {
    const char* what;
    int status;
    std::string body;
    Op op;
    std::string code;
  };
  // Many rows set the status against the name to pin down which one wins, or repeat a status under
  // another operation. 403, for one, gives three different codes for delete, update and create.
  // The rate limit rows use a create without a wait, since a fetch would add `kind` and break the
  // check for empty params.
  const std::vector<Case> cases = {
      {"404 naming too large", 404, R"({"error":"share_too_large"})", Op::Fetch, "share_not_found"},
      {"400 naming too large", 400, R"({"error":"share_too_large"})", Op::Create, "share_too_large"},
      {"413", 413, "", Op::Create, "share_too_large"},
      {"429", 429, "", Op::Create, "share_rate_limited"},
      {"503 naming rate limit", 503, R"({"error":"share_rate_limited"})", Op::Create, "share_rate_limited"},
      {"503", 503, "", Op::Fetch, "network"},
      {"delete 403", 403, "", Op::Delete, "share_cant_delete"},
      {"delete bad token", 400, R"({"error":"share_bad_token"})", Op::Delete, "share_cant_delete"},
      {"update 403", 403, "", Op::Update, "share_bad_token"},
      {"create 403", 403, "", Op::Create, "share_api_error"},
      {"fetch 401", 401, "", Op::Fetch, "share_api_error"},
      {"fetch invalid", 400, R"({"error":"share_invalid"})", Op::Fetch, "share_invalid"},
      {"create invalid", 400, R"({"error":"share_invalid"})", Op::Create, "share_refused"},
      {"update invalid", 400, R"({"error":"share_invalid"})", Op::Update, "share_refused"},
      {"bad token", 400, R"({"error":"share_bad_token"})", Op::Update, "share_bad_token"},
      {"array body", 400, R"(["share_invalid"])", Op::Fetch, "share_api_error"},
      {"other 4xx", 418, "teapot", Op::Fetch, "share_api_error"},
  };
  for (const auto& c : cases) {
    const auto e = error(share_error_from_answer({static_cast<std::uint16_t>(c.status), c.body, "http://h/x", std::nullopt}, c.op));
    EXPECT_EQ(e.code, c.code) << c.what;
    // This error is built from the URL and status by `CoreError::network`, so the share errors'
    // form of detail isn't expected of it.
    if (c.code == "network") continue;
    EXPECT_EQ(e.detail, "HTTP " + std::to_string(c.status) + " from http://h/x: " + c.body) << c.what;
    EXPECT_TRUE(e.params.empty()) << c.what;
  }
  // Of the 1000 bytes in the body, the detail keeps the first 300.
  const auto long_body = error(share_error_from_answer({400, std::string(1000, 'x'), "u", std::nullopt}, Op::Fetch));
  EXPECT_EQ(long_body.detail, "HTTP 400 from u: " + std::string(300, 'x'));
}

TEST_F(ShareClientTest, ARateLimitSaysWhatWasAskedAndTheWaitTheServiceGave) {
  using Op = ShareOperation;
  struct Case {
    Op op;
    std::optional<std::uint64_t> retry_after;
    std::string message;
    nlohmann::ordered_json params;
  };
  // The waits cover the rounding: 90 s goes up to 2 minutes, 30 s to 1, and 0 s is still said as
  // 1. An update is worded like a create.
  const std::vector<Case> cases = {
      {Op::Fetch,
       90,
       "Too many links were opened from here lately. Try again in 2 min.",
       {{"kind", "open"}, {"minutes", 2}}},
      {Op::Fetch,
       std::nullopt,
       "Too many links were opened from here lately. Try again in a while.",
       {{"kind", "open"}}},
      {Op::Create, 30, "Too many links were made from here lately. Try again in 1 min.", {{"minutes", 1}}},
      {Op::Update, 0, "Too many links were made from here lately. Try again in 1 min.", {{"minutes", 1}}},
      {Op::Create, std::nullopt, "Too many links were made from here lately. Try again in a while.",
       nlohmann::ordered_json::object()},
  };
  for (const auto& c : cases) {
    const auto e = error(share_error_from_answer({429, "", "http://h/x", c.retry_after}, c.op));
    EXPECT_EQ(e.code, "share_rate_limited");
    EXPECT_EQ(e.message, c.message);
    // Comparing the whole object also catches a param that shouldn't be there, such as `kind` on a
    // create or `minutes` without a known wait.
    EXPECT_EQ(core::params_json(e.params), c.params) << c.message;
  }
  // The wait as the service sends it, in its Retry-After header.
  server.route("/launcher/shares/Ab3dE5g7",
               Reply{.status = 429, .body = R"({"error":"share_rate_limited"})", .headers = {{"Retry-After", "150"}}});
  // Goes through the whole call, header parsing included: 150 s gives (150 + 59) / 60 = 3 minutes.
  auto fetched = share_api_fetch(api, "Ab3dE5g7");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(core::params_json(error(fetched.error()).params),
            (nlohmann::ordered_json{{"kind", "open"}, {"minutes", 3}}));
}

TEST_F(ShareClientTest, BadAnswers) {
  // Each fetch takes the next reply, in step with the codes wanted below: "version" missing,
  // "spec" missing, "code" null, then 5 MiB of spaces, which is refused with another code than
  // JSON that can't be read.
  server.route("/launcher/shares/Ab3dE5g7", std::vector<Reply>{{.body = R"({"code":"Ab3dE5g7","spec":{}})"},
                                                               {.body = R"({"code":"Ab3dE5g7","version":1})"},
                                                               {.body = R"({"code":null,"version":1,"spec":1})"},
                                                               {.body = std::string(5 << 20, ' ')}});
  for (const char* want : {"json", "json", "json", "invalid_data"}) {
    auto r = share_api_fetch(api, "Ab3dE5g7");
    ASSERT_FALSE(r);
    EXPECT_EQ(error(r.error()).code, want);
  }
  // Both answers are 201 with readable JSON; the first has a code of three letters, the second an
  // empty edit token.
  server.route("/launcher/shares", std::vector<Reply>{{.status = 201, .body = R"({"code":"abc","editToken":"t"})"},
                                                      {.status = 201, .body = R"({"code":"Ab3dE5g7","editToken":""})"}});
  auto bad_code = share_api_create(api, spec(), std::nullopt);
  ASSERT_FALSE(bad_code);
  EXPECT_EQ(error(bad_code.error()).code, "share_api_error");
  // The quotes belong to the detail, as the code is written out as a JSON string.
  EXPECT_EQ(error(bad_code.error()).detail, R"(code "abc")");
  auto no_token = share_api_create(api, spec(), std::nullopt);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(error(no_token.error()).code, "share_api_error");
}

TEST_F(ShareClientTest, NothingIsSentForABadCodeOrWithoutTheService) {
  // The three bad codes are too short, of the right length but with a "-", and one byte too long.
  EXPECT_EQ(error(share_api_fetch(api, "abc").error()).code, "share_not_found");
  EXPECT_EQ(error(share_api_update(api, "Ab3dE5g-", "t", spec()).error()).code, "share_not_found");
  EXPECT_EQ(error(share_api_delete(api, "Ab3dE5g7x", "t").error()).code, "share_not_found");
  const ServiceApiClient off = service_api_client(core::shared_http_client(), std::nullopt);
  // With both faults present the code's error wins, which fixes the order of the checks.
  EXPECT_EQ(error(share_api_fetch(off, "abc").error()).code, "share_not_found");
  EXPECT_EQ(error(share_api_fetch(off, "Ab3dE5g7").error()).code, "share_unavailable");
  EXPECT_EQ(error(share_api_create(off, spec(), std::nullopt).error()).code, "share_unavailable");
  // Holds for the whole test, as each test gets a fixture and server of its own.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace varu::online
