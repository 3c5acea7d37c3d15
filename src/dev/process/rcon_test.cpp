/*
 * Runs the RCON client against `FakeRcon`, a peer whose script plays the server's side of a
 * connection. The packet and address tests need no peer; most others go through `rcon_command` and
 * check the reply or error, the connections the peer counted and whether the slot kept one. The
 * connection count tells reuse from retry: two commands on one connection count 1, a failed
 * exchange tried again counts 2. Many scripts end with one more read, which holds the connection
 * open until the client closes it.
 */
#include "dev/process/rcon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/area_code.h"
#include "tests/support/fake_rcon.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using testing::FakeRcon;
using testing::RconPeerConnection;
using testing::rcon_packet_bytes;
using namespace std::chrono_literals;

ServerConfig local_server(std::uint16_t port, std::string password = "pw") {
  ServerConfig c;
  c.id = "s";
  c.ports.rcon = port;
  c.rcon_password = std::move(password);
  return c;
}

using varu::testing::code_of;
// Another kind of error, or one without a detail, gives an empty string, so a comparison fails
// with a message and nothing null is read.
std::string detail_of(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a && a->detail ? *a->detail : "";
}

// Answers every command with "ok:" and the command, and every marker with an empty packet.
void echo_server(RconPeerConnection& c, int) {
  // A failed login ends the script; otherwise the loop runs until a read gives no packet.
  if (!c.login()) return;
  while (auto p = c.read()) {
    if (p->type == kRconCommand) c.write(p->id, kRconReply, "ok:" + p->body);
    else c.write(p->id, kRconReply, "");
  }
}

TEST(RconPackets, EncodeAndDecode) {
  const std::string bytes = encode_rcon_packet(7, kRconCommand, "list");
  // The size is given because the text holds NUL bytes, at which a plain literal would be cut off.
  // 0x0e is 14, the four letters plus 10; with the length field that makes 18 bytes.
  EXPECT_EQ(bytes, std::string("\x0e\x00\x00\x00\x07\x00\x00\x00\x02\x00\x00\x00list\x00\x00", 18));
  // Bytes after the packet must stay out of its body and out of `used`, since `read` erases
  // exactly that many from its buffer.
  auto whole = decode_rcon_packet(bytes + "extra");
  ASSERT_TRUE(whole);
  const auto& d = std::get<DecodedRconPacket>(*whole);
  EXPECT_EQ(d.packet, (RconPacket{7, 2, "list"}));
  EXPECT_EQ(d.used, 18u);
  // Three bytes can't hold the length; 17 hold it but are one short of the whole packet. Both ask
  // for more bytes and aren't errors.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*decode_rcon_packet(bytes.substr(0, 3))));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*decode_rcon_packet(bytes.substr(0, 17))));

  auto one_nul = decode_rcon_packet(rcon_packet_bytes(1, 0, "abc", 1));
  EXPECT_EQ(std::get<DecodedRconPacket>(*one_nul).packet.body, "abc");
  // Without a NUL the body runs to the end of the packet; the "x" lies beyond its length and isn't
  // taken in.
  auto no_nul = decode_rcon_packet(rcon_packet_bytes(1, 0, "abcde", 0).append("x"));
  EXPECT_EQ(std::get<DecodedRconPacket>(*no_nul).packet.body, "abcde");
  // The stray byte becomes U+FFFD, three bytes in UTF-8. The literals are split because "\xffb"
  // would be read as one longer hex escape.
  auto bad_utf8 = decode_rcon_packet(rcon_packet_bytes(1, 0, "a\xff" "b"));
  EXPECT_EQ(std::get<DecodedRconPacket>(*bad_utf8).packet.body, "a\xEF\xBF\xBD" "b");

  // One below the smallest length, one above the largest, and a negative one. Four bytes are
  // enough for the refusal, with no body sent.
  for (std::int32_t length : {9, 65537, -1}) {
    std::string head;
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((static_cast<std::uint32_t>(length) >> (8 * i)) & 0xff));
    auto r = decode_rcon_packet(head);
    ASSERT_FALSE(r);
    const auto* e = r.error().get<core::InvalidDataError>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, "RCON reply");
    EXPECT_EQ(e->reason, "packet length " + std::to_string(length));
  }
  // The largest body allowed: 65526 + 10 is exactly the upper limit.
  EXPECT_TRUE(decode_rcon_packet(rcon_packet_bytes(1, 0, std::string(65526, 'x'))));  // length 65536
}

