/*
 * Starts real endpoints on a `McpBench` and checks them from outside: by the record a start
 * returns, the `mcp.json` it writes, the warnings it logs and the answers HTTP clients get.
 * `started` does the start for the tests that need a running endpoint, and `McpHttp` adds request
 * helpers for those that look at status codes and sessions. The pure pieces, such as the token
 * choice and the session header, are called directly. The last test drives the event stream on a
 * manual clock, without HTTP.
 */
#include "dev/mcp_tools/mcp_listener.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "dev/mcp/transport.h"
#include "dev/mcp_tools/mcp_test_support.h"
#include "dev/mcp_tools/sdk_client_test_support.h"
#include "online/local_http/loopback_server.h"
#include "tests/support/flood.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// gtest's ASSERT macros need a function that returns void, so a failed start is recorded with
// EXPECT and an empty record goes back to the caller.
McpInfo started(McpBench& b) {
  auto info = start_mcp_listener(b.context);
  EXPECT_TRUE(info) << (info ? "" : core::error_user_message(info.error()));
  return info ? *info : McpInfo{};
}

// Parses without exceptions, so broken JSON gives a discarded value instead of a throw. The
// ordered type keeps the keys as the file has them, which the key order check needs.
ordered_json file_json(const McpBench& b) {
  auto doc = nlohmann::ordered_json::parse(testing::TempDir::read(b.dir / "dev/mcp.json"), nullptr, false);
  return doc;
}

TEST(McpListener, StartsOnceWritesItsFileAndKeepsThePortButNotTheTokenAcrossAStop) {
  McpBench b;
  const McpInfo info = started(b);
  ASSERT_GT(info.port, 0);
  EXPECT_EQ(info.url, fmt::format("http://127.0.0.1:{}/mcp", info.port));
  EXPECT_EQ(info.token.size(), 64u);
  EXPECT_EQ(info.claude_command,
            fmt::format("claude mcp add --transport http varu-dev {} --header \"Authorization: Bearer {}\"", info.url,
                        info.token));
  EXPECT_EQ(info.stdio_command, "claude mcp add varu-dev -- /opt/varu/bin/varu dev mcp --stdio");
  EXPECT_EQ(info.cli, "/opt/varu/bin/varu");
  EXPECT_EQ(info.file, (b.dir / "dev/mcp.json").string());
  // A second start answers the running endpoint.
  const auto again = start_mcp_listener(b.context);
  ASSERT_TRUE(again);
  // Equal in the token too, so the second start didn't make a new one.
  EXPECT_EQ(*again, info);

  const ordered_json file = file_json(b);
  std::vector<std::string> keys;
  for (const auto& [k, v] : file.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "port", "token", "claudeCommand", "stdioCommand", "cli", "file"}));
  EXPECT_EQ(file["token"], info.token);
  struct stat st {};
  ASSERT_EQ(::stat((b.dir / "dev/mcp.json").c_str(), &st), 0);
  // The file holds the token, so only its owner may read or write it. The mask drops the file type
  // bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(stop_mcp_listener(*b.context));
  EXPECT_FALSE(stop_mcp_listener(*b.context));
  EXPECT_EQ(mcp_info(*b.context), std::nullopt);
  // The port is free again and a new start takes it back, with a new token:
  // the one before may have reached others. The old one is refused.
  const McpInfo restarted = started(b);
  // No port is set in this bench, so the same number can only come from the `mcp.json` the first
  // start left, which the stop doesn't remove.
  EXPECT_EQ(restarted.port, info.port);
  EXPECT_EQ(restarted.token.size(), 64u);
  EXPECT_NE(restarted.token, info.token);
  EXPECT_EQ(file_json(b)["token"], restarted.token);
  const std::string ping = R"J({"jsonrpc":"2.0","id":1,"method":"ping"})J";
  // The address is the new endpoint's and only the token is the old one, so the 401 is about the
  // token. The next line sends the same ping with the new token.
  EXPECT_EQ(b.curl(restarted, McpBench::post(info, ping)).status, 401);
  EXPECT_EQ(b.curl(restarted, McpBench::post(restarted, ping)).status, 200);

  // A token the user set stays from one start to the next.
  b.set(R"J({"mcpToken": "the-users-own-token"})J");
  // Settings are read by a start that finds nothing running, so the endpoint must stop before the
  // new token can count.
  ASSERT_TRUE(stop_mcp_listener(*b.context));
  EXPECT_EQ(started(b).token, "the-users-own-token");
  ASSERT_TRUE(stop_mcp_listener(*b.context));
  EXPECT_EQ(started(b).token, "the-users-own-token");
}

