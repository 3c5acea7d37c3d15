/*
 * Drives the client against a local HTTP server and checks the errors in the form the page
 * receives, as CommandError. The fixture owns the server and an api pointing at it; tests set a
 * route, make a call and then look at the result or at the requests the server recorded. Refusals
 * are covered by one table, and votes, size limits and transport failures have their own tests.
 * The poll list's written form is compared with a committed sample and needs no server.
 */
#include "online/feedback/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/http/factories.h"
#include "core/json/sample_file_test_support.h"
#include "tests/support/http_server.h"

namespace varu::online {
namespace {

using varu::testing::HttpServer;
using varu::testing::Reply;

class FeedbackClientTest : public ::testing::Test {
 protected:
  // Must stay above `api`, whose initializer asks the server for its URL; members are initialized
  // in the order they are declared.
  HttpServer server;
  ServiceApiClient api = service_api_client(core::shared_http_client(), server.url("/"));

  // Sends one call that has to be refused and returns its error. All kinds use the same path,
  // because the kind only changes how the answer is read. Should the call succeed, the test is
  // marked failed and an empty error comes back, as error() may not be called on a success.
  core::CommandError refused(const Reply& reply, FeedbackCallKind kind) {
    // Each call sets the route anew, so a table can give a different reply per row on one path.
    server.route("/launcher/feedback", reply);
    auto r = varu_feedback_post(api.client, {"POST", *api.base + "/launcher/feedback", "{}"}, kind);
    EXPECT_FALSE(r);
    return r ? core::CommandError{} : core::command_error_from_core(r.error());
  }
};

// Nothing when the error has no such parameter, which the table expects for refusals that aren't
// rate limits. std::get throws if the number isn't stored as a 64-bit signed integer, the type
// rate_minutes returns.
std::optional<std::int64_t> minutes(const core::CommandError& e) {
  for (const auto& p : e.params)
    if (p.name == "minutes") return std::get<std::int64_t>(p.value);
  return std::nullopt;
}

// Rows that give both a status and a code pin which of them wins, so moving a line in
// feedback_error_from_response shows up here.
TEST_F(FeedbackClientTest, RefusalTable) {
  using K = FeedbackCallKind;
  struct Case {
    const char* what;
    Reply reply;
    K kind;
    std::string code;
    std::optional<std::int64_t> minutes;
  };
  // The expected minutes follow from the header: 90 s is one full minute and a rest, so 2; " +0 "
  // reads as 0 and is raised to 1; a date isn't read as seconds, so the default of 3600 s gives
  // 60.
  const std::vector<Case> cases = {
      {"429 report, 90 s", {.status = 429, .headers = {{"Retry-After", "90"}}}, K::Report, "feedback_rate_limited", 2},
      {"429 report, no header", {.status = 429}, K::Report, "feedback_rate_limited", 60},
      {"429 report, 0 s", {.status = 429, .headers = {{"Retry-After", " +0 "}}}, K::Report, "feedback_rate_limited", 1},
      {"429 report, a date", {.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}, K::Report,
       "feedback_rate_limited", 60},
      {"429 poll list", {.status = 429}, K::PollList, "poll_rate_limited", 60},
      {"code over status", {.status = 400, .body = R"({"error":"poll_rate_limited"})"}, K::Report, "poll_rate_limited", 60},
      {"404 vote", {.status = 404}, K::Vote, "poll_not_found", std::nullopt},
      {"404 poll list", {.status = 404}, K::PollList, "feedback_api_error", std::nullopt},
      {"409 vote naming poll_not_found", {.status = 409, .body = R"({"error":"poll_not_found"})"}, K::Vote, "poll_closed",
       std::nullopt},
      {"409 report naming poll_not_found", {.status = 409, .body = R"({"error":"poll_not_found"})"}, K::Report,
       "poll_not_found", std::nullopt},
      {"502 naming poll_closed", {.status = 502, .body = R"(  ["poll_closed", 1] )"}, K::Vote, "poll_closed", std::nullopt},
      {"503", {.status = 503, .body = R"({"error":"maintenance"})"}, K::Report, "network", std::nullopt},
      {"413", {.status = 413}, K::Report, "feedback_too_large", std::nullopt},
      {"refused report", {.status = 422, .body = R"({"error":"feedback_invalid"})"}, K::Report, "feedback_invalid",
       std::nullopt},
      {"refused vote", {.status = 422, .body = R"({"error":"poll_invalid"})"}, K::Vote, "poll_invalid", std::nullopt},
      {"not JSON", {.status = 409, .body = "<html>poll_closed</html>"}, K::Report, "feedback_api_error", std::nullopt},
      {"trailing text", {.status = 400, .body = R"({"error":"poll_closed"} and more)"}, K::Report, "feedback_api_error",
       std::nullopt},
      {"error not a text", {.status = 400, .body = R"({"error":{"code":"poll_closed"}})"}, K::Report,
       "feedback_api_error", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto e = refused(c.reply, c.kind);
    EXPECT_EQ(e.code, c.code) << c.what;
    EXPECT_EQ(minutes(e), c.minutes) << c.what;
    // The 503 row is the only one that ends as `network`, which is why the status is written out;
    // another such row with a different status would need its own text here.
    if (c.code == "network") {
      EXPECT_NE(e.message.find("(503)"), std::string::npos) << e.message;
      EXPECT_FALSE(e.detail && e.detail->starts_with("HTTP ")) << c.what;
    } else {
      // Refusals with a code of their own keep the status and URL in the detail, in front of the
      // start of the body.
      EXPECT_TRUE(e.detail && e.detail->starts_with("HTTP " + std::to_string(c.reply.status) + " from " +
                                                    *api.base + "/launcher/feedback: "))
          << c.what;
    }
  }
  EXPECT_EQ(refused({.status = 429}, K::Vote).message, "You voted many times this hour. Try again in 60 min.");
  // 61 s is one minute and one second, rounded up to 2.
  EXPECT_EQ(refused({.status = 429, .headers = {{"Retry-After", "61"}}}, K::Report).message,
            "You sent many reports this hour. Try again in 2 min.");
}

TEST_F(FeedbackClientTest, BodiesAreBounded) {
  // The detail holds the first 300 characters, invalid UTF-8 replaced.
  const std::string body = "\xff" + std::string(400, 'x');
  // The single byte 0xFF turns into one replacement character of three bytes. With 299 "x" behind
  // it that makes 300, so the limit counts characters and not bytes.
  const auto e = refused({.status = 400, .body = body}, FeedbackCallKind::Report);
  ASSERT_TRUE(e.detail);
  EXPECT_TRUE(e.detail->ends_with(": \xEF\xBF\xBD" + std::string(299, 'x')));
  // A 5 MiB answer is refused as too large, whatever its status.
  server.route("/launcher/feedback", Reply{.status = 200, .body = std::string(5 << 20, ' ')});
  // 5 MiB is over the 4 MiB read limit, so the call fails although the status is 200.
  auto big = varu_feedback_post(api.client, {"POST", *api.base + "/launcher/feedback", "{}"}, FeedbackCallKind::Report);
  ASSERT_FALSE(big);
  EXPECT_EQ(core::command_error_from_core(big.error()).code, "invalid_data");
  // A 2xx answer comes back whole, with the headers of the request.
  server.route("/launcher/feedback", Reply{.status = 201, .body = R"({"id":"r1"})"});
  auto ok = varu_feedback_post(api.client, {"POST", *api.base + "/launcher/feedback", R"({"a":1})"},
                               FeedbackCallKind::Report);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 201);
  EXPECT_EQ(ok->body, R"({"id":"r1"})");
  // The server has recorded the earlier calls to this path as well, so the last request is the one
  // just sent.
  const auto sent = server.requests("/launcher/feedback").back();
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, R"({"a":1})");
}

TEST_F(FeedbackClientTest, TransportFailureIsNetwork) {
  // Starting a server and stopping it leaves an address where nothing should answer. The URL is
  // taken while it still runs.
  HttpServer gone;
  const std::string url = gone.url("/launcher/feedback");
  gone.stop();
  auto r = varu_feedback_post(api.client, {"POST", url, "{}"}, FeedbackCallKind::Report);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::command_error_from_core(r.error()).code, "network");
}