TEST(RconTarget, Addresses) {
  ServerConfig c = local_server(25575);
  EXPECT_EQ(rcon_target(c), "127.0.0.1:25575");
  c.location = ExternalLocation{"mc.example.org:25565"};
  // The address's own port is cut off and the configured RCON port takes its place.
  EXPECT_EQ(rcon_target(c), "mc.example.org:25575");
  c.location = ExternalLocation{"mc.example.org", "10.1.2.3"};
  EXPECT_EQ(rcon_target(c), "10.1.2.3:25575");
  c.rcon_password.reset();
  EXPECT_EQ(rcon_target(c), std::nullopt);
  ServerConfig no_port;
  no_port.rcon_password = "x";
  EXPECT_EQ(rcon_target(no_port), std::nullopt);
  RconSlot slot;
  // Fails before the slot is locked or a socket is opened, so this needs no server.
  auto r = rcon_command(slot, no_port, "list");
  EXPECT_EQ(code_of(r.error()), "rcon_disabled");
  EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "RCON isn't set up for this server.");
}

TEST(RconCommand, AReplyOverSeveralPacketsEndsAtTheMarker) {
  std::atomic<bool> marker_after_first{false};
  FakeRcon server([&](RconPeerConnection& c, int) {
    // An empty reply-type packet before the login's answer is passed over.
    auto login = c.read();
    if (!login) return;
    c.write(login->id, kRconReply, "");
    c.write(login->id, kRconCommand, "");
    auto cmd = c.read();
    if (!cmd) return;
    c.write(cmd->id, kRconReply, "There are 2");
    // Reading the marker before sending the rest shows that the client sends it after the first
    // packet, without waiting for more.
    auto marker = c.read();
    if (!marker) return;
    marker_after_first = marker->type == kRconReply && marker->body.empty();
    // A foreign id in the middle of a reply is passed over, and the parts around it still join up.
    c.write(cmd->id + 1000, kRconReply, "unrelated");
    c.write(cmd->id, kRconReply, " of a max of 20");
    c.write(cmd->id, kRconReply, " players online");
    // This text must not show up in the reply: the marker's answer ends it and adds nothing.
    c.write(marker->id, kRconReply, "Unknown request 0");
    // The second command arrives on the same connection. Its one reply packet is empty, which is
    // still a reply and brings on the marker.
    auto empty = c.read();
    if (!empty) return;
    c.write(empty->id, kRconReply, "");
    if (auto m = c.read()) c.write(m->id, kRconReply, "");
    c.read();
  });
  RconSlot slot;
  auto reply = rcon_command(slot, local_server(server.port()), "minecraft:list");
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(*reply, "There are 2 of a max of 20 players online");
  EXPECT_TRUE(marker_after_first.load());
  auto empty = rcon_command(slot, local_server(server.port()), "save-all");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(server.connections(), 1);  // the connection stays in the slot
}

TEST(RconCommand, WrongPasswordIsNotRetried) {
  FakeRcon server([](RconPeerConnection& c, int) {
    c.login(false);
    c.read();
  });
  RconSlot slot;
  auto r = rcon_command(slot, local_server(server.port(), "wrong"), "list");
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "rcon_bad_password");
  EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "The server refused the RCON password.");
  EXPECT_FALSE(slot.connected());
  // One connection shows that a refused login isn't tried again, unlike a failed exchange.
  EXPECT_EQ(server.connections(), 1);
}

TEST(RconCommand, ADroppedConnectionIsReplacedOnTheSecondAttempt) {
  FakeRcon server([](RconPeerConnection& c, int n) {
    if (!c.login()) return;
    auto cmd = c.read();
    if (!cmd) return;
    // `n` is the connection's number, from 1. The first serves one command and closes, so the slot
    // is left holding a dead connection.
    if (n == 1) {
      c.write(cmd->id, kRconReply, "first");
      if (auto m = c.read()) c.write(m->id, kRconReply, "");
      return;  // then the server drops the connection
    }
    c.write(cmd->id, kRconReply, "again");
    if (auto m = c.read()) c.write(m->id, kRconReply, "");
    c.read();
  });
  RconSlot slot;
  EXPECT_EQ(*rcon_command(slot, local_server(server.port()), "a"), "first");
  // The first attempt fails on the closed connection and empties the slot; the second logs in anew
  // and sends "b" there.
  auto second = rcon_command(slot, local_server(server.port()), "b");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, "again");
  EXPECT_EQ(server.connections(), 2);
}

