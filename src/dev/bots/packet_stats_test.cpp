/*
 * Feeds built tool results to read_packet_stats and compares the whole PacketStats wherever it
 * can, so that a field set by mistake fails too. with_text and structured build the results, the
 * latter adding structured content to a text, and read supplies the usual threshold of 1000 ms.
 * The tests go through the recorder's layout, the generic search, the choice between sources and
 * the text lines, and end with the search helpers on their own.
 */
#include "dev/bots/packet_stats.h"

#include <gtest/gtest.h>

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

// The explicit J::array keeps "content" a list with one text item.
J with_text(std::string_view text) { return J{{"content", J::array({J{{"type", "text"}, {"text", text}}})}}; }

// The default text holds no statistics, so values found must come from `content`, while the text
// itself must still be carried over.
J structured(J content, std::string_view text = "the tool's text") {
  J r = with_text(text);
  r["structuredContent"] = std::move(content);
  return r;
}

PacketStats read(const J& result, std::uint64_t threshold = 1000) { return read_packet_stats(result, threshold); }

TEST(PacketStats, TheRecordersOwnLayout) {
  const J doc = J::parse(R"({
    "ms": 60000,
    "gaps": {"count": 5, "longest": [{"ms": 1500.123, "at_ms": 12346}, {"ms": 999.99}, {"ms": 1000}, 7],
             "silent_at_end_ms": 2500},
    "keep_alive": {"received": 30, "server_ping_ms": null, "answer_ms": {"median": 1, "max": 2},
                   "interval_ms": {"max": 15000.456}},
    "in": {"packets": 100, "bytes": 2048}, "out": {"packets": -1, "bytes": 1.5}
  })");
  const PacketStats p = read(structured(doc));
  ASSERT_TRUE(p.keepalive);
  // "server_ping_ms" is there, whatever its value, so "answer_ms" isn't read.
  EXPECT_EQ(*p.keepalive, (KeepAlive{.count = 30, .interval_max_ms = 15000.46}));
  // Of the listed gaps 999.99 is below the threshold and 7 isn't an object, while exactly 1000
  // counts. The last stall is the silent end, at (60000 - 2500) / 1000 = 57.5 s.
  EXPECT_EQ(p.stalls, (std::vector<Stall>{Stall{.at_s = 12.35, .ms = 1500.12}, Stall{.ms = 1000},
                                          Stall{.at_s = 57.5, .ms = 2500}}));
  // The reported 5 plus the silent end; the three stalls kept don't lower it.
  EXPECT_EQ(p.stall_count, 6u);
  EXPECT_EQ(p.packets_in, 100u);
  EXPECT_EQ(p.bytes_in, 2048u);
  // -1 and 1.5 aren't exact counts, so both are absent and not 0 or 1.
  EXPECT_FALSE(p.packets_out || p.bytes_out);
  EXPECT_EQ(p.text, "the tool's text");

  // Without "received" or a count: the count absent, the stalls counted.
  const PacketStats q = read(structured(J::parse(R"({"gaps": {"longest": [{"ms": 2000}]},
      "keep_alive": {"answer_ms": {"median": 40.004, "max": 90}}})")));
  // The keep-alive count stays absent without "received", and 40.004 is rounded to 40.
  EXPECT_EQ(*q.keepalive, (KeepAlive{.median_ms = 40, .max_ms = 90}));
  EXPECT_EQ(q.stall_count, 1u);
  EXPECT_EQ(q.stalls[0].at_s, std::nullopt);
}

TEST(PacketStats, TheGenericSearchOverFoldedKeys) {
  // In the list of stalls, 999.99 is dropped, "at_ms" wins over "t" for the third entry, and
  // "gap_count" is left unread because a list was found. In the summary case "other" is visited
  // before "summary", but its -1 is refused and the 4 is taken.
  const struct {
    const char* doc;
    PacketStats expected;
  } cases[] = {
      {R"({"keep_alive": [40, 60, {"rtt_ms": 50}, "x"], "gaps": 3})",
       {.keepalive = KeepAlive{.count = 3, .median_ms = 50, .max_ms = 60}, .stall_count = 3}},
      {R"({"KeepAlive": []})", {.keepalive = KeepAlive{.count = 0}}},
      // "at_ms" comes before "rtt_ms" and its folded key holds "ms".
      {R"({"keepalive": [{"rtt_ms": 45, "at_ms": 1200}]})",
       {.keepalive = KeepAlive{.count = 1, .median_ms = 1200, .max_ms = 1200}}},
      {R"({"net": {"keep-alive": {"samples": 12.9, "avg_ms": 33.333, "Max": "x", "max_ms": 70}}})",
       {.keepalive = KeepAlive{.count = 12, .median_ms = 33.33, .max_ms = 70}}},
      {R"({"keepAlive": {}})", {.keepalive = KeepAlive{}}},
      {R"({"stalls": [999.99, 1000, {"duration_ms": 1500, "at_ms": 61500, "t": 3}, {"gap_ms": 2000, "t": 4},
                      {"length": 1200}], "gap_count": 9})",
       {.stalls = {Stall{.ms = 1000}, Stall{.at_s = 61.5, .ms = 1500}, Stall{.at_s = 4, .ms = 2000},
                   Stall{.ms = 1200}}}},
      {R"({"summary": {"stallCount": 4}, "other": {"gaps": -1}})", {.stall_count = 4}},
      {R"({"traffic": {"rx": {"count": 10, "wire_bytes": 1e3}, "tx": {"packets": 5.7, "bytes": -3}}})",
       {.packets_in = 10, .packets_out = 5, .bytes_in = 1000, .bytes_out = 0}},
      // "keep_alive" without an object "gaps": not the recorder's layout.
      {R"({"keep_alive": {"count": 2}, "gaps": [1500]})",
       {.keepalive = KeepAlive{.count = 2}, .stalls = {Stall{.ms = 1500}}}},
  };
  for (const auto& c : cases) {
    PacketStats expected = c.expected;
    // The cases leave the text out because it is the same for each of them.
    expected.text = "the tool's text";
    EXPECT_EQ(read(structured(J::parse(c.doc))), expected) << c.doc;
  }
}

