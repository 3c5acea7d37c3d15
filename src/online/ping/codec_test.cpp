/*
 * Pins the ping codec to exact bytes in both directions. Encoders are compared with byte lists
 * written by hand, and parsers run through tables that hold either a value or an exact error text,
 * so changing a message's wording breaks a test. Frame reading uses a real socket pair, with a
 * thread that writes at the far end and then closes it or leaves it open. This lets the tests tell
 * apart a close, a cut-off frame and a deadline, and see one budget carried over several frames.
 */
#include "online/ping/codec.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace varu::online {
namespace {

// The same value, or the same error text.
template <class T, class Note>
void expect_same(const core::TextResult<T>& got, const core::TextResult<T>& want, const Note& note) {
  // ASSERT leaves only this helper, which is enough to keep the lines below from reading a value
  // or an error that isn't there. The caller's loop goes on to its next case.
  ASSERT_EQ(got.has_value(), want.has_value()) << note;
  if (got)
    EXPECT_EQ(*got, *want) << note;
  else
    EXPECT_EQ(got.error(), want.error()) << note;
}

using namespace std::chrono_literals;
using core::async::Clock;

// Takes ints because values from 0x80 up would be a narrowing error in a list of signed chars. The
// result may hold zero bytes, which a string literal would end at.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string utf16be(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

TEST(PingCodec, EncodedBytes) {
  // 127 is the largest length that fits one VarInt byte and 128 the first that needs two.
  EXPECT_EQ(frame_packet(std::string(127, 'x')).substr(0, 1), bytes({0x7F}));
  EXPECT_EQ(frame_packet(std::string(128, 'x')).substr(0, 2), bytes({0x80, 0x01}));
  std::string neg;
  append_varint(neg, static_cast<std::uint32_t>(-1));
  EXPECT_EQ(neg, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  // The leading 0x10 is 16: one byte of id, two of protocol, one of host length, nine of host, two
  // of port and one of next state. FF 05 is 767, and 63 DD is 25565 big-endian.
  EXPECT_EQ(encode_handshake(767, "127.0.0.1", 25565),
            bytes({0x10, 0x00, 0xFF, 0x05, 0x09}) + "127.0.0.1" + bytes({0x63, 0xDD, 0x01}));
  // Protocol -1 takes five bytes, so the length is 1 + 5 + 1 + 1 + 2 + 1 = 11, or 0x0B.
  EXPECT_EQ(encode_handshake(-1, "a", 1).substr(0, 7), bytes({0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  // 0x000B counts the units of the channel name. 0x0009 counts the bytes after it: 7F, the host
  // length 1, "a" and a four-byte port.
  EXPECT_EQ(encode_legacy_request("a", 25565), bytes({0xFE, 0x01, 0xFA, 0x00, 0x0B}) + utf16be(u"MC|PingHost") +
                                                   bytes({0x00, 0x09, 0x7F, 0x00, 0x01, 0x00, 0x61, 0x00, 0x00,
                                                          0x63, 0xDD}));
  EXPECT_EQ(encode_ping(0x0102030405060708), bytes({0x09, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PingCodec, Pong) {
  const std::int64_t token = 1'700'000'000'123;
  const std::string ping = encode_ping(token);
  // Without its length byte a ping has the same bytes as its pong: id 1 and the payload. The cases
  // below change the token, the size and the id in turn.
  EXPECT_TRUE(is_pong(ping.substr(1), token));
  EXPECT_FALSE(is_pong(ping.substr(1), token + 1));
  EXPECT_FALSE(is_pong(ping.substr(1) + "x", token));
  EXPECT_FALSE(is_pong("\x02" + ping.substr(2), token));
}

TEST(PingCodec, StatusPackets) {
  struct Case {
    std::string packet;
    core::TextResult<std::string> want;
  };
  // One byte over the limit, next to a packet exactly at it. The explicit length keeps the zero id
  // byte, which a plain literal would lose.
  std::string big{"\x00", 1};
  append_varint(big, 98'302);
  big += std::string(98'302, ' ');
  std::string at_limit{"\x00", 1};
  append_varint(at_limit, 98'301);
  at_limit += std::string(98'301, ' ');
  // Bytes after the string are ignored, and an empty string is accepted, as no JSON is parsed at
  // this level. Five length bytes that all ask for more are too long, while FF FF FF FF 0F is a
  // complete length that comes out as -1. C3 28 has the right length but isn't UTF-8.
  const std::vector<Case> cases{
      {bytes({0x00, 0x02, 0x7B, 0x7D}), "{}"},
      {bytes({0x00, 0x02, 0x7B, 0x7D, 0x20}), "{}"},
      {bytes({0x00, 0x00}), ""},
      {"", std::unexpected("empty packet")},
      {bytes({0x01, 0x02, 0x7B, 0x7D}), std::unexpected("not a status response")},
      {bytes({0x00}), std::unexpected("truncated string length")},
      {bytes({0x00, 0x80}), std::unexpected("truncated string length")},
      {bytes({0x00, 0x03, 0x7B, 0x7D}), std::unexpected("truncated string")},
      {bytes({0x00, 0x80, 0x80, 0x80, 0x80, 0x80}), std::unexpected("VarInt longer than 5 bytes")},
      {bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), std::unexpected("negative string length")},
      {big, std::unexpected("status JSON too large")},
      {at_limit, std::string(98'301, ' ')},
      {bytes({0x00, 0x02, 0xC3, 0x28}), std::unexpected("status JSON is not UTF-8")},
  };
  for (const auto& c : cases) {
    const core::TextResult<std::string> got = parse_status_response(c.packet);
    // Failures print the packet's size, because the bytes are binary and can run to nearly 100 KB.
    expect_same(got, c.want, c.packet.size());
  }
}

TEST(PingCodec, LegacyReplies) {
  const std::u16string S = u"\u00A7";
  // Built by count, since a literal holding only a NUL would make an empty string.
  const std::u16string N(1, u'\0');
  struct Case {
    std::u16string text;
    core::TextResult<LegacyReply> want;
  };
  // In the NUL-separated form an unreadable protocol or an empty version only leaves that field
  // unset, but a bad count or any number of fields other than five fails. Counts may carry a sign:
  // "+3" is 3 and a maximum of -1 is kept. In the older form the last two "§" split the text, so
  // one "§" isn't enough, and twenty nines overflow 64 bits.
  const std::vector<Case> cases{
      {S + u"1" + N + u"74" + N + u"1.6.4" + N + u"Hello" + N + u"3" + N + u"20",
       LegacyReply{"Hello", "1.6.4", 74, 3, 20}},
      {S + u"1" + N + u"abc" + N + u"1.6.4" + N + u"Hi" + N + u"+3" + N + u"-1",
       LegacyReply{"Hi", "1.6.4", std::nullopt, 3, -1}},
      {S + u"1" + N + u"74" + N + N + u"M" + N + u"3" + N + u"20", LegacyReply{"M", std::nullopt, 74, 3, 20}},
      {S + u"1" + N + u"74" + N + u"1.6.4" + N + u"Hello" + N + u"3" + N + u"20" + N + u"x",
       std::unexpected("legacy reply has the wrong number of fields")},
      {S + u"1" + N + u"74" + N + u"1.6.4" + N + u"Hello" + N + u"3",
       std::unexpected("legacy reply has the wrong number of fields")},
      {S + u"1" + N + u"74" + N + u"1.6.4" + N + u"Hello" + N + u"3 " + N + u"20",
       std::unexpected("bad player count")},
      {u"A " + S + u"cB" + S + u"5" + S + u"20", LegacyReply{"A \xC2\xA7" "cB", std::nullopt, std::nullopt, 5, 20}},
      {u"Hello" + S + u"x", std::unexpected("unknown legacy reply")},
      {u"Hello", std::unexpected("unknown legacy reply")},
      {u"Hi" + S + u"a" + S + u"b", std::unexpected("bad player count")},
      {u"Hi" + S + u"99999999999999999999" + S + u"1", std::unexpected("bad player count")},
  };
  for (const auto& c : cases) {
    const core::TextResult<LegacyReply> got = parse_legacy_reply(utf16be(c.text));
    expect_same(got, c.want, c.text.size());
  }
}

TEST(PingCodec, Utf16) {
  // A valid pair becomes one four-byte character. The next cases are a high surrogate followed by
  // a letter, which must survive, a low surrogate alone, and an odd byte at the end.
  EXPECT_EQ(utf16be_to_utf8(bytes({0xD8, 0x3D, 0xDE, 0x00})), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16be_to_utf8(bytes({0xD8, 0x3D, 0x00, 0x41})), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(utf16be_to_utf8(bytes({0xDE, 0x00})), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16be_to_utf8(bytes({0x00, 0x41, 0x00})), "A");
}

// Frames read from a socket pair whose far end holds the given bytes, then
// closes (or stays open when `keep_open`).
struct Frames {
  std::vector<std::expected<std::string, FrameError>> read;
};

// `budget` is a copy here, but read_frame takes it by reference, so the frames read in one call
// share it and the caller's variable stays unchanged.
Frames read_frames(const std::string& sent, int count, std::size_t budget = kPingReadBudget, bool keep_open = false) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  Socket ours(fds[0]);
  Socket theirs(fds[1]);
  // Large enough writes for the socket buffer go in a thread.
  std::thread writer([&] {
    (void)write_with_deadline(theirs, sent, Clock::now() + 5s);
    // Closing after the write gives the reader an end of data once it has taken everything sent.
    // Left open, the reader can only wait for its deadline.
    if (!keep_open) theirs.close();
  });
  Frames out;
  // Each frame gets its own 300 ms, and reading goes on after a failure, so the list has `count`
  // entries.
  for (int i = 0; i < count; ++i) out.read.push_back(read_frame(ours, Clock::now() + 300ms, budget));
  // The thread uses `theirs` and `sent` by reference, so it must end before this function returns.
  writer.join();
  return out;
}

TEST(PingCodec, ReadFrame) {
  using K = FrameError::Kind;
  struct Case {
    std::string sent;
    K kind;
    std::string reason;
  };
  // A close before any byte is Closed with no reason. Once one length byte has arrived, the same
  // close is a short read, whether it falls in the length or in the body.
  const std::vector<Case> failures{
      {"", K::Closed, ""},
      {bytes({0x05}), K::Failed, "short read"},
      {bytes({0x80}), K::Failed, "short read"},
      {bytes({0x05, 0x00, 0x01}), K::Failed, "short read"},
      {bytes({0x80, 0x80, 0x80}), K::Failed, "frame length above 21 bits"},
      {bytes({0x00}), K::Failed, "empty frame"},
  };
  for (const auto& c : failures) {
    auto got = read_frames(c.sent, 1).read.at(0);
    ASSERT_FALSE(got) << c.reason;
    EXPECT_EQ(got.error().kind, c.kind) << c.reason;
    EXPECT_EQ(got.error().reason, c.reason);
  }
  auto ok = read_frames(bytes({0x02, 0x00, 0x07}), 1).read.at(0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, bytes({0x00, 0x07}));

  // Frames sent together: the bytes read ahead of the first are the second's.
  auto both = read_frames(bytes({0x02, 0x00, 0x07, 0x03, 0x01, 0x02, 0x03}), 2).read;
  ASSERT_TRUE(both.at(0) && both.at(1));
  EXPECT_EQ(*both[0], bytes({0x00, 0x07}));
  EXPECT_EQ(*both[1], bytes({0x01, 0x02, 0x03}));

  // The same empty input as the first failure case, but with the far end open: the outcome is
  // Elapsed and not Closed.
  auto silent = read_frames("", 1, kPingReadBudget, true).read.at(0);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, K::Elapsed);
}

TEST(PingCodec, BudgetSpansFrames) {
  // The largest three-byte length is read when the budget allows it.
  std::string max_frame = bytes({0xFF, 0xFF, 0x7F}) + std::string(2'097'151, 'x');
  // Exactly the size of the body. The read succeeds because a length equal to the budget is
  // allowed and the three length bytes aren't charged.
  std::size_t budget = 2'097'151;
  auto one = read_frames(max_frame, 1, budget);
  ASSERT_TRUE(one.read[0]);
  EXPECT_EQ(one.read[0]->size(), 2'097'151u);

  // A second frame larger than what the first left fails before its body.
  std::string first = frame_packet(std::string(131'000, 'a'));
  std::string second = frame_packet(std::string(100, 'b'));
  // The default budget of 131,072 has 72 left after the first frame, less than the 100 the second
  // one announces.
  auto two = read_frames(first + second, 2);
  ASSERT_TRUE(two.read[0]);
  ASSERT_FALSE(two.read[1]);
  EXPECT_EQ(two.read[1].error().reason, "frame too large");
}

}  // namespace
}  // namespace varu::online
