/*
 * Drives the Steward client over real HTTP and checks what it sends, what it returns and which
 * errors it maps failures to. The first suite talks to a peer process in two modes. The later ones
 * use an in-process fake, whose script picks the reply to each exchange and whose record of
 * exchanges shows the requests in order. Many checks count POSTs: opening a session costs two
 * (`initialize` and its notification), so a first tool call makes three. A fresh fake and client
 * per scenario keep those counts and the session ids predictable.
 */
#include "dev/mcp/steward.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <filesystem>

#include "core/json/document.h"
#include "core/util/spawn.h"
#include "tests/support/area_code.h"
#include "tests/support/fake_mcp.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;
using testing::FakeMcp;
using testing::McpExchange;
using testing::Reply;
namespace fs = std::filesystem;

// The defaults matter to the checks below: the label "server" appears in the expected messages,
// and "secret-token" is looked for in headers and error texts. The pointer is shared because
// ending a session detached takes shared ownership of the client.
std::shared_ptr<StewardClient> client_for(const std::string& url, const std::string& token = "secret-token") {
  return std::make_shared<StewardClient>(url, token, "varu-launcher", "server", core::shared_http_client());
}

using varu::testing::code_of;

// The parameter is the mode handed to the peer, so one test body has to hold for both ways of
// answering.
class StewardWithSdk : public ::testing::TestWithParam<const char*> {};

// Nothing opens the session explicitly: the first listing does it, and every later call has to
// reuse it until the explicit end.
TEST_P(StewardWithSdk, InitializeListCallAndEnd) {
  testing::McpPeer peer(GetParam(), "peer-token-0123456789");
  ASSERT_TRUE(peer.ready());
  auto client = client_for(peer.url(), "peer-token-0123456789");

  auto tools = steward_list_tools(*client);
  ASSERT_TRUE(tools) << tools.error().to_string();
  // An assertion rather than an expectation, because the next lines index the first tool.
  ASSERT_EQ(tools->size(), 10u);
  EXPECT_EQ((*tools)[0]["name"], "echo");
  EXPECT_TRUE((*tools)[0].contains("inputSchema"));
  EXPECT_TRUE(client->tools_list_changed());
  const auto session = client->session_id();
  ASSERT_TRUE(session);
  EXPECT_TRUE(steward_has_tool(*client, "mixed"));
  EXPECT_FALSE(steward_has_tool(*client, "Mixed"));

  auto mixed = steward_call_tool(*client, "mixed", Json::object(), varu::testing::timeouts::event());
  ASSERT_TRUE(mixed) << mixed.error().to_string();
  // Three content items give two lines of text: the item that isn't text adds neither words nor an
  // empty line, but is still there in `result`.
  EXPECT_EQ(mixed->text, "first\nsecond");
  EXPECT_FALSE(mixed->is_error);
  EXPECT_EQ(mixed->result["content"].size(), 3u);

  // The two bytes C3 A9 are one UTF-8 character; they must survive the trip out and back
  // unchanged.
  auto echo = steward_call_tool(*client, "echo", Json{{"text", "h\xC3\xA9llo"}}, varu::testing::timeouts::event());
  ASSERT_TRUE(echo) << echo.error().to_string();
  EXPECT_EQ(echo->text, "h\xC3\xA9llo");
  // The tool's own failure arrives as a successful result with `is_error` set; only a failed
  // exchange or a JSON-RPC error makes the result itself an error.
  auto failed = steward_call_tool(*client, "fail", Json::object(), varu::testing::timeouts::event());
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_TRUE(failed->is_error);
  EXPECT_EQ(client->session_id(), session);  // one session served every call

  steward_end_session(*client);
  EXPECT_FALSE(client->session_id());
  // The peer also logs each listing; the sessions are what this checks.
  std::vector<std::string> sessions;
  for (const auto& line : peer.log())
    if (line.starts_with("opened ") || line.starts_with("closed ")) sessions.push_back(line);
  // Comparing the whole list shows that exactly one session was opened and the same one closed, so
  // neither the name lookups nor the tool calls opened another.
  EXPECT_EQ(sessions, (std::vector<std::string>{"opened " + *session, "closed " + *session}));

  // A second client has no session yet, so the refusal already meets its `initialize`. The label
  // given in `client_for` turns up in the message.
  auto wrong = client_for(peer.url(), "not-the-token");
  auto refused = steward_list_tools(*wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "steward_unauthorized");
  EXPECT_EQ(refused.error().get<core::AreaError>()->said.english, "The server's Steward MCP refused the token.");
}