// A port asked for (the setting's or the saved one) that another program
// holds: the endpoint comes up elsewhere with a new token, whatever the
// setting, since agents set up for the old port hand their token to that
// program; the warning says so, and the official SDK's client gets in with
// the new token only.
TEST(McpListener, ATakenPortGivesANewTokenAndAWarning) {
  struct Case {
    const char* name;
    bool port_set;   // the mcpPort setting asks for the port, else mcp.json saved it
    bool token_set;  // the user set mcpToken
  };
  const Case cases[] = {
      {"saved port, no token set", false, false},
      {"saved port, a token set", false, true},
      {"port set, no token set", true, false},
      {"port set, a token set", true, true},
  };
  // A new bench for each case keeps one case's saved port and settings out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    McpBench b;
    testing::LogCapture log(b.dir, "varu_dev::mcp=warn");
    if (c.token_set) b.set(R"J({"mcpToken": "the-users-own-token"})J");
    const McpInfo first = started(b);
    ASSERT_TRUE(stop_mcp_listener(*b.context));
    // Another program takes the port the endpoint had.
    auto taken = online::local_http::LoopbackServer::bind({}, first.port);
    // `taken` has to live until the second start is through, as it is what holds the port.
    ASSERT_TRUE(taken);
    // Set only now, after the first start got its port. Otherwise the second start asks for the
    // same port because `mcp.json` names it.
    if (c.port_set) b.set(fmt::format(R"J({{"mcpPort": {}}})J", first.port));

    const McpInfo info = started(b);
    EXPECT_GT(info.port, 0);
    EXPECT_NE(info.port, first.port);
    EXPECT_EQ(info.token.size(), 64u);
    EXPECT_NE(info.token, first.token);
    // Where the user set a token, `first.token` is this very text; the endpoint gives it up all
    // the same once the port has moved.
    EXPECT_NE(info.token, "the-users-own-token");
    EXPECT_EQ(file_json(b)["port"], info.port);
    EXPECT_EQ(file_json(b)["token"], info.token);
    // The record says where it moved from; the file doesn't.
    EXPECT_EQ(info.moved_from, first.port);
    EXPECT_EQ(mcp_info_json(info)["movedFrom"], first.port);
    EXPECT_FALSE(file_json(b).contains("movedFrom"));
    // Exactly one warning, naming both ports: the one asked for and the one in use.
    EXPECT_EQ(log.count(fmt::format("The Dev MCP's port {} is taken by another program, so the Dev MCP listens on "
                                    "port {} with a new token.",
                                    first.port, info.port)),
              1u)
        << log.text();

    // The new address with the old token, so that a refusal can only come from the token.
    McpInfo replayed = info;
    replayed.token = first.token;
    SdkClient refused(b.dir / "refused.jsonl", replayed, {"list"});
    const auto refusal = refused.finish();
    ASSERT_EQ(refusal.size(), 1u) << refused.text();
    EXPECT_TRUE(refusal[0].contains("error")) << refused.text();
    SdkClient agent(b.dir / "agent.jsonl", info, {"list"});
    const auto lines = agent.finish();
    // An accepted client writes two lines, the second with the answer to `list`; the refused one
    // above wrote a single line with an error.
    ASSERT_EQ(lines.size(), 2u) << agent.text();
    EXPECT_FALSE(lines[1]["tools"].empty());
  }
  // A free port asked for warns of nothing.
  McpBench b;
  testing::LogCapture log(b.dir, "varu_dev::mcp=warn");
  started(b);
  ASSERT_TRUE(stop_mcp_listener(*b.context));
  // This start asks for the port saved by the first one, which the stop has freed, so it takes the
  // same path as the cases above but without a clash.
  const McpInfo again = started(b);
  EXPECT_EQ(log.count("is taken"), 0u);
  EXPECT_EQ(again.moved_from, std::nullopt);
  EXPECT_FALSE(mcp_info_json(again).contains("movedFrom"));
}

