// Frames and messages of the relay protocol: reading frame by frame, the
// JSON form of each message both ways, and the faults of each.
#include "relay/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::relay {
namespace {

// Builds a frame without `encode_relay_frame`, so that the encoder can be compared with separately
// written bytes. It checks no limit, which lets a test announce a body that is too long.
std::string frame_of(std::string_view body) {
  std::string f(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  f[0] = static_cast<char>(n >> 24);
  f[1] = static_cast<char>(n >> 16);
  f[2] = static_cast<char>(n >> 8);
  f[3] = static_cast<char>(n);
  return f + std::string(body);
}

// A view into `s`, not a copy: the string has to outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Everything a reader gives for a whole stream: each read, then the end.
std::vector<FrameRead> read_all(const std::string& stream) {
  std::vector<FrameRead> out;
  FrameReader reader;
  auto rest = bytes(stream);
  while (!rest.empty()) {
    std::size_t used = 0;
    FrameRead r = reader.push(rest, used);
    rest = rest.subspan(used);
    // NeedMore here means the reader took all that was left, so `finish` below decides whether the
    // stream ended inside a frame. An error, in contrast, returns at once and is the last element.
    if (std::holds_alternative<NeedMore>(r)) break;
    out.push_back(r);
    if (std::holds_alternative<FrameError>(r)) return out;
    reader.reset();
  }
  // An empty stream never enters the loop and gives just EndOfFrames. The result therefore has at
  // least one element, and the tests may index `reads[0]`.
  out.push_back(reader.finish());
  return out;
}

// A read that is no error becomes InvalidInput, a kind the reader itself doesn't give, so it can't
// match an error a test expects from reading.
FrameError error_of(const FrameRead& r) {
  const auto* e = std::get_if<FrameError>(&r);
  return e ? *e : FrameError{FrameError::Kind::InvalidInput, "no error"};
}

TEST(RelayFrames, AFrameThenTheEndGivesTheMessageThenTheEndOfFrames) {
  auto reads = read_all(frame_of(R"({"type":"stop"})"));
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], FrameRead(Message(Stop{})));
  EXPECT_EQ(reads[1], FrameRead(EndOfFrames{}));
  // Byte by byte, the same.
  FrameReader reader;
  const std::string f = frame_of(R"({"type":"stop"})");
  FrameRead last = NeedMore{};
  for (char c : f) {
    std::size_t used = 0;
    const auto b = static_cast<std::uint8_t>(c);
    // The frame has 19 bytes, 4 of length and 15 of body. The first 18 pushes give NeedMore and
    // the last one the message, which is why only the final read is compared.
    last = reader.push(std::span(&b, 1), used);
    EXPECT_EQ(used, 1u);
  }
  EXPECT_EQ(last, FrameRead(Message(Stop{})));
}

TEST(RelayFrames, AStreamEndingInsideAFrameIsAnEarlyEof) {
  const std::string f = frame_of(R"({"type":"stop"})");
  // Cuts 1 to 3 end inside the length, 4 has the length but no body, and 10 has 6 of the 15 body
  // bytes. None of them may pass for a clean end, which needs zero bytes of a frame.
  for (std::size_t cut : {1u, 2u, 3u, 4u, 10u}) {
    auto reads = read_all(f.substr(0, cut));
    ASSERT_EQ(reads.size(), 1u) << cut;
    EXPECT_EQ(error_of(reads[0]), (FrameError{FrameError::Kind::UnexpectedEof, "early eof"})) << cut;
  }
}

TEST(RelayFrames, TheLengthLimitIsCheckedBeforeAnyOfTheBody) {
  // A stop padded to exactly 65,536 bytes is read.
  std::string body = R"({"type":"stop","pad":")";
  // The 2 leaves room for the closing quote and brace: 22 bytes of opening, 65,512 of padding and
  // 2 of closing make 65,536.
  body += std::string(kMaxFrameBody - body.size() - 2, 'a') + "\"}";
  ASSERT_EQ(body.size(), kMaxFrameBody);
  EXPECT_EQ(read_all(frame_of(body))[0], FrameRead(Message(Stop{})));
  // One byte more is refused once the length is in, taking nothing beyond it.
  const std::string big = frame_of(body + " ");
  FrameReader reader;
  std::size_t used = 0;
  EXPECT_EQ(error_of(reader.push(bytes(big), used)), (FrameError{FrameError::Kind::InvalidData, "frame too large"}));
  // The span holds the whole frame, yet only the length is taken: the reader stops at the
  // announced 65,537 before it touches the body.
  EXPECT_EQ(used, 4u);
  // Writing one refuses it too.
  Hello hello;
  // The token alone fills the limit, so the JSON around it puts the body over.
  hello.token = std::string(kMaxFrameBody, 't');
  EXPECT_EQ(encode_relay_frame(hello).error(), (FrameError{FrameError::Kind::InvalidInput, "frame too large"}));
}

