/*
 * Runs the feedback commands through the command dispatcher against a local HTTP server, and
 * checks both the answer and the request that reached that server. The base fixture starts with
 * telemetry but no service client, so a test can first see what a command says without one and
 * manage the client afterwards. The installation id expected in requests is read out of the
 * telemetry state, since the commands send that same id. Refusals are paired with request or event
 * counts, to show that a refused call had no side effect.
 */
#include "app/commands/online/feedback_commands.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "app/service_api.h"
#include "core/telemetry/telemetry.h"
#include "tests/support/http_server.h"

namespace varu::app {
namespace {

using varu::testing::HttpServer;
using varu::testing::Reply;

class FeedbackCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    telemetry = manage_usage_data();
  }
  std::shared_ptr<core::telemetry::Telemetry> telemetry;
  HttpServer server;
};

TEST_F(FeedbackCommandsTest, PollsListThroughTheDispatcher) {
  // Without the service API.
  EXPECT_EQ(call("polls_list", {{"lang", "en"}}).code(), "feedback_unavailable");

  // From here on the commands find a client for the local server; the call above ran before this
  // line, which is why it was unavailable.
  app.state().manage(service_api_client(core::shared_http_client(), server.url("/")));
  // A poll may come as an object or as an array in the order id, key, title, description, status,
  // voted. The unknown `extra` and the null description must both be missing from the answer.
  server.route("/launcher/polls",
               Reply{.body = R"([{"id":"1","key":"maps","title":"Maps?","description":null,"status":"open","voted":false,"extra":1},
                                 ["2","skins","Skins?","More skins","closed",true]])"});
  // The space in the language shows that the query is form-encoded: "pt BR" must arrive as
  // "pt+BR".
  const auto r = call("polls_list", {{"lang", "pt BR"}});
  ASSERT_TRUE(r.ok) << r.text;
  // Comparing the text and not the parsed value also pins the order of the members.
  EXPECT_EQ(r.text, R"([{"id":"1","key":"maps","title":"Maps?","status":"open","voted":false},)"
                    R"({"id":"2","key":"skins","title":"Skins?","description":"More skins","status":"closed","voted":true}])");
  std::string install_id;
  {
    telemetry->with_state([&](auto& state) {
      install_id = state.installation_id;
    });
  }
  EXPECT_EQ(server.requests("/launcher/polls").back().target, "/launcher/polls?installId=" + install_id + "&lang=pt+BR");

  // An unknown status, a missing field or a duplicate key fails the whole list.
  for (const char* body : {R"([{"id":"1","key":"k","title":"t","status":"draft","voted":false}])",
                           R"([{"id":"1","key":"k","status":"open","voted":false}])",
                           R"([{"id":"1","id":"2","key":"k","title":"t","status":"open","voted":false}])",
                           R"({"polls":[]})"}) {
    // The route is replaced for each body. The last one is an object where a list is expected, and
    // it fails with the same code as a bad poll inside a list.
    server.route("/launcher/polls", Reply{.body = body});
    const auto bad = call("polls_list", {{"lang", "en"}});
    EXPECT_EQ(bad.code(), "json") << body << " " << bad.text;
  }
  EXPECT_FALSE(call("polls_list").ok);  // `lang` is required
}