TEST(RconCommand, HostileAnswersFailAfterTwoAttempts) {
  struct Case {
    const char* name;
    std::function<void(RconPeerConnection&, const testing::RconPeerPacket&)> answer;
    std::function<void(const core::CoreError&)> check;
  };
  // The raw lengths are little-endian: 01 00 01 00 is 65536 + 1. Four bytes do, since the length
  // is judged before the rest arrives.
  const Case cases[] = {
      {"a length of 9",
       [](RconPeerConnection& c, const auto&) { c.write_raw(std::string("\x09\x00\x00\x00", 4)); },
       [](const core::CoreError& e) { EXPECT_EQ(e.get<core::InvalidDataError>()->reason, "packet length 9"); }},
      {"a length of 65537",
       [](RconPeerConnection& c, const auto&) { c.write_raw(std::string("\x01\x00\x01\x00", 4)); },
       [](const core::CoreError& e) { EXPECT_EQ(e.get<core::InvalidDataError>()->reason, "packet length 65537"); }},
      {"a reply over 4 MiB",
       [](RconPeerConnection& c, const auto& cmd) {
         const std::string piece(65526, 'x');
         // The limit is 4194304 bytes. 64 pieces of 65526 make 4193664, still within it, so the
         // loop sends a 65th, which goes over.
         for (std::size_t sent = 0; sent <= kMaxRconReply; sent += piece.size()) c.write(cmd.id, kRconReply, piece);
       },
       [](const core::CoreError& e) { EXPECT_EQ(e.get<core::InvalidDataError>()->reason, "too long"); }},
      {"closed after the command",
       [](RconPeerConnection&, const auto&) {},
       [](const core::CoreError& e) { EXPECT_EQ(detail_of(e), "connection closed"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> commands{0};
    FakeRcon server([&](RconPeerConnection& conn, int) {
      if (!conn.login()) return;
      auto cmd = conn.read();
      if (!cmd) return;
      ++commands;
      c.answer(conn, *cmd);
    });
    RconSlot slot;
    auto r = rcon_command(slot, local_server(server.port()), "list");
    ASSERT_FALSE(r);
    c.check(r.error());
    // The client can't tell whether the server acted on the command, so a failed exchange delivers
    // it twice.
    EXPECT_EQ(commands.load(), 2);  // the command ran on two connections
    EXPECT_EQ(server.connections(), 2);
    EXPECT_FALSE(slot.connected());
  }
}

TEST(RconCommand, SilenceAfterTheLogin) {
  FakeRcon server([](RconPeerConnection& c, int) {
    if (!c.login()) return;
    // Takes in the command without answering. No marker follows, as the client sends it after a
    // first reply packet.
    while (c.read()) {
    }
  });
  RconSlot slot;
  const auto start = std::chrono::steady_clock::now();
  auto r = rcon_command(slot, local_server(server.port()), "list");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "rcon_failed");
  EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "The RCON connection failed.");
  // The exchange still has most of its 30 s, so the 5 s limit on silence ends the wait, with its
  // own message.
  EXPECT_EQ(detail_of(r.error()), "no reply");
  // A single attempt would end after about 5 s, so 9 s can't be reached without the second.
  EXPECT_GE(took, 9s);  // 5 s on each of the two connections
  EXPECT_LT(took, 10s + varu::testing::timeouts::event()) << "a wait past the reply limit";
  EXPECT_EQ(server.connections(), 2);
}

// A server that holds the slot without ever answering: packets for other
// requests, a reply trickled a byte at a time, a login that never completes.
// Each ends at its deadline or bound, and the connection is closed.
TEST(RconCommand, ServersThatNeverAnswerEndAtTheirDeadlines) {
  struct Case {
    const char* name;
    std::function<void(RconPeerConnection&, const std::atomic<bool>& done)> script;
    std::string detail;
    // How many connections the peer should count: 2 where the exchange fails and is retried, 1
    // where the login fails.
    int connections;
  };
  const Case cases[] = {
      {"packets for other requests",
       [](RconPeerConnection& c, const std::atomic<bool>& done) {
         if (!c.login()) return;
         auto cmd = c.read();
         // The client gives up at the 65th such packet, so the bound on their number should end
         // this case, not the 300 ms.
         for (int i = 0; cmd && i < 1000 && !done; ++i) c.write(cmd->id + 1000, kRconReply, "not yours");
         while (!done && c.read()) {
         }
       },
       "too many packets for other requests", 2},
      {"a reply a byte at a time",
       [](RconPeerConnection& c, const std::atomic<bool>& done) {
         if (!c.login()) return;
         auto cmd = c.read();
         if (!cmd) return;
         // The packet has 214 bytes, so at 20 ms a byte it takes over 4 s. No gap comes near the 5
         // s limit on silence; the 300 ms for the whole exchange must end it.
         const std::string bytes = rcon_packet_bytes(cmd->id, kRconReply, std::string(200, 'x'));
         for (std::size_t i = 0; i < bytes.size() && !done; ++i) {
           c.write_raw(bytes.substr(i, 1));
           std::this_thread::sleep_for(20ms);
         }
       },
       "the answer took too long", 2},
      {"a login that never completes",
       [](RconPeerConnection& c, const std::atomic<bool>& done) {
         auto login = c.read();
         for (int i = 0; login && i < 1000 && !done; ++i) {
           // Not of the type of a login's answer, so it is passed over. About 15 fit into 300 ms,
           // well under the 64 allowed, so the deadline ends the login.
           c.write(login->id + 1, kRconReply, "");
           std::this_thread::sleep_for(20ms);
         }
       },
       "the answer took too long", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the server, so it is destroyed after it and the scripts' reference stays
    // good.
    std::atomic<bool> done{false};
    FakeRcon server([&](RconPeerConnection& conn, int) { c.script(conn, done); });
    RconSlot slot;
    auto r = rcon_command(slot, local_server(server.port()), "list", {.login = 300ms, .exchange = 300ms});
    // Releases scripts that are still looping.
    done = true;
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), "rcon_failed");
    EXPECT_EQ(detail_of(r.error()), c.detail);
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_FALSE(slot.connected());
  }
}