// These frames are complete, so each fault comes from the decoder and not from `finish`. JSON cut
// off inside a complete frame still counts as UnexpectedEof, because the decoder's Eof category is
// mapped to that kind.
TEST(RelayFrames, BadBodiesFailWithTheReadersText) {
  struct Case {
    std::string body;
    FrameError::Kind kind;
    std::string text_start;
  };
  const std::vector<Case> cases = {
      {R"({"type":"stop"}x)", FrameError::Kind::InvalidData, "trailing characters"},
      {R"({"type":"st)", FrameError::Kind::UnexpectedEof, "EOF while parsing"},
      {R"({"code":"x"})", FrameError::Kind::InvalidData, "missing field `type`"},
      {R"({"type":"stop","type":"stop"})", FrameError::Kind::InvalidData, "duplicate field `type`"},
      {R"({"type":7})", FrameError::Kind::InvalidData, "invalid type: integer `7`"},
      {R"([1])", FrameError::Kind::InvalidData, "invalid type: sequence"},
      {R"({"type":"open","id":1,"id":2,"kind":"minecraft","peer":"1.2.3.4:5"})", FrameError::Kind::InvalidData,
       "duplicate field `id`"},
      {R"({"type":"ready","code":"c","host":"h","domain":"d","udp":{},"http_base":"b"})",
       FrameError::Kind::InvalidData, "missing field `minecraft_port`"},
  };
  for (const Case& c : cases) {
    auto reads = read_all(frame_of(c.body));
    const FrameError e = error_of(reads[0]);
    EXPECT_EQ(e.kind, c.kind) << c.body;
    // Only the start of the text is fixed here; what follows it may change without breaking the
    // test.
    EXPECT_TRUE(e.text.starts_with(c.text_start)) << c.body << " gave " << e.text;
  }
}

TEST(RelayMessages, DecodingFollowsTheWireRules) {
  struct Case {
    std::string body;
    Message want;
  };
  // The value wanted from the last case, where "voice" stands twice in `udp`: the later 2 wins
  // over 1. Repeated keys inside that map are allowed, while a repeated message field is an error.
  Ready ready{"c", "h", "d", 25565, {{"voice", 2}}, "b"};
  // An unknown "type" gives Unknown and an unknown error code gives Other, so neither fails the
  // decoding. A null `resume` or `target` reads as an absent one, and the guest id is the largest
  // 64-bit value, which must come through without rounding.
  const std::vector<Case> cases = {
      // Trailing white space is fine; "type" may stand last; extra keys are ignored.
      {"{\"type\":\"stop\"} \n\t\r", Stop{}},
      {R"({"type":"stop","extra":[1,{"a":2}]})", Stop{}},
      {R"({"type":"launch"})", Unknown{}},
      {R"({"code":"bad_token","message":"no","type":"error"})", Error{RelayErrorCode::BadToken, "no"}},
      {R"({"type":"error","code":"too_many_shares","message":"m"})", Error{RelayErrorCode::TooManyShares, "m"}},
      {R"({"type":"error","code":"whatever","message":"m"})", Error{RelayErrorCode::Other, "m"}},
      {R"({"type":"hello","version":1,"token":"t"})", Hello{1, "t", std::nullopt, {}, {}}},
      {R"({"type":"hello","version":1,"token":"t","resume":null,"udp":["a"],"http":["w"]})",
       Hello{1, "t", std::nullopt, {"a"}, {"w"}}},
      {R"({"type":"open","id":3,"kind":"http","target":null,"peer":"1.2.3.4:5"})",
       Open{3, TargetKind::Http, std::nullopt, *parse_socket_address("1.2.3.4:5")}},
      {R"({"type":"guest","id":18446744073709551615,"kind":"udp","peer":"[::1]:9","state":"closed"})",
       Guest{18446744073709551615u, TargetKind::Udp, *parse_socket_address("[::1]:9"), GuestState::Closed}},
      {R"({"type":"ready","code":"c","host":"h","domain":"d","minecraft_port":25565,"udp":{"voice":1,"voice":2},"http_base":"b","more":1})",
       ready},
  };
  for (const Case& c : cases) {
    auto m = decode_relay_message(c.body);
    // ASSERT and not EXPECT, since the next line dereferences the result.
    ASSERT_TRUE(m) << c.body << ": " << m.error().text();
    EXPECT_EQ(*m, c.want) << c.body;
  }
}

