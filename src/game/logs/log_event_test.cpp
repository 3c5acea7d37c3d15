/*
 * Checks the console reader and its row formatting on literal lines. The event tests go through
 * `parse_lines`, which plays a whole input from first line to release; the others call the
 * decoding, formatting and prefix functions directly. Rows are dated with small numbers such as 7
 * and 42, so a time given by the caller can't be mistaken for one read from an event.
 */
#include "game/logs/log_event.h"

#include <gtest/gtest.h>

#include "game/logs/xml_log_text.h"

namespace varu::game::logs {
namespace {

// One pending slot serves all the lines, so an event may span several of them. One left open is
// released at the end and comes last in the result.
std::vector<LogItem> parse_lines(std::initializer_list<std::string_view> lines) {
  std::optional<LogEvent> pending;
  std::vector<LogItem> out;
  for (auto l : lines) parse_xml_event(pending, l, out);
  release_pending(pending, out);
  return out;
}

// `at` and `std::get` throw on a missing item or one of the other kind, so a wrong parse fails the
// test rather than reading a bad reference. The result points into `items`.
const LogEvent& event_at(const std::vector<LogItem>& items, std::size_t i) { return std::get<LogEvent>(items.at(i)); }

TEST(LogEvent, EventsOnOneLineAndOverSeveral) {
  // Ten lines make five items: two events of one line each, a plain line, the stray line, and the
  // event opened in the fourth line. That event comes last, as it is only finished by the tenth.
  auto items = parse_lines({
      R"(<log4j:Event logger="x" timestamp="1700000000123" level="INFO" thread="main"><log4j:Message><![CDATA[Hello]]></log4j:Message></log4j:Event>)",
      R"(  <Event level="warn" thread="Render thread" timeMillis="+5"/>  )",
      "plain before\r",
      R"(<log4j:Event timestamp="x1" level="ERROR" thread="main">)",
      R"(  <log4j:Message><![CDATA[line one)",
      R"(line two]]><![CDATA[ joined]]></log4j:Message>)",
      "stray text between elements",
      R"(  <log4j:Throwable><![CDATA[java.lang.Oops)",
      R"(	at X]]></log4j:Throwable>)",
      R"(</log4j:Event>)",
  });
  ASSERT_EQ(items.size(), 5u);
  const LogEvent& a = event_at(items, 0);
  EXPECT_EQ(a.message, "Hello");
  EXPECT_EQ(a.thread, "main");
  EXPECT_EQ(a.level, LogLevel::Info);
  EXPECT_EQ(a.timestamp, 1700000000123u);
  const LogEvent& b = event_at(items, 1);
  EXPECT_EQ(b.message, "");
  EXPECT_EQ(b.level, LogLevel::Warn);
  EXPECT_EQ(b.timestamp, 5u);
  EXPECT_EQ(std::get<PlainLine>(items[2]).text, "plain before");
  EXPECT_EQ(std::get<PlainLine>(items[3]).text, "stray text between elements");
  const LogEvent& c = event_at(items, 4);
  // "x1" isn't a number, so the event counts as undated and its rows below take the 42 passed to
  // `format_line`.
  EXPECT_EQ(c.timestamp, 0u);
  EXPECT_EQ(c.message, "line one\nline two joined");
  EXPECT_EQ(c.throwable, "java.lang.Oops\n\tat X");

  auto rows = format_line(c, 42);
  // Two lines of message and two of throwable, each with the event's thread and level. The tab
  // that starts the last one is kept.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (LogLine{"line one", "main", 42, LogLevel::Error}));
  EXPECT_EQ(rows[3].text, "\tat X");
}

TEST(LogEvent, EntitiesDecodeOutsideCdataOnly) {
  struct Case {
    std::string_view in, out;
  };
  // The third case holds what must stay as written: an unknown name, a lone "&", a surrogate, and
  // 1114112, one past the last code point. In the fourth the ";" lies beyond the ten characters
  // searched.
  const Case cases[] = {
      {"a &lt;b&gt; &amp; &quot;&apos;", "a <b> & \"'"},
      {"&#65;&#x42;&#+67;&#x+44;", "ABCD"},
      {"&unknown; & lone &#xD800; &#1114112;", "&unknown; & lone &#xD800; &#1114112;"},
      {"&verylongname;", "&verylongname;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.in), c.out) << c.in;

  // The same escaped text twice, first as element text and then in CDATA, where it must not be
  // decoded.
  auto items = parse_lines({R"(<Event level="INFO"><Message>&lt;x&gt;</Message></Event>)",
                            R"(<Event level="INFO"><Message><![CDATA[&lt;x&gt;]]></Message></Event>)"});
  EXPECT_EQ(event_at(items, 0).message, "<x>");
  EXPECT_EQ(event_at(items, 1).message, "&lt;x&gt;");
}

TEST(LogEvent, PlainLinesAsRows) {
  struct Case {
    std::string in;
    LogLine row;
  };
  // Lines whose prefix isn't complete or whose level is unknown are expected back whole, without
  // thread or level. In the case of 40 and 30 repeated characters the thread's "]" is at 80, after
  // five full blocks, so with SSE2 it is found by the loop over the remaining bytes.
  const Case cases[] = {
      {"[12:00:01] [Render thread/WARN]: Careful", {"Careful", "Render thread", 7, LogLevel::Warn}},
      {"[12:00:01] [main/NOTICE]: x", {"[12:00:01] [main/NOTICE]: x", std::nullopt, 7, LogLevel::None}},
      {"[12:00:01] [main/INFO] [mod/]: x", {"x", "main", 7, LogLevel::Info}},
      // Brackets anywhere in the 16-byte blocks the prefix is read in, and
      // at the very end.
      {"[12:00:01.123456] [Worker-Main-12/Warning]: x ] [ y]: z",
       {"x ] [ y]: z", "Worker-Main-12", 7, LogLevel::Warn}},
      {"[" + std::string(40, '1') + "] [" + std::string(30, 't') + "/debug]: m",
       {"m", std::string(30, 't'), 7, LogLevel::Debug}},
      {"[1] [main/INFO]: ", {"", "main", 7, LogLevel::Info}},
      {"[1] [main/INFO]:", {"[1] [main/INFO]:", std::nullopt, 7, LogLevel::None}},
      {"[1] [main/INFO]", {"[1] [main/INFO]", std::nullopt, 7, LogLevel::None}},
      {"[1]] [a/b/ERROR]: x", {"x", "a/b", 7, LogLevel::Error}},
      {"[1] [] [main/INFO]: x", {"[1] [] [main/INFO]: x", std::nullopt, 7, LogLevel::None}},
      {"[1] [m/INF0]: x", {"[1] [m/INF0]: x", std::nullopt, 7, LogLevel::None}},
      {"[1] [m/ fatal ]: x", {"x", "m", 7, LogLevel::Fatal}},
      {"\x1b[31mred\x1b[0m", {"red", std::nullopt, 7, LogLevel::None}},
      {"a\x1bz\x1b[", {"az", std::nullopt, 7, LogLevel::None}},
      {"", {"", std::nullopt, 7, LogLevel::None}},
      {"(Session ID is token:abc.def:uuid)", {"(Session ID is token:<redacted>:uuid)", std::nullopt, 7, LogLevel::None}},
      {"Session ID is token:abc) rest", {"Session ID is token:<redacted>) rest", std::nullopt, 7, LogLevel::None}},
      {"Session ID is token:abc", {"Session ID is token:<redacted>", std::nullopt, 7, LogLevel::None}},
  };
  for (const auto& c : cases) {
    auto rows = format_line(PlainLine{std::string(c.in)}, 7);
    // Stops the test here if there is no row, before `rows[0]` is read.
    ASSERT_EQ(rows.size(), 1u) << c.in;
    EXPECT_EQ(rows[0], c.row) << c.in;
  }
  EXPECT_EQ(parse_level(" warning "), LogLevel::Warn);
  EXPECT_EQ(parse_level("severe"), LogLevel::Error);
  EXPECT_EQ(parse_level("trace"), LogLevel::Debug);
  EXPECT_EQ(parse_level("Info"), LogLevel::Info);
  EXPECT_EQ(parse_level("WARN\t"), LogLevel::Warn);
  EXPECT_EQ(parse_level("ERR0R"), LogLevel::None);
  // 0x0F differs from 'O' (0x4F) in a bit that the case folding leaves alone, so it must not pass
  // for the letter.
  EXPECT_EQ(parse_level("inf\x0f"), LogLevel::None);
  EXPECT_EQ(parse_level("DEBUGS"), LogLevel::None);
}

TEST(LogEvent, StripLinePrefix) {
  EXPECT_EQ(strip_line_prefix("[12:00:00] [Render thread/INFO]: Connecting to a, 25565"), "Connecting to a, 25565");
  EXPECT_EQ(strip_line_prefix("[x] [main/INFO]: no digit"), "[x] [main/INFO]: no digit");
  EXPECT_EQ(strip_line_prefix("[12:00:00] [main]: no slash"), "[12:00:00] [main]: no slash");
  // 33 characters of time, one more than is accepted, so the line comes back unchanged.
  std::string long_time = "[" + std::string(33, '1') + "] [main/INFO]: x";
  EXPECT_EQ(strip_line_prefix(long_time), long_time);
  EXPECT_EQ(strip_line_prefix("plain"), "plain");
}

TEST(XmlLogText, RendersEventsAndPlainLines) {
  // The empty line is expected to give no output, and the event without a thread to show "?". The
  // last event is cut off by the end of the input, and both its lines must still appear.
  // 1700000000 seconds end 80000 seconds into a UTC day, which is 22:13:20.
  std::string in =
      "plain one\n"
      "\n"
      R"(<log4j:Event timestamp="1700000000123" level="INFO"><log4j:Message><![CDATA[hi]]></log4j:Message></log4j:Event>)"
      "\n"
      R"(<log4j:Event timestamp="1700000000123" level="FATAL" thread="main"><log4j:Message><![CDATA[cut)"
      "\noff";
  EXPECT_EQ(xml_log_to_text(in),
            "plain one\n"
            "[22:13:20] [?/INFO]: hi\n"
            "[22:13:20] [main/FATAL]: cut\n"
            "[22:13:20] [main/FATAL]: off\n");
}

}  // namespace
}  // namespace varu::game::logs