INSTANTIATE_TEST_SUITE_P(Modes, StewardWithSdk, ::testing::Values("json", "sse"));

// ---- the scripted endpoint ----

Json id_of(const McpExchange& x) { return x.message["id"]; }

// Leaves out the DELETE that ends a session, so that indices and counts refer to JSON-RPC messages
// alone, in the order received.
std::vector<McpExchange> posts(const FakeMcp& fake) {
  std::vector<McpExchange> out;
  for (auto& x : fake.exchanges())
    if (x.http_method == "POST") out.push_back(x);
  return out;
}

// The one wait both surfaces give a Steward call: the window's and the
// agents' seconds alike.
TEST(StewardCallWait, SixtySecondsByDefaultElseOneToSixHundred) {
  // Both ends are held: 0 becomes 1 and 601 becomes 600. UINT64_MAX checks that the limit is
  // applied before any conversion to a signed count, where it would turn into -1 and end up as 1
  // instead of 600.
  const struct {
    std::optional<std::uint64_t> secs;
    long seconds;
  } cases[] = {{std::nullopt, 60}, {0, 1}, {1, 1}, {45, 45}, {600, 600}, {601, 600}, {UINT64_MAX, 600}};
  // The 999 only labels the case without a value in a failure message; it isn't passed to the
  // function.
  for (const auto& c : cases) EXPECT_EQ(steward_call_wait(c.secs).count(), c.seconds) << c.secs.value_or(999);
}