TEST(PacketStats, WhichDocumentIsRead) {
  // structuredContent = {}: only the text.
  EXPECT_EQ(read(structured(J::object(), R"({"gaps": 3})")), PacketStats{.text = R"({"gaps": 3})"});
  // Not an object: the text as JSON.
  const PacketStats from_text = read(structured(J::array(), " {\"stalls\": 2} "));
  EXPECT_EQ(from_text.stall_count, 2u);
  // Neither: the lines.
  const PacketStats from_lines = read(structured("x", "Gaps over 1000 ms: 3"));
  EXPECT_EQ(from_lines.stall_count, 3u);
  // A result that isn't an object has no text either, so nothing at all is set.
  EXPECT_EQ(read(J::array()), PacketStats{});
  // The text kept is shortened; the lines are read whole.
  const std::string long_text = std::string(5000, 'x') + "\nstalls: 7";
  // The count stands after 5000 other characters, beyond what is kept of the text, so it is found
  // only if the lines are read before shortening.
  const PacketStats long_stats = read(with_text(long_text));
  EXPECT_EQ(long_stats.stall_count, 7u);
  // The text has 5000 + 10 = 5010 characters, of which 4000 are kept and 1010 reported as left
  // out.
  EXPECT_EQ(long_stats.text.size(), 4000 + std::string_view("\n… (1010 more characters)").size());
}

TEST(PacketStats, TextLines) {
  // Two cases pin the order of lines: a gap after the count is ignored, a gap before it stays in
  // the list. The threshold in a text such as "over 1000 ms" must not be read as the count.
  const struct {
    const char* text;
    std::uint64_t threshold;
    PacketStats expected;
  } cases[] = {
      {"Keep-alive: avg 45.2 ms, max 120 ms (30 round trips)", 1000,
       {.keepalive = KeepAlive{.count = 30, .median_ms = 45.2, .max_ms = 120}}},
      {"gap of 1500 ms at +12.4s", 1000, {.stalls = {Stall{.at_s = 12.4, .ms = 1500}}}},
      {"gap of 1500 ms", 1000, {.stalls = {Stall{.ms = 1500}}}},
      {"stall 999.99 ms at 3s\nstall 1000 ms", 1000, {.stalls = {Stall{.ms = 1000}}}},
      {"Gaps over 1000 ms: 3\ngap of 5000 ms at 1s\n2 stalls", 1000, {.stall_count = 3}},
      {"gap of 1500 ms at 2s\r\n4 gaps\r\ngap of 3000 ms", 1000, {.stalls = {Stall{.at_s = 2, .ms = 1500}},
                                                                  .stall_count = 4}},
      {"keep-alive gaps: 2", 1000, {.stall_count = 2}},
      {"keepalive median 10 ms\nkeep alive: max 99 ms", 1000, {.keepalive = KeepAlive{.max_ms = 99}}},
      // Unicode blanks count as white space; the tools write ASCII anyway.
      {"gap of 1500\u00a0ms", 1000, {.stalls = {Stall{.ms = 1500}}}},
      {"nothing to see", 1000, {}},
  };
  for (const auto& c : cases) {
    PacketStats expected = c.expected;
    expected.text = c.text;
    EXPECT_EQ(read(with_text(c.text), c.threshold), expected) << c.text;
  }
}

TEST(PacketStats, SearchHelpers) {
  EXPECT_EQ(fold_key("Keep-Alive_ms 2"), "keepalivems2");
  // "hit" comes last both as written and in key order, so finding its value shows that the level
  // is finished before "a" or "b" is entered.
  const J doc = J::parse(R"({"b": {"hit": 1}, "a": [{"hit": 2}], "hit": {"x": 3}})");
  const auto hit = [](std::string_view key, const J&) { return key == "hit"; };
  // The top level is tried before anything nested.
  EXPECT_EQ(*find_value_by_key(doc, hit), J::parse(R"({"x": 3})"));
  const J nested = J::parse(R"({"b": {"hit": 1}, "a": [{"hit": 2}]})");
  EXPECT_EQ(*find_value_by_key(nested, hit), 2);  // "a" before "b"
  EXPECT_EQ(find_value_by_key(J(5), hit), nullptr);
  // "Ms" sorts first, capitals coming before small letters, but holds a string; "a_ms" then comes
  // before "b_ms" although it is written after it.
  EXPECT_EQ(number_under_key(J::parse(R"({"Ms": "x", "b_ms": 4, "a_ms": 3})"),
                             [](std::string_view k) { return k.find("ms") != std::string_view::npos; }),
            3.0);
  EXPECT_EQ(number_under_key(J(1), [](std::string_view) { return true; }), std::nullopt);
  EXPECT_EQ(capture_number(R"(took (\d+) s)", "it took 12 s"), 12.0);
  // The pattern matches here, but "ab" isn't a number, which gives the same answer as no match.
  EXPECT_EQ(capture_number(R"(took (\w+))", "took ab"), std::nullopt);
  // An unclosed group doesn't compile, and must give nothing instead of an exception or a crash.
  EXPECT_EQ(capture_number("(", "x"), std::nullopt);
}

}  // namespace
}  // namespace varu::dev