TEST(McpListener, TheTokenIsTheSettingOrANewOne) {
  const std::string fresh = choose_mcp_token(std::nullopt);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(choose_mcp_token(std::nullopt), fresh);
  EXPECT_EQ(choose_mcp_token(std::string("1234567")).size(), 64u);
  // Eleven bytes as written but 7 once trimmed, so it is too short and a new token is made. The
  // length counts after the trim, and 8 is the shortest that passes.
  EXPECT_EQ(choose_mcp_token(std::string("  1234567 \t")).size(), 64u);
  EXPECT_EQ(choose_mcp_token(std::string("12345678")), "12345678");
  EXPECT_EQ(choose_mcp_token(std::string("  my-token-1 \t")), "my-token-1");
}

TEST(McpListener, AnAgentSendingABlankedSettingTrimmedIsLetIn) {
  // The settings refuse blanks; a hand edit of the file can leave them.
  McpBench b({}, "/opt/varu/bin/varu", R"J({"mcpToken": "  agents-token  "})J");
  const McpInfo info = started(b);
  EXPECT_EQ(info.token, "agents-token");
  // `info.token` is the trimmed form, so this request sends what an agent that trims its token
  // would send.
  const auto ok = b.curl(info, McpBench::post(info, R"J({"jsonrpc":"2.0","id":1,"method":"ping"})J"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"J({"id":1,"jsonrpc":"2.0","result":{}})J");
}

TEST(McpListener, SavedInfoThatDoesntReadIsNoSavedInfo) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    bool reads;
  };
  // Port and token must both be there, the port as a number that fits 16 bits (70000 doesn't). A
  // key given twice, text after the object or an array in its place makes the whole file count as
  // unread, not just the bad part.
  const std::vector<Case> cases = {
      {R"J({"port": 4000, "token": "t", "url": "x"})J", true},
      {R"J({"port": 4000})J", false},
      {R"J({"port": "4000", "token": "t"})J", false},
      {R"J({"port": 70000, "token": "t"})J", false},
      {R"J({"port": 4000, "token": "t", "token": "u"})J", false},
      {R"J({"port": 4000, "token": "t"} x)J", false},
      {R"J([4000, "t"])J", false},
  };
  for (const Case& c : cases) {
    const auto file = dir.write("mcp.json", c.text);
    EXPECT_EQ(read_saved_mcp_info(file).has_value(), c.reads) << c.text;
  }
  EXPECT_EQ(read_saved_mcp_info(dir / "none.json"), std::nullopt);
}

TEST(McpListener, TheStdioCommandQuotesAPathWithABlank) {
  McpBench b({}, "/home/me/my tools/varu");
  const McpInfo info = started(b);
  EXPECT_EQ(info.stdio_command, "claude mcp add varu-dev -- \"/home/me/my tools/varu\" dev mcp --stdio");
  EXPECT_EQ(mcp_stdio_command("/usr/bin/varu"), "claude mcp add varu-dev -- /usr/bin/varu dev mcp --stdio");
  // A no-break space (U+00A0) counts as a blank too, so this path gets quotes like one with a
  // plain space.
  EXPECT_EQ(mcp_stdio_command("C:\u00a0x"), "claude mcp add varu-dev -- \"C:\u00a0x\" dev mcp --stdio");
  // The tool moved: the answer says where it is now; the file stays.
  b.context->mcp->cli_path = [] { return std::optional<std::filesystem::path>("/usr/local/bin/varu"); };
  const auto now = mcp_info(*b.context);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->cli, "/usr/local/bin/varu");
  EXPECT_EQ(now->stdio_command, "claude mcp add varu-dev -- /usr/local/bin/varu dev mcp --stdio");
  // The file still names the path from the start; only the answer was made again.
  EXPECT_EQ(file_json(b)["cli"], "/home/me/my tools/varu");
  b.context->mcp->cli_path = [] { return std::optional<std::filesystem::path>(); };
  // With no path to be had, the record falls back to the bare command name.
  EXPECT_EQ(mcp_info(*b.context)->cli, "varu");
}