TEST(RconCommand, NothingListens) {
  std::uint16_t port = 0;
  {
    // Borrows a port from a server that is gone by the end of the block, so that the connection is
    // refused.
    FakeRcon gone([](RconPeerConnection&, int) {});
    port = gone.port();
  }
  RconSlot slot;
  auto r = rcon_command(slot, local_server(port), "list");
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "rcon_unreachable");
  EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "The server's RCON port doesn't answer.");
  EXPECT_EQ(detail_of(r.error()), "127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(RconCommand, CommandsToOneServerTakeTurnsOnOneConnection) {
  FakeRcon server(echo_server);
  RconSlot slot;
  const ServerConfig config = local_server(server.port());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop changes it while the threads run; `slot` and `ok`
    // are shared by reference.
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        const std::string cmd = "say " + std::to_string(i) + "-" + std::to_string(j);
        auto r = rcon_command(slot, config, cmd);
        // Each command's text is its own, so a reply that went to the wrong thread wouldn't count.
        // Four threads with five commands make the 20.
        if (r && *r == "ok:" + cmd) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  // One connection shows that the slot's lock also covers opening: threads that arrive together
  // don't each log in.
  EXPECT_EQ(server.connections(), 1);
}

TEST(RconConnectionIds, WrapToOne) {
  FakeRcon server(echo_server);
  // Uses the connection directly, since the slot gives no access to its ids.
  auto conn = RconConnection::open("127.0.0.1:" + std::to_string(server.port()), "pw");
  ASSERT_TRUE(conn) << conn.error().to_string();
  EXPECT_EQ(conn->next_id(), 2);  // the login took 1
  // The largest 32-bit signed value; adding one to it would overflow.
  conn->set_next_id(2147483647);
  auto id = conn->send(kRconCommand, "x");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 2147483647);
  EXPECT_EQ(conn->next_id(), 1);
}

}  // namespace
}  // namespace varu::dev