// Adds fixed system facts and a working feedback route, so that a whole request body can be
// compared. The service client is still left to `serve`.
class FeedbackSendTest : public FeedbackCommandsTest {
 protected:
  void SetUp() override {
    FeedbackCommandsTest::SetUp();
    {
      telemetry->with_state([&](auto& state) {
        // No OS version is set here, which is why the expected body further down has no member for
        // it.
        state.system = core::SystemSummary{.launcher_version = "0.3.0", .os = "linux", .arch = "x86_64",
                                                      .language = "de"};
        install_id = state.installation_id;
      });
    }
    // A 201 counts as success, and `extra` must not reach the command's answer.
    server.route("/launcher/feedback", Reply{.status = 201, .body = R"({"id":"r-1","extra":true})"});
  }
  // Kept out of SetUp so that a test can send a draft before there is a service.
  void serve() { app.state().manage(service_api_client(core::shared_http_client(), server.url("/"))); }
  // `extra` is merged last and wins over the defaults: passing {"kind","idea"} turns the "bug"
  // draft into an idea.
  static nlohmann::json report(std::string text, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json r{{"kind", "bug"}, {"text", std::move(text)}};
    r.update(extra);
    return r;
  }
  std::size_t sent() { return server.count("/launcher/feedback"); }
  // Parsed as ordered_json to keep the members as they were sent; plain json would sort them, and
  // a check of their order would mean nothing.
  nlohmann::ordered_json last_body() {
    return nlohmann::ordered_json::parse(server.requests("/launcher/feedback").back().body);
  }
  // The kinds of the queued `feedback_sent` events, oldest place in the queue first. An event
  // without a kind gives an empty string, so it still shows up as a mismatch.
  std::vector<std::string> feedback_events() {
    return telemetry->with_state([&](auto& state) {
      std::vector<std::string> out;
      for (const auto& e : state.queue)
        if (e.name == "feedback_sent") out.push_back(e.props.value("kind", ""));
      return out;
    });
  }
  std::string install_id;
};

TEST_F(FeedbackSendTest, TextIsCleanedAndCheckedBeforeAnythingIsSent) {
  serve();
  std::string emoji4999;
  // Each emoji is one character of four UTF-8 bytes, so 4999 of them are 19996 bytes. A limit
  // counted in bytes would refuse them long before the 5000th character.
  for (int i = 0; i < 4999; ++i) emoji4999 += "\xF0\x9F\x98\x80";
  struct Case {
    std::string text, code;
  };
  // Whitespace alone and a control character alone both count as empty; the third text has 4999 +
  // 2 = 5001 characters, one too many.
  for (const Case& c : {Case{" \t\n \r\n ", "feedback_empty"}, Case{"\x07", "feedback_empty"},
                        Case{emoji4999 + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "feedback_too_long"}}) {
    const auto r = call("feedback_send", {{"report", report(c.text)}});
    EXPECT_EQ(r.code(), c.code) << r.text;
    if (c.code == "feedback_too_long") {
      // The limit also travels as a parameter, apart from the English message.
      EXPECT_EQ(r.value["params"], (nlohmann::json{{"max", 5000}}));
      EXPECT_EQ(r.value["message"], "Keep it under 5000 characters.");
    }
  }
  EXPECT_EQ(sent(), 0u);

  // 5000 characters of four bytes each go out; controls other than tab and
  // line feed vanish.
  auto r = call("feedback_send", {{"report", report(emoji4999 + "\xF0\x9F\x98\x80")}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"id":"r-1"})");
  // The literal is split after \x07 and \x85 because the letters b and d would otherwise be read
  // as more hex digits. Step by step: the outer spaces are trimmed, \x07, \r, \x7f and U+0085
  // (bytes C2 85) are dropped, and line feed and tab stay, which leaves "ab\n\tcd".
  r = call("feedback_send", {{"report", report("  a\x07" "b\r\n\tc\x7f" "\xc2\x85" "d  ", {{"kind", "idea"}})}});
  ASSERT_TRUE(r.ok) << r.text;
  // No logs member without logs, no osVersion without one, members in order.
  EXPECT_EQ(server.requests("/launcher/feedback").back().body,
            nlohmann::ordered_json({{"kind", "idea"},
                                    {"text", "ab\n\tcd"},
                                    {"installId", install_id},
                                    {"launcherVersion", "0.3.0"},
                                    {"os", "linux"},
                                    {"language", "de"}})
                .dump());
  EXPECT_EQ(server.requests("/launcher/feedback").back().header("Content-Type"), "application/json");
  // Two events for the two accepted drafts: the three refused ones above queued nothing.
  EXPECT_EQ(feedback_events(), (std::vector<std::string>{"bug", "idea"}));
}