// gtest builds a new fixture for each test, so each gets its own bench and a running endpoint.
class McpHttp : public ::testing::Test {
 protected:
  McpBench b;
  // Declared after `b` because its initializer uses it: members are initialized in the order they
  // are declared.
  McpInfo info = started(b);

  // `more` holds further curl arguments, mostly extra headers, put after those of a normal call
  // with the current token.
  testing::CurlAnswer post(std::string_view body, std::vector<std::string> more = {},
                           std::string_view path = "/mcp") {
    auto args = McpBench::post(info, body);
    args.insert(args.end(), more.begin(), more.end());
    return b.curl(info, args, path);
  }
  // Opens a session and gives back its id, which the server sends in a response header and not in
  // the body.
  std::string initialize(std::vector<std::string> more = {}) {
    const auto a = post(R"J({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})J", std::move(more));
    EXPECT_EQ(a.status, 200) << a.body;
    return head_value(a.head, "mcp-session-id");
  }
};

TEST_F(McpHttp, PathGateAndMethodComeFirst) {
  const std::string list = R"J({"jsonrpc":"2.0","id":2,"method":"tools/list"})J";
  // A query after the path is ignored, while a slash after it makes another path, which gets a 404
  // with an empty body.
  EXPECT_EQ(post(list, {}, "/mcp?x=1").status, 200);
  const auto slash = post(list, {}, "/mcp/");
  EXPECT_EQ(slash.status, 404);
  EXPECT_EQ(slash.body, "");
  EXPECT_EQ(post(list, {}, "/other").status, 404);

  const auto wrong = b.curl(info, {"-X", "POST", "-H", "Authorization: Bearer nope", "-H",
                                   "Content-Type: application/json", "--data", list});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(head_value(wrong.head, "WWW-Authenticate"), "Bearer");
  EXPECT_EQ(wrong.body, "");
  EXPECT_EQ(b.curl(info, {"-X", "POST", "-H", "Content-Type: application/json", "--data", list}).status, 401);
  // The token is right in both calls: a web page's foreign origin is refused with 403 despite it,
  // and a localhost origin passes on another port than the endpoint's.
  EXPECT_EQ(post(list, {"-H", "Origin: https://example.com"}).status, 403);
  EXPECT_EQ(post(list, {"-H", "Origin: http://localhost:5173"}).status, 200);

  // Sends the right token, so the call gets past the gate and it is the method that is refused.
  const auto put = b.curl(info, {"-X", "PUT", "-H", fmt::format("Authorization: Bearer {}", info.token)});
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(head_value(put.head, "Allow"), "GET, POST, DELETE");
  EXPECT_EQ(put.body, "");
}

TEST_F(McpHttp, ContentTypeBeforeBodyThenSizeThenJson) {
  // Over the body limit, but not JSON: the type is refused first.
  const std::string big(8 * 1024 * 1024 + 1, ' ');
  // One byte more than 8 MiB. It goes into a file because curl reads a body from disk when its
  // argument starts with "@".
  const auto big_file = b.dir.write("big.json", big);
  const auto text = b.curl(info, McpBench::post(info, "@" + big_file.string(), "text/plain"));
  EXPECT_EQ(text.status, 415);
  EXPECT_EQ(text.body, "");
  // The same blanks sent as JSON: they wouldn't parse either, so the 413 shows that the size is
  // checked before the parse.
  const auto over = b.curl(info, McpBench::post(info, "@" + big_file.string()));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "");
  // A charset after the type passes.
  EXPECT_EQ(b.curl(info, McpBench::post(info, R"J({"jsonrpc":"2.0","id":1,"method":"ping"})J",
                                        "application/json; charset=utf-8"))
                .status,
            200);
  const auto bad = post("{nope");
  EXPECT_EQ(bad.status, 400);
  // The id is null because none could be read from a body that doesn't parse.
  EXPECT_EQ(bad.body, R"J({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})J");
  // None of the calls above left a session behind, the answered ping included.
  EXPECT_EQ(b.context->mcp->sessions()->size(), 0u);
}