TEST(RelayMessages, ValuesOutsideTheirTypesAreRefused) {
  // Each body has one value at fault. 65536 and 4294967296 are one past what 16 and 32 bits hold,
  // 25565.0 is refused although it is whole, and an IPv6 peer needs its brackets. An error code of
  // 3 fails for being a number, where an unknown string would be accepted.
  const std::vector<std::string> bodies = {
      R"({"type":"guest","id":1,"kind":"tcp","peer":"1.2.3.4:5","state":"open"})",
      R"({"type":"guest","id":1,"kind":"udp","peer":"1.2.3.4:5","state":"gone"})",
      R"({"type":"guest","id":1,"kind":"udp","peer":"example.com:5","state":"open"})",
      R"({"type":"guest","id":-1,"kind":"udp","peer":"1.2.3.4:5","state":"open"})",
      R"({"type":"guest","id":1,"kind":"udp","peer":"::1:5","state":"open"})",
      R"({"type":"ready","code":"c","host":"h","domain":"d","minecraft_port":65536,"udp":{},"http_base":"b"})",
      R"({"type":"ready","code":"c","host":"h","domain":"d","minecraft_port":25565.0,"udp":{},"http_base":"b"})",
      R"({"type":"ready","code":"c","host":"h","domain":"d","minecraft_port":1,"udp":{"a":-1},"http_base":"b"})",
      R"({"type":"hello","version":4294967296,"token":"t"})",
      R"({"type":"error","code":3,"message":"m"})",
  };
  for (const std::string& b : bodies) EXPECT_FALSE(decode_relay_message(b)) << b;
}

TEST(RelayMessages, EncodingWritesWireOrderAndLeavesAbsentValuesOut) {
  struct Case {
    Message message;
    std::string json;
  };
  // An absent `resume` or `target` is left out, but empty `udp` and `http` lists of a hello are
  // written as []. The ready case gives its ports as b, B, a and expects B, a, b: byte order, with
  // capitals first.
  const std::vector<Case> cases = {
      {Hello{1, "t", std::nullopt, {}, {}}, R"({"type":"hello","version":1,"token":"t","udp":[],"http":[]})"},
      {Hello{1, "t\"", "code1", {"a", "b"}, {"w"}},
       R"({"type":"hello","version":1,"token":"t\"","resume":"code1","udp":["a","b"],"http":["w"]})"},
      {Open{2, TargetKind::Minecraft, std::nullopt, *parse_socket_address("[::1]:7")},
       R"({"type":"open","id":2,"kind":"minecraft","peer":"[::1]:7"})"},
      {Open{2, TargetKind::Http, "web", *parse_socket_address("1.2.3.4:7")},
       R"({"type":"open","id":2,"kind":"http","target":"web","peer":"1.2.3.4:7"})"},
      {Ready{"c", "h", "d", 1, {{"b", 2}, {"B", 3}, {"a", 1}}, "x"},
       R"({"type":"ready","code":"c","host":"h","domain":"d","minecraft_port":1,"udp":{"B":3,"a":1,"b":2},"http_base":"x"})"},
      {Error{RelayErrorCode::Other, "m"}, R"({"type":"error","code":"other","message":"m"})"},
      {Guest{1, TargetKind::Udp, *parse_socket_address("1.2.3.4:5"), GuestState::Open},
       R"({"type":"guest","id":1,"kind":"udp","peer":"1.2.3.4:5","state":"open"})"},
      {Stop{}, R"({"type":"stop"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_relay_message(c.message), c.json);
    // And each reads back as itself.
    auto back = decode_relay_message(c.json);
    // Decoding the expected text, not the encoder's output, keeps this check meaningful even when
    // the comparison above has failed.
    ASSERT_TRUE(back) << c.json;
    EXPECT_EQ(*back, c.message) << c.json;
  }
  auto frame = encode_relay_frame(Stop{});
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, frame_of(R"({"type":"stop"})"));
}

}  // namespace
}  // namespace varu::relay