TEST_F(FeedbackSendTest, InstanceFactsAndLogsOnlyAsAskedFor) {
  serve();
  add_instance("inst");
  write_file(game::instance_game_dir(paths, "inst") / "logs" / "latest.log", "line one\nthe game log\n");
  write_file(dir.path() / "logs" / "launcher.log", "launcher says hi\n");

  // An id with neither flag: not even looked up.
  auto r = call("feedback_send", {{"report", report("x", {{"instanceId", "missing"}})}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(last_body().contains("instance"));
  // A missing instance with a flag fails before anything is read or sent.
  const auto before = sent();
  r = call("feedback_send", {{"report", report("x", {{"instanceId", "missing"}, {"instanceInfo", true}})}});
  EXPECT_EQ(r.code(), "instance_not_found") << r.text;
  EXPECT_EQ(sent(), before);

  r = call("feedback_send", {{"report", report("x", {{"instanceId", "inst"}, {"instanceInfo", true}})}});
  ASSERT_TRUE(r.ok) << r.text;
  // The facts flag alone brings the version and the loader, and no logs with them.
  EXPECT_EQ(last_body()["instance"].dump(), R"({"minecraft":"1.21","loader":"vanilla"})");
  EXPECT_FALSE(last_body().contains("logs"));

  r = call("feedback_send",
           {{"report", report("x", {{"instanceId", "inst"}, {"instanceLog", true}, {"launcherLog", true}})}});
  ASSERT_TRUE(r.ok) << r.text;
  auto body = last_body();
  // The other way round: the log flags bring no instance facts.
  EXPECT_FALSE(body.contains("instance"));
  // Stops the test here if an entry is missing, because the lines below index into the list.
  ASSERT_EQ(body["logs"].size(), 2u) << body.dump();
  // The launcher's log comes first, then the instance's.
  EXPECT_EQ(body["logs"][0]["name"], "launcher.log");
  EXPECT_EQ(body["logs"][1]["name"], "latest.log");
  EXPECT_NE(body["logs"][1]["content"].get<std::string>().find("the game log"), std::string::npos);
  EXPECT_EQ(body["logs"][0].begin().key(), "name");
}

TEST_F(FeedbackSendTest, RefusalsAndBadAnswers) {
  // Without a service: unavailable, a valid text or not checked first.
  EXPECT_EQ(call("feedback_send", {{"report", report("x")}}).code(), "feedback_unavailable");
  // There is still no service, so getting this code and not "feedback_unavailable" shows that the
  // text is checked first.
  EXPECT_EQ(call("feedback_send", {{"report", report(" ")}}).code(), "feedback_empty");
  serve();
  struct Case {
    Reply reply;
    std::string code;
  };
  // A 400 with a known error code passes that code on, while an unreadable 418 becomes the general
  // error and a 503 counts as a network failure. A 200 is no success by itself: a duplicate id, a
  // numeric id or an array in place of the object fails as "json".
  const std::vector<Case> cases{
      {Reply{.status = 429, .body = "{}", .headers = {{"Retry-After", "61"}}}, "feedback_rate_limited"},
      {Reply{.status = 400, .body = R"({"error":"feedback_too_large"})"}, "feedback_too_large"},
      {Reply{.status = 400, .body = R"({"error":"feedback_invalid"})"}, "feedback_invalid"},
      {Reply{.status = 418, .body = "teapot"}, "feedback_api_error"},
      {Reply{.status = 503, .body = ""}, "network"},
      {Reply{.status = 200, .body = R"({"id":"a","id":"b"})"}, "json"},
      {Reply{.status = 200, .body = R"({"id":5})"}, "json"},
      {Reply{.status = 200, .body = R"(["a"])"}, "json"},
  };
  for (const auto& c : cases) {
    server.route("/launcher/feedback", c.reply);
    const auto r = call("feedback_send", {{"report", report("x")}});
    EXPECT_EQ(r.code(), c.code) << c.reply.status << " " << c.reply.body << ": " << r.text;
    if (c.code == "feedback_rate_limited") {
      // 61 seconds are rounded up to whole minutes, so 2 and not 1.
      EXPECT_EQ(r.value["params"]["minutes"], 2);
    }
  }
  // An event is queued only after a usable answer; even the three replies with status 200 left
  // none.
  EXPECT_TRUE(feedback_events().empty());

  // Malformed drafts are the bridge's refusals.
  for (const nlohmann::json& bad : {nlohmann::json{{"kind", "praise"}, {"text", "x"}}, nlohmann::json{{"kind", "bug"}},
                                    nlohmann::json{{"kind", "bug"}, {"text", "x"}, {"launcherLog", "yes"}}}) {
    const auto r = call("feedback_send", {{"report", bad}});
    EXPECT_FALSE(r.ok);
    // These errors are a plain string, unlike the command's own errors, which are objects with a
    // code.
    EXPECT_TRUE(r.value.is_string()) << r.text;
  }
}

TEST_F(FeedbackCommandsTest, VotesByIdAndByKey) {
  std::string install_id;
  {
    telemetry->with_state([&](auto& state) {
      install_id = state.installation_id;
    });
  }
  // A malformed reference is unknown even without a service; a good one is
  // unavailable then.
  EXPECT_EQ(call("poll_vote", {{"pollId", "12a"}, {"voted", true}}).code(), "poll_not_found");
  EXPECT_EQ(call("poll_vote", {{"pollId", "12"}, {"voted", true}}).code(), "feedback_unavailable");

  app.state().manage(service_api_client(core::shared_http_client(), server.url("/")));
  // The leading zeros must survive into the path: the id is handled as text and never turned into
  // the number 7.
  server.route("/launcher/polls/007/vote", Reply{.status = 204});
  // The body is not JSON, and the vote still succeeds: a successful status is enough.
  server.route("/launcher/polls/by-key/new-maps-2/vote", Reply{.status = 200, .body = "whatever"});
  auto r = call("poll_vote", {{"pollId", "007"}, {"voted", true}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  r = call("poll_vote", {{"pollId", "007"}, {"voted", false}});
  ASSERT_TRUE(r.ok) << r.text;
  r = call("demand_vote", {{"key", "new-maps-2"}});
  ASSERT_TRUE(r.ok) << r.text;
  const auto votes = server.requests("/launcher/polls/007/vote");
  ASSERT_EQ(votes.size(), 2u);
  EXPECT_EQ(votes[0].method, "POST");
  EXPECT_EQ(votes[1].method, "DELETE");
  // A vote and its withdrawal carry the same body and differ only in the HTTP method.
  const std::string body = nlohmann::json{{"installId", install_id}}.dump();
  EXPECT_EQ(votes[0].body, body);
  EXPECT_EQ(votes[1].body, body);
  EXPECT_EQ(server.requests("/launcher/polls/by-key/new-maps-2/vote").at(0).method, "POST");

  // Counts the requests on every path, so a malformed reference sent anywhere at all would be
  // noticed below.
  const auto requests = server.requests().size();
  for (const std::string& id : {std::string(""), std::string(21, '1'), std::string("-1")})
    EXPECT_EQ(call("poll_vote", {{"pollId", id}, {"voted", true}}).code(), "poll_not_found") << id;
  // A hyphen at either end, a capital letter, 65 characters and no characters at all are each
  // refused locally.
  for (const std::string& key : {std::string("-a"), std::string("a-"), std::string("A"), std::string(65, 'a'), std::string("")})
    EXPECT_EQ(call("demand_vote", {{"key", key}}).code(), "poll_not_found") << key;
  EXPECT_EQ(server.requests().size(), requests);
  // 64 characters are a key: asked for (and unknown to the service: 404).
  EXPECT_EQ(call("demand_vote", {{"key", std::string(64, 'a')}}).code(), "poll_not_found");
  EXPECT_EQ(server.requests().size(), requests + 1);

  struct Case {
    Reply reply;
    std::string code;
  };
  // The first and third cases share status 409: without a known error code it means a closed poll,
  // but a code in the body wins over the status.
  for (const Case& c : {Case{Reply{.status = 409, .body = "{}"}, "poll_closed"},
                        Case{Reply{.status = 404, .body = "{}"}, "poll_not_found"},
                        Case{Reply{.status = 409, .body = R"({"error":"poll_rate_limited"})"}, "poll_rate_limited"},
                        Case{Reply{.status = 429, .body = "{}"}, "poll_rate_limited"},
                        Case{Reply{.status = 400, .body = R"({"error":"poll_invalid"})"}, "poll_invalid"}}) {
    server.route("/launcher/polls/9/vote", c.reply);
    EXPECT_EQ(call("poll_vote", {{"pollId", "9"}, {"voted", true}}).code(), c.code) << c.reply.status << c.reply.body;
  }
}

}  // namespace
}  // namespace varu::app