TEST_F(McpHttp, SessionsAreMadeCheckedAndEnded) {
  const std::string list = R"J({"jsonrpc":"2.0","id":2,"method":"tools/list"})J";
  // No session needed for a listing; an unknown one is refused.
  EXPECT_EQ(post(list).status, 200);
  // This 404 carries a JSON-RPC error, unlike the one for a wrong path, so a client can tell a
  // lost session from a wrong address.
  const auto unknown = post(list, {"-H", "mcp-session-id: 0123"});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"J({"error":{"code":-32001,"message":"Session not found"},"id":null,"jsonrpc":"2.0"})J");

  // initialize with a stale id makes a new session.
  const std::string id = initialize({"-H", "mcp-session-id: stale"});
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, "stale");
  const auto listed = post(list, {"-H", "mcp-session-id: " + id});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(head_value(listed.head, "mcp-session-id"), id);

  // A notification has no id and so gets no JSON-RPC answer, just a 202 with an empty body.
  const auto note = post(R"J({"jsonrpc":"2.0","method":"notifications/initialized"})J", {"-H", "mcp-session-id: " + id});
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");

  const std::string bearer = fmt::format("Authorization: Bearer {}", info.token);
  // Ending a session answers 200 with no id, with an unknown one and with a live one. Only the 404
  // for the later listing shows that the live one is gone.
  EXPECT_EQ(b.curl(info, {"-X", "DELETE", "-H", bearer}).status, 200);
  EXPECT_EQ(b.curl(info, {"-X", "DELETE", "-H", bearer, "-H", "mcp-session-id: unknown"}).status, 200);
  EXPECT_EQ(b.curl(info, {"-X", "DELETE", "-H", bearer, "-H", "mcp-session-id: " + id}).status, 200);
  EXPECT_EQ(post(list, {"-H", "mcp-session-id: " + id}).status, 404);
  EXPECT_EQ(b.curl(info, {"-H", bearer}).status, 404);

  // Sessions outlive the endpoint's stop and start.
  const std::string kept = initialize();
  ASSERT_TRUE(stop_mcp_listener(*b.context));
  // The restart made a new token, so `info` must be replaced before `post` can get through the
  // gate; the session id stays the old one.
  info = started(b);
  EXPECT_EQ(post(list, {"-H", "mcp-session-id: " + kept}).status, 200);
}

// Local users without the token send whole heads and hold the refused
// connections without reading: real calls beside them are all answered.
TEST_F(McpHttp, RealCallsAreAnsweredBesideHeldRefusedHeads) {
  constexpr std::size_t kFiles = 4096;
  // Each held connection takes descriptors, and the largest round holds 512 of them. Where the
  // limit can't be raised the test is skipped, not failed.
  if (!testing::raise_file_limit(kFiles)) GTEST_SKIP() << "needs " << kFiles << " descriptors";
  const std::string body = R"J({"jsonrpc":"2.0","id":1,"method":"ping"})J";
  // "Connection: close" makes the server end the connection after its answer, so `answered` can
  // look at both the start and the end of what came.
  const std::string request = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: {}\r\n\r\n{}",
      info.token, body.size(), body);
  const auto answered = [](const std::string& got) {
    return got.starts_with("HTTP/1.1 200 ") && got.ends_with(R"J({"id":1,"jsonrpc":"2.0","result":{}})J");
  };
  for (const std::size_t clients : {64, 128, 512}) {
    SCOPED_TRACE(fmt::format("{} held refused heads", clients));
    testing::Flood flood(info.port, testing::Flood::Kind::RefusedHeads, clients, 200'000,
                         "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                         "Content-Length: 0\r\n\r\n");
    // Waits until at least as many heads were answered as there are clients, so the real calls
    // start beside a flood that is under way.
    ASSERT_TRUE(testing::eventually([&] { return flood.answered() >= clients; }));
    constexpr std::size_t kCalls = 8;
    EXPECT_EQ(testing::calls_beside(flood, info.port, request, kCalls, answered, testing::timeouts::event()), kCalls);
  }
}