TEST(StewardClientFake, RequestsCarryTheProtocolsHeadersAndParams) {
  FakeMcp fake;
  auto client = client_for(fake.url());
  ASSERT_TRUE(steward_call_tool(*client, "server_status", Json{{"verbose", true}}, varu::testing::timeouts::event()));
  auto seen = posts(fake);
  // One tool call on a fresh client makes three POSTs: `initialize`, the initialized notification
  // and the call.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method(), "initialize");
  EXPECT_EQ(seen[0].message["params"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(seen[0].message["params"]["capabilities"], Json::object());
  EXPECT_EQ(seen[0].message["params"]["clientInfo"]["name"], "varu-launcher");
  EXPECT_EQ(seen[0].message["params"]["clientInfo"]["version"], "0.3.0");
  // The id comes with the answer to `initialize`, so that request can't carry one; both later
  // messages must.
  EXPECT_EQ(seen[0].session, std::nullopt);
  EXPECT_EQ(seen[1].method(), "notifications/initialized");
  EXPECT_TRUE(seen[1].is_notification());
  // The member has to be left out altogether, not sent as null or as an empty object.
  EXPECT_FALSE(seen[1].message.contains("params"));
  EXPECT_EQ(seen[1].session, "s1");
  EXPECT_EQ(seen[2].method(), "tools/call");
  EXPECT_EQ(seen[2].message["params"], (nlohmann::json{{"name", "server_status"}, {"arguments", {{"verbose", true}}}}));
  EXPECT_EQ(seen[2].message["jsonrpc"], "2.0");
  // Only growth is required, not steps of one, so the client may use up ids in between.
  EXPECT_GT(seen[2].message["id"].get<std::uint64_t>(), seen[0].message["id"].get<std::uint64_t>());
  for (const auto& x : seen) {
    EXPECT_EQ(x.authorization, "Bearer secret-token");
    EXPECT_EQ(x.accept, "application/json, text/event-stream");
    EXPECT_EQ(x.protocol_version, "2025-06-18");
  }
  // The fake's default `initialize` answer doesn't announce list changes, and the flag must then
  // stay false. The opposite case is in `ErrorsOfTheCallAndOfTheAnswer`.
  EXPECT_FALSE(client->tools_list_changed());
}

// Each case is the body of one event-stream answer. The body is built from the request's id,
// because the client chooses that id and accepts only the message that repeats it.
TEST(StewardClientFake, EventStreams) {
  struct Case {
    const char* name;
    std::function<std::string(std::uint64_t id)> body;
    std::optional<std::string> text;  // none: "no response"
  };
  auto answer = [](std::uint64_t id, const char* text) {
    // The extra braces around the text item make `content` an array holding one object.
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}}.dump();
  };
  const Case cases[] = {
      {"a notification first",
       [&](std::uint64_t id) {
         // The first event is valid JSON-RPC but has no id, so it has to be passed over. The `id:
         // 7` line belongs to the event stream and mustn't be taken for the message's id; the
         // retry and comment lines are skipped too.
         return "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n"
                "id: 7\nretry: 10\n: comment\ndata: " + answer(id, "ok") + "\n\n";
       },
       "ok"},
      {"split over two data lines",
       [&](std::uint64_t id) {
         // The first 20 bytes end in the middle of the `id` key, so neither part parses alone and
         // both must be put together first. The case also covers CRLF line ends and a `data:`
         // without a space after it.
         std::string a = answer(id, "joined");
         return "data: " + a.substr(0, 20) + "\r\ndata:" + a.substr(20) + "\r\n\r\n";
       },
       "joined"},
      {"last event not closed", [&](std::uint64_t id) { return "data: " + answer(id, "open") ; }, "open"},
      {"another id first",
       [&](std::uint64_t id) { return "data: " + answer(id + 100, "wrong") + "\n\ndata: " + answer(id, "right") + "\n\n"; },
       "right"},
      {"a string id",
       [&](std::uint64_t id) {
         // The digits are right but the type is wrong: a string id doesn't match the number that
         // was sent.
         return "data: {\"jsonrpc\":\"2.0\",\"id\":\"" + std::to_string(id) + "\",\"result\":{}}\n\n";
       },
       std::nullopt},
      {"garbage only", [&](std::uint64_t) { return std::string("data: {not json\n\n\xff\n"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcp fake;
    // Only the tool call is answered as a stream; `initialize` gets plain JSON, so a failure here
    // points at the stream reading and not at the opening.
    fake.script([&](const McpExchange& x) -> Reply {
      if (x.is_notification()) return FakeMcp::accepted();
      if (x.method() == "initialize") return FakeMcp::json_result(id_of(x), Json::object(), "s1");
      Reply r = FakeMcp::event_stream(c.body(id_of(x).get<std::uint64_t>()));
      // The parameter after the type checks that the client recognises an event stream without
      // comparing the whole header value.
      r.content_type = "text/event-stream; charset=utf-8";
      return r;
    });
    auto client = client_for(fake.url());
    auto reply = steward_call_tool(*client, "t", Json::object(), varu::testing::timeouts::event());
    if (c.text) {
      ASSERT_TRUE(reply) << reply.error().to_string();
      EXPECT_EQ(reply->text, *c.text);
    } else {
      ASSERT_FALSE(reply);
      // The HTTP exchange itself went well, so the error must speak of invalid data and not of the
      // network.
      const auto* e = reply.error().get<core::InvalidDataError>();
      ASSERT_TRUE(e) << reply.error().to_string();
      EXPECT_EQ(e->what, "MCP event stream");
      EXPECT_EQ(e->reason, "no response");
    }
  }
}

// Initialize hands out a new session id each time; requests in "s1" are
// answered `stale_status`, the rest normally.
void forgetful(FakeMcp& fake, int stale_status, bool forget_every_session = false) {
  // The script is a copying lambda that can't change its own captures, so the counter sits behind
  // a shared pointer. It's raised before use: the first session is "s1", the second "s2".
  auto counter = std::make_shared<int>(0);
  fake.script([=](const McpExchange& x) -> Reply {
    if (x.is_notification()) return FakeMcp::accepted();
    if (x.method() == "initialize")
      return FakeMcp::json_result(id_of(x), Json::object(), "s" + std::to_string(++*counter));
    // With `forget_every_session` the replacement session is refused as well, which shows whether
    // the client stops after one retry.
    if (x.session == "s1" || forget_every_session) return Reply{.status = stale_status, .body = "gone"};
    return FakeMcp::json_result(id_of(x), {{"tools", {{{"name", "a"}}}}});
  });
}

// Covers both statuses that mean a lost session when the request carried an id, then an endpoint
// that loses every session it gives out.
TEST(StewardClientFake, AForgottenSessionIsOpenedAgainOnce) {
  for (int status : {404, 400}) {
    SCOPED_TRACE(status);
    FakeMcp fake;
    forgetful(fake, status);
    auto client = client_for(fake.url());
    auto tools = steward_list_tools(*client);
    ASSERT_TRUE(tools) << tools.error().to_string();
    EXPECT_EQ(tools->size(), 1u);
    EXPECT_EQ(client->session_id(), "s2");
    std::vector<std::string> methods;
    for (auto& x : posts(fake)) methods.push_back(x.method() + "@" + x.session.value_or("-"));
    // The refused listing is followed by a full opening without an id, and the repeated listing
    // goes out under the new id.
    EXPECT_EQ(methods, (std::vector<std::string>{"initialize@-", "notifications/initialized@s1", "tools/list@s1",
                                                 "initialize@-", "notifications/initialized@s2", "tools/list@s2"}));
  }
  FakeMcp twice;
  forgetful(twice, 404, true);
  auto client = client_for(twice.url());
  auto r = steward_list_tools(*client);
  ASSERT_FALSE(r);
  const auto* net = r.error().get<core::NetworkError>();
  ASSERT_TRUE(net) << r.error().to_string();
  EXPECT_EQ(net->status, 404);
  // Three POSTs for the first attempt and three for the retry; the second 404 goes to the caller.
  EXPECT_EQ(posts(twice).size(), 6u);  // one retry, no more
}

// A 404 means a forgotten session only if the request carried an id, and a refused token wouldn't
// be cured by a new session, so neither may cause a retry.
TEST(StewardClientFake, NoRetryWithoutASessionOrOnARefusedToken) {
  FakeMcp sessionless;
  sessionless.script([](const McpExchange& x) -> Reply {
    if (x.is_notification()) return FakeMcp::accepted();
    if (x.method() == "initialize") return FakeMcp::json_result(id_of(x), Json::object());
    return Reply{.status = 404};
  });
  auto a = client_for(sessionless.url());
  auto r = steward_list_tools(*a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<core::NetworkError>()->status, 404);
  // `initialize`, the notification and one listing. The count is taken before `steward_has_tool`,
  // which sends more.
  EXPECT_EQ(posts(sessionless).size(), 3u);
  EXPECT_FALSE(steward_has_tool(*a, "x"));

  FakeMcp refusing;
  refusing.script([](const McpExchange&) { return Reply{.status = 401, .body = "no"}; });
  auto b = client_for(refusing.url());
  auto u = steward_list_tools(*b);
  ASSERT_FALSE(u);
  EXPECT_EQ(code_of(u.error()), "steward_unauthorized");
  EXPECT_EQ(u.error().get<core::AreaError>()->detail, refusing.url());
  // The refusal of `initialize` stops the opening, so no notification and no listing follow.
  EXPECT_EQ(posts(refusing).size(), 1u);
  EXPECT_FALSE(b->session_id());
  // The next request tries again from the start.
  EXPECT_FALSE(steward_list_tools(*b));
  // A failed opening must not count as initialized: the second call starts with `initialize`
  // again, which makes two POSTs.
  EXPECT_EQ(posts(refusing).size(), 2u);
  EXPECT_EQ(u.error().to_string().find("secret-token"), std::string::npos);
}

TEST(StewardClientFake, ASessionIdWithAnInvisibleByteIsNone) {
  FakeMcp fake;
  fake.script([](const McpExchange& x) -> Reply {
    if (x.is_notification()) return FakeMcp::accepted();
    // Byte 7F is the DEL character, just above the last visible ASCII character 7E; one such byte
    // voids the whole id.
    if (x.method() == "initialize") return FakeMcp::json_result(id_of(x), Json::object(), std::string("bad\x7fid"));
    return Reply{.status = 404};
  });
  // The header does reach the client as sent.
  auto raw = core::shared_http_client().fetch(core::HttpRequest{
      .method = "POST", .url = fake.url(), .body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"});
  ASSERT_TRUE(raw);
  // Without this probe the test would also pass if the HTTP layer dropped the header; it shows
  // that the client itself turns the id down.
  EXPECT_EQ(raw->header("mcp-session-id"), "bad\x7fid");

  auto client = client_for(fake.url());
  auto r = steward_list_tools(*client);
  ASSERT_FALSE(r);
  // The listing fails with 404, yet isn't repeated, since a client without a stored id has no
  // session to lose.
  EXPECT_FALSE(client->session_id());
  auto seen = posts(fake);
  ASSERT_EQ(seen.size(), 4u);  // the probe above, initialize, the notification, one tools/list
  EXPECT_EQ(seen[2].session, std::nullopt);
  EXPECT_EQ(seen[3].session, std::nullopt);
}

TEST(StewardClientFake, EndOfSession) {
  FakeMcp fake;
  auto never = client_for(fake.url());
  // With no session id there's nothing to end, so not even a connection's worth of traffic may
  // reach the fake.
  steward_end_session(*never);
  EXPECT_TRUE(fake.exchanges().empty());

  auto client = client_for(fake.url());
  ASSERT_TRUE(steward_initialize(*client));
  steward_end_session_detached(client);
  // The end runs in the background, so the test has to wait for the third exchange: two POSTs of
  // the opening, then the DELETE.
  ASSERT_TRUE(fake.await_exchanges(3, varu::testing::timeouts::event()));
  auto all = fake.exchanges();
  EXPECT_EQ(all.back().http_method, "DELETE");
  EXPECT_EQ(all.back().session, "s1");
  EXPECT_EQ(all.back().authorization, "Bearer secret-token");
  // Nothing waits for the background job itself, so this check counts on the client dropping its
  // id before the DELETE reaches the endpoint.
  EXPECT_FALSE(client->session_id());
  // A request after the end opens a new session.
  ASSERT_TRUE(steward_list_tools(*client));
  // Two POSTs from the first opening, two from the second and one listing; `posts` leaves the
  // DELETE out.
  EXPECT_EQ(posts(fake).size(), 5u);
}

// The tool's name selects the kind of broken answer, so one client in one session meets them all.
// That lets the last check show that none of them disturbed the session.
TEST(StewardClientFake, ErrorsOfTheCallAndOfTheAnswer) {
  FakeMcp fake;
  fake.script([](const McpExchange& x) -> Reply {
    if (x.is_notification()) return FakeMcp::accepted();
    if (x.method() == "initialize") return FakeMcp::json_result(id_of(x), {{"capabilities", {{"tools", {{"listChanged", true}}}}}}, "s1");
    const std::string tool = x.message["params"].value("name", "");
    if (tool == "bad_args")
      return FakeMcp::json_body({{"jsonrpc", "2.0"}, {"id", id_of(x)}, {"error", {{"code", -32602}, {"message", "Invalid params"}}}});
    if (tool == "odd_error") return FakeMcp::json_body({{"jsonrpc", "2.0"}, {"id", id_of(x)}, {"error", {{"code", 1}}}});
    if (tool == "not_json") return Reply{.body = "<html>", .content_type = "text/html"};
    if (tool == "no_content") return FakeMcp::json_result(id_of(x), {{"isError", "yes"}});
    // The blob alone is as long as the limit, so the JSON around it pushes the body over.
    if (tool == "huge") return FakeMcp::json_result(id_of(x), {{"blob", std::string(kMaxStewardAnswer, 'x')}});
    // The 23 bytes go out in pieces of 10 with 20 s between them, so the body can't be complete
    // within the call's one second.
    if (tool == "endless")
      return Reply{.body = "data: {\"jsonrpc\":\"2.0\",", .content_type = "text/event-stream", .chunk_size = 10,
                   .chunk_delay = std::chrono::seconds(20)};
    if (tool == "teapot") return Reply{.status = 418};
    return FakeMcp::json_result(id_of(x), Json::object());
  });
  auto client = client_for(fake.url());

  auto bad = steward_call_tool(*client, "bad_args", Json::object(), varu::testing::timeouts::event());
  ASSERT_FALSE(bad);
  EXPECT_EQ(code_of(bad.error()), "mcp_error");
  EXPECT_EQ(bad.error().get<core::AreaError>()->said.english, "The server's MCP refused the call: Invalid params");
  EXPECT_EQ(bad.error().get<core::AreaError>()->detail, R"({"code":-32602,"message":"Invalid params"})");
  EXPECT_TRUE(bad.error().get<core::AreaError>()->said.params.empty());
  EXPECT_TRUE(client->tools_list_changed());

  // An error object without a `message` falls back to the word "error" in the sentence.
  auto odd = steward_call_tool(*client, "odd_error", Json::object(), varu::testing::timeouts::event());
  EXPECT_EQ(odd.error().get<core::AreaError>()->said.english, "The server's MCP refused the call: error");

  auto html = steward_call_tool(*client, "not_json", Json::object(), varu::testing::timeouts::event());
  ASSERT_FALSE(html);
  const auto* json_error = html.error().get<core::JsonError>();
  ASSERT_TRUE(json_error) << html.error().to_string();
  EXPECT_EQ(json_error->context, fake.url());

  // `isError` holds the string "yes" here: only a boolean true counts. A result without `content`
  // gives empty text and no error.
  auto empty = steward_call_tool(*client, "no_content", Json::object(), varu::testing::timeouts::event());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_FALSE(empty->is_error);

  auto huge = steward_call_tool(*client, "huge", Json::object(), varu::testing::timeouts::event());
  ASSERT_FALSE(huge);
  const auto* net = huge.error().get<core::NetworkError>();
  ASSERT_TRUE(net) << huge.error().to_string();
  EXPECT_EQ(net->url, fake.url());
  EXPECT_NE(net->source->text.find("larger than"), std::string::npos);

  const auto start = std::chrono::steady_clock::now();
  auto endless = steward_call_tool(*client, "endless", Json::object(), 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s + varu::testing::timeouts::event()) << "the limit wasn't kept";
  ASSERT_FALSE(endless);
  // The status had already arrived when time ran out, so this is a network error and not
  // `steward_unreachable`, which stands for no answer at all.
  EXPECT_TRUE(endless.error().is<core::NetworkError>()) << endless.error().to_string();

  auto teapot = steward_call_tool(*client, "teapot", Json::object(), varu::testing::timeouts::event());
  EXPECT_EQ(teapot.error().get<core::NetworkError>()->status, 418);
  // None of the failures above was a 400 or 404, the statuses that would have replaced the
  // session.
  EXPECT_EQ(client->session_id(), "s1");  // failed calls leave the session as it was
}

TEST(StewardClientFake, AnEndpointThatDoesNotAnswer) {
  std::string url;
  {
    // The fake is gone at the end of this block, which leaves a well-formed URL with no listener
    // behind it.
    FakeMcp gone;
    url = gone.url();
  }
  auto client = client_for(url);
  auto r = steward_list_tools(*client);
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "steward_unreachable");
  EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "The server's Steward MCP doesn't answer.");
  EXPECT_TRUE(r.error().get<core::AreaError>()->detail->starts_with(url + ": "));
  EXPECT_FALSE(steward_has_tool(*client, "a"));

  FakeMcp slow;
  slow.script([](const McpExchange&) { return Reply{.body = "{}", .delay = std::chrono::minutes(10)}; });
  auto waiting = client_for(slow.url());
  const auto start = std::chrono::steady_clock::now();
  // Calls the lowest request function directly, since `steward_list_tools` takes no time-out and
  // the fake would hold its answer for ten minutes.
  auto timed_out = steward_post(*waiting, "initialize", Json::object(), std::nullopt, 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms + varu::testing::timeouts::event())
      << "the limit wasn't kept";
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(code_of(timed_out.error()), "steward_unreachable");
}

TEST(McpEventStream, ParsesById) {
  // The wanted message is in the second event, which has no closing blank line; the first is
  // complete but has id 3.
  auto r = parse_mcp_event_stream("data: {\"id\": 3, \"result\": 1}\n\ndata: {\"id\": 4, \"result\": 2}", 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->root().find("result")->integer<int>(), 2);
  // The id must be the same non-negative integer: neither the sign may be lost (-4) nor a fraction
  // be rounded away (4.0).
  EXPECT_FALSE(parse_mcp_event_stream("data: {\"id\": -4}\n\n", 4));
  EXPECT_FALSE(parse_mcp_event_stream("data: {\"id\": 4.0}\n\n", 4));
  EXPECT_FALSE(parse_mcp_event_stream("", 1));
  EXPECT_TRUE(parse_mcp_event_stream("data:{\"id\":1}\n\n", 1));
  EXPECT_FALSE(parse_mcp_event_stream("dat:{\"id\":1}\n\n", 1));
}

}  // namespace
}  // namespace varu::dev