TEST_F(FeedbackClientTest, Votes) {
  server.route("/launcher/polls/12/vote", Reply{.status = 204});
  // The body isn't JSON on purpose: a vote succeeds on the 2xx status alone.
  server.route("/launcher/polls/by-key/new-maps/vote", Reply{.status = 200, .body = "whatever"});
  ASSERT_TRUE(varu_poll_vote(&api, false, "12", true, "install-1"));
  // Withdrawing uses the same path with another method, so this route counts two requests below.
  ASSERT_TRUE(varu_poll_vote(&api, false, "12", false, "install-1"));
  ASSERT_TRUE(varu_poll_vote(&api, true, "new-maps", true, "install-1"));
  const auto by_id = server.requests("/launcher/polls/12/vote");
  // An ASSERT, because the lines below index both elements.
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id[0].method, "POST");
  EXPECT_EQ(by_id[1].method, "DELETE");
  EXPECT_EQ(by_id[0].body, R"({"installId":"install-1"})");
  EXPECT_EQ(server.count("/launcher/polls/by-key/new-maps/vote"), 1u);

  // References of the wrong form send nothing, even without a service.
  server.clear_requests();
  // 21 digits and 65 letters are each one over the limit, and "a/b" would reach a different path
  // if it were sent.
  for (auto [by_key, ref] : std::vector<std::pair<bool, std::string>>{
           {false, "12a"}, {false, std::string(21, '1')}, {false, ""}, {true, "-maps"}, {true, "maps-"},
           {true, "Maps"}, {true, std::string(65, 'm')}, {true, "a/b"}}) {
    auto r = varu_poll_vote(&api, by_key, ref, true, "install-1");
    ASSERT_FALSE(r) << ref;
    EXPECT_EQ(core::command_error_from_core(r.error()).code, "poll_not_found") << ref;
    // With no api at all the answer is still `poll_not_found`, which shows that the form is
    // checked before the service is looked for.
    EXPECT_EQ(core::command_error_from_core(varu_poll_vote(nullptr, by_key, ref, true, "i").error()).code,
              "poll_not_found");
  }
  // Holds only because the requests were cleared before the loop; the votes above were recorded
  // too.
  EXPECT_TRUE(server.requests().empty());
  // The longest allowed forms pass, so both limits are inclusive.
  EXPECT_TRUE(is_poll_key(std::string(64, 'm')) && is_poll_id(std::string(20, '9')));
  // An api without a base. The reference is well formed this time, so the missing service is what
  // gets reported.
  const ServiceApiClient off = service_api_client(core::shared_http_client(), std::nullopt);
  EXPECT_EQ(core::command_error_from_core(varu_poll_vote(&off, false, "12", true, "i").error()).code,
            "feedback_unavailable");
}

}  // namespace
}  // namespace varu::online

namespace varu::online {
namespace {

// The polls as the page gets them held to the committed bytes: an open poll
// with its description, a closed one voted on without.
TEST(PollsJson, WritesTheCommittedBytes) {
  // Between them the two polls cover both statuses, both values of `voted`, and a description
  // present and absent; the quotation marks in the first show that text is escaped.
  const std::vector<Poll> polls{
      {"p1", "next-feature", "What should come next?", "Pick one \"now\"", PollStatus::Open, false},
      {"p2", "old-one", "Closed question", std::nullopt, PollStatus::Closed, true},
  };
  // The comparison is byte for byte, so the order of the fields and the indent of two spaces
  // matter as much as the values.
  const std::string text = write_polls(polls).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/online/feedback/testdata/polls.json", text), text);
}

}  // namespace
}  // namespace varu::online