// Tab, space and visible ASCII pass. One control byte, a DEL or a byte above ASCII makes the whole
// value count as absent; it isn't stripped down to the good part.
TEST(McpSessionHeader, OnlyVisibleAsciiCounts) {
  EXPECT_EQ(mcp_session_header(std::nullopt), std::nullopt);
  EXPECT_EQ(mcp_session_header("abc"), "abc");
  EXPECT_EQ(mcp_session_header("a\tb ~"), "a\tb ~");
  EXPECT_EQ(mcp_session_header("a\x01"), std::nullopt);
  EXPECT_EQ(mcp_session_header("\x7f"), std::nullopt);
  EXPECT_EQ(mcp_session_header("\xc3\xa9"), std::nullopt);
}

// The stream over HTTP: connected at once, a ping after the (shortened)
// interval, and the count falls once the client went.
TEST(McpStream, ConnectedThenPingsAndTheCountFallsWhenTheClientGoes) {
  McpBench b(McpEndpointLimits{.ping = 100ms});
  const McpInfo info = started(b);
  McpSessionSlot session;
  // Fills `session` with the new id, which the GET below must send: a stream without a session is
  // refused.
  ASSERT_TRUE(b.send(R"J({"jsonrpc":"2.0","id":1,"method":"initialize"})J", session));

  std::string got;
  {
    // The client goes at the end of this block, which closes its stream.
    httplib::Client client("127.0.0.1", info.port);
    client.set_read_timeout(testing::timeouts::event());
    // The receiver returns true to go on reading and false once a ping has come, which ends the
    // request.
    auto res = client.Get("/mcp",
                          {{"Authorization", "Bearer " + info.token}, {std::string(kMcpSessionHeader), *session}},
                          [&](const char* data, std::size_t n) {
                            got.append(data, n);
                            return got.find(": ping\n\n") == std::string::npos;
                          });
  }
  // The greeting is 13 bytes long, and it must be the first thing on the stream.
  EXPECT_EQ(got.substr(0, 13), ": connected\n\n");
  EXPECT_NE(got.find(": ping\n\n"), std::string::npos);
  const auto streams = b.context->mcp->idle_streams();
  // The server lowers the count in its own time after the client has gone, so the test polls
  // instead of reading it once.
  EXPECT_TRUE(testing::eventually([&] { return streams->load() == 0; }));
}

// The stream's chunks on the test clock: nothing for a change from 0, the
// list-changed message for a change from another value, a ping each
// interval, the end at the shutdown.
TEST(McpStream, ListChangedOnlyFromANonZeroSignature) {
  // Time moves only when the test advances this clock, so the 15 s interval costs no real waiting.
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = clock}};
  auto [tx, rx] = core::async::watch_channel<std::uint64_t>(0);
  core::async::CancelToken shutdown;
  std::mutex lock;
  std::vector<std::string> chunks;
  testing::Event got;
  // The reader has a receiver of its own and enters the runtime, so that the stream's waits run on
  // the manual clock.
  std::thread reader([&, rx = rx] {
    core::async::Runtime::Enter enter(rt);
    McpEventStream stream(rx, shutdown, 15s);
    while (auto chunk = stream.next_chunk()) {
      {
        std::lock_guard hold(lock);
        chunks.push_back(*chunk);
      }
      got.signal();
    }
    // One more signal after the loop: the end of the stream counts as the fourth event after the
    // three chunks.
    got.signal();
  });
  ASSERT_TRUE(got.wait_count(1));
  // A change from 0 to 9, which must stay silent. Had it made a message, that would be the second
  // chunk in place of the ping.
  tx.send(9);
  // The reader must be waiting on the clock before it is advanced, or the 15 s could pass before
  // its wait began.
  ASSERT_TRUE(clock->await_waiting(1, testing::timeouts::event()));
  clock->advance(15s);
  ASSERT_TRUE(got.wait_count(2));
  // From 9 to 11: the value before isn't 0 this time, so the list-changed message follows without
  // the clock moving.
  tx.send(11);
  ASSERT_TRUE(got.wait_count(3));
  shutdown.cancel();
  ASSERT_TRUE(got.wait_count(4));
  // After the join no other thread touches `chunks`, so the comparison below reads it without the
  // lock.
  reader.join();
  EXPECT_EQ(chunks, (std::vector<std::string>{
                        ": connected\n\n", ": ping\n\n",
                        "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n"}));
}

}  // namespace
}  // namespace varu::dev
