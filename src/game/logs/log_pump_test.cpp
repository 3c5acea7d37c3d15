#include "game/logs/log_pump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "core/util/utf8.h"

namespace varu::game::logs {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The pending rows, taken out of their batches.
std::vector<LogLine> taken_rows(LogPump& pump) {
  std::vector<LogLine> rows;
  for (const LogBatch& batch : pump.take_batches())
    for (const LogLineView row : batch)
      rows.push_back({std::string(row.text), row.thread ? std::optional<std::string>(*row.thread) : std::nullopt,
                      row.time_ms, row.level});
  return rows;
}

TEST(LogPump, LinesSplitAcrossReadsEventsAndSecrets) {
  LogPump pump;
  pump.secrets = {"tok-0123456789"};
  const std::string console =
      "[12:00:00] [main/INFO]: Setting user: Steve tok-0123456789 tok-0123456789\n"
      "<log4j:Event logger=\"x\" timestamp=\"1700000000000\" level=\"WARN\" thread=\"Render thread\">\n"
      "  <log4j:Message><![CDATA[first\nsecond]]></log4j:Message>\n"
      "</log4j:Event>\n"
      "   \n"
      "(Session ID is token:abc.def:uuid)\n"
      "#@!@# Game crashed! Crash report saved to: #@!@# /games/crash-reports/c.txt\n"
      "\xff unterminated";
  // Fed in awkward pieces: inside a tag, inside the CDATA, around a line end.
  std::size_t pos = 0;
  for (std::size_t cut : std::vector<std::size_t>{7, 90, 151, 152, 200, console.size()}) {
    pump.buffer.append(console, pos, cut - pos);
    pump.pump_bytes();
    pos = cut;
  }
  EXPECT_EQ(pump.buffer, "\xff unterminated");
  pump.pump_finish();
  auto batches = pump.take_batches();
  ASSERT_EQ(batches.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& line : batches[0]) texts.emplace_back(line.text);
  EXPECT_THAT(texts, ElementsAre("Setting user: Steve <token> <token>", "first", "second",
                                 "(Session ID is token:<redacted>:uuid)",
                                 "#@!@# Game crashed! Crash report saved to: #@!@# /games/crash-reports/c.txt",
                                 "\xEF\xBF\xBD unterminated"));
  EXPECT_EQ(batches[0][1].level, LogLevel::Warn);
  EXPECT_EQ(batches[0][1].thread, "Render thread");
  EXPECT_EQ(batches[0][1].time_ms, 1700000000000u);
  EXPECT_EQ(pump.crash_report_path, "/games/crash-reports/c.txt");
  EXPECT_EQ(pump.tail_lines(), texts);
}

TEST(LogPump, TailAndBatches) {
  LogPump pump;
  for (int i = 1; i <= 450; ++i) pump.buffer += "line " + std::to_string(i) + "\n";
  pump.pump_bytes();
  auto tail = pump.tail_lines();
  ASSERT_EQ(tail.size(), 300u);
  EXPECT_EQ(tail.front(), "line 151");
  EXPECT_EQ(tail.back(), "line 450");
  auto batches = pump.take_batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 200u);
  EXPECT_EQ(batches[2].size(), 50u);
  EXPECT_TRUE(pump.take_batches().empty());
  // Later reads move the tail on by their own lines, the batches taken or
  // not, however few lines each read brings.
  batches.clear();
  for (int i = 451; i <= 460; ++i) pump.buffer += "line " + std::to_string(i) + "\n";
  pump.pump_bytes();
  tail = pump.tail_lines();
  ASSERT_EQ(tail.size(), 300u);
  EXPECT_EQ(tail.front(), "line 161");
  EXPECT_EQ(tail.back(), "line 460");
  for (int i = 461; i <= 1000; ++i) {
    pump.buffer += "line " + std::to_string(i) + "\n";
    pump.pump_bytes();
    if (i % 3 == 0) pump.take_batches();
  }
  tail = pump.tail_lines();
  ASSERT_EQ(tail.size(), 300u);
  EXPECT_EQ(tail.front(), "line 701");
  EXPECT_EQ(tail.back(), "line 1000");
  pump.take_batches();
  pump.buffer = "#@!@# Game crashed! Crash report saved to: #@!@#    \n";
  pump.crash_report_path = "/kept";
  pump.pump_bytes();
  EXPECT_EQ(pump.crash_report_path, "/kept");
}

TEST(LogPump, HideSecretValues) {
  const std::string long_secret(300, 's');
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  } cases[] = {
      {"user tok-0123456789 end", {"tok-0123456789"}, "user <token> end"},
      {"tok-0123456789tok-0123456789", {"tok-0123456789"}, "<token><token>"},
      // Shorter than the token: the text grows.
      {"a Q b QQ", {"Q"}, "a <token> b <token><token>"},
      {"aaaaa", {"aa"}, "<token><token>a"},
      // Each secret in turn, the longer one first here.
      {"x refresh-abc refresh y", {"refresh-abc", "refresh"}, "x <token> <token> y"},
      {"nothing here", {"tok-0123456789", ""}, "nothing here"},
      {"[" + long_secret + "]", {long_secret}, "[<token>]"},
      // Near misses (first and last bytes alike) before the secret, in a
      // text longer than the blocks it is searched in.
      {"tok-0123456780 tok-01234X6789 and then, after a while: tok-0123456789",
       {"tok-0123456789"},
       "tok-0123456780 tok-01234X6789 and then, after a while: <token>"},
      {"ab ab ab ab ab ab ab ab ab ab ab ab ab xb", {"xb"}, "ab ab ab ab ab ab ab ab ab ab ab ab ab <token>"},
      {"", {"tok"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hide_secret_values(c.text, c.secrets), c.want);
  }
}

// A secret of any length is found wherever it falls in a read, however the
// reads cut the console, beside the shorter texts looked for.
TEST(LogPump, SecretsOfEveryLengthAreHidden) {
  for (const std::size_t length : {1, 2, 3, 4, 5, 20, 255, 256, 257, 400}) {
    SCOPED_TRACE(length);
    std::string secret;
    for (std::size_t i = 0; i < length; ++i) secret += static_cast<char>('A' + i % 26);
    LogPump pump;
    pump.secrets = {secret};
    std::string console;
    for (int i = 0; i < 200; ++i) console += std::string(static_cast<std::size_t>(i % 37), '.') + secret + " x\n";
    for (std::size_t at = 0; at < console.size(); at += 4096) {
      pump.buffer.append(console, at, 4096);
      pump.pump_bytes();
    }
    std::size_t lines = 0;
    for (const auto& batch : pump.take_batches())
      for (const auto& line : batch) {
        ++lines;
        EXPECT_EQ(line.text.find(secret), std::string::npos);
        EXPECT_TRUE(line.text.ends_with("<token> x")) << line.text;
      }
    EXPECT_EQ(lines, 200u);
  }
}

// An event's rows out of the reader are those format_line gives, with the
// secrets hidden: one row, several, a throwable, carriage returns, the
// session id.
TEST(LogPump, EventRowsAsFormatLineGivesThem) {
  const std::vector<std::string> secrets = {"tok-0123456789"};
  const std::string head = "<log4j:Event logger=\"x\" timestamp=\"1700000000000\" level=\"ERROR\" thread=\"main\">";
  const std::vector<std::string> bodies = {
      "<log4j:Message><![CDATA[one row tok-0123456789]]></log4j:Message>",
      "<log4j:Message><![CDATA[ends in returns\r\r]]></log4j:Message>",
      "<log4j:Message><![CDATA[(Session ID is token:abc.def:uuid)]]></log4j:Message>",
      "<log4j:Message><![CDATA[]]></log4j:Message>",
      "<log4j:Message><![CDATA[boom]]></log4j:Message><log4j:Throwable><![CDATA[java.lang.Error: x\n\tat "
      "A.b]]></log4j:Throwable>",
      // The secret on a later line of the event, or on its first.
      "<log4j:Message><![CDATA[first\nsecond tok-0123456789]]></log4j:Message>",
      "<log4j:Message><![CDATA[tok-0123456789\nthen]]></log4j:Message>\n<log4j:Throwable>x tok-0123456789"
      "</log4j:Throwable>",
      // Written with entities: the line's bytes don't hold what is read.
      "<log4j:Message>one tok&#45;0123456789 row</log4j:Message>",
      "<log4j:Message>(Session ID is token&#58;abc.def:uuid)</log4j:Message>",
      "<log4j:Message>tok-01234&#x35;6789\ntok-012345&#54;789</log4j:Message>",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    std::optional<LogEvent> pending;
    std::vector<LogItem> items;
    parse_xml_event(pending, head + body + "</log4j:Event>", items);
    ASSERT_EQ(items.size(), 1u);
    std::vector<LogLine> want = format_line(items[0], 0);
    for (auto& row : want) row.text = hide_secret_values(row.text, secrets);

    LogPump pump;
    pump.secrets = secrets;
    pump.buffer = head + body + "</log4j:Event>\n";
    pump.pump_bytes();
    EXPECT_EQ(pump.tail_lines().size(), want.size());
    EXPECT_EQ(taken_rows(pump), want);
  }
}

TEST(ReadySigns, Rules) {
  auto t = std::chrono::steady_clock::now();
  ReadySigns sound;
  sound.observe("Sound engine started", t);
  EXPECT_EQ(sound.poll(t + 900ms), ReadyState::NotYet);
  EXPECT_EQ(sound.poll(t + 1s), ReadyState::Ready);

  ReadySigns boost{.wait_boost_title = true};
  boost.observe("Sound engine started", t);
  EXPECT_EQ(boost.poll(t + 4s), ReadyState::NotYet);
  boost.observe("[varu-boost] title screen", t + 4s);
  EXPECT_EQ(boost.poll(t + 4s), ReadyState::Ready);

  ReadySigns window;
  window.observe("Backend library: LWJGL version 3.3.3", t);
  EXPECT_EQ(window.poll(t + 119s), ReadyState::WindowSeen);
  EXPECT_EQ(window.poll(t + 120s), ReadyState::Ready);

  ReadySigns joining{.skip_title_signs = true};
  joining.observe("Sound engine started", t);
  EXPECT_EQ(joining.poll(t + 10s), ReadyState::NotYet);
  joining.observe("Connecting to mc.example, 25565", t);
  EXPECT_EQ(joining.poll(t), ReadyState::Ready);

  ReadySigns atlas;
  atlas.observe("Sound engine started", t);
  atlas.observe("Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas", t + 2s);
  EXPECT_EQ(atlas.poll(t + 2500ms), ReadyState::NotYet);
  EXPECT_EQ(atlas.poll(t + 3s), ReadyState::Ready);
}

// The game's plain console lines carry a "[time] [thread/LEVEL]: " prefix;
// the signs are read from the message behind it, as they are for events.
TEST(LogPump, ReadySignsFromPlainAndEventLines) {
  struct Case {
    const char* console;
    ReadyState after_window;
  } cases[] = {
      {"[12:00:01] [Render thread/INFO]: Backend library: LWJGL version 3.3.3\n", ReadyState::WindowSeen},
      {"[12:00:01] [Render thread/INFO]: LWJGL Version: 3.3.3\n", ReadyState::WindowSeen},
      {"\x1b[32m[12:00:01] [Render thread/INFO]: Backend library: LWJGL\x1b[0m\n", ReadyState::WindowSeen},
      {"Backend library: LWJGL version 3.3.3\n", ReadyState::WindowSeen},
      {"<log4j:Event logger=\"x\" timestamp=\"1\" level=\"INFO\" thread=\"Render thread\">"
       "<log4j:Message><![CDATA[Backend library: LWJGL]]></log4j:Message></log4j:Event>\n",
       ReadyState::WindowSeen},
      {"<log4j:Event logger=\"x\" timestamp=\"1\" level=\"INFO\" thread=\"Render thread\">\n"
       "<log4j:Message>Created window using SDL video driver x11</log4j:Message>\n</log4j:Event>\n",
       ReadyState::WindowSeen},
      {"<log4j:Event logger=\"x\" timestamp=\"1\" level=\"INFO\" thread=\"Render thread\">"
       "<log4j:Message>Created window using SDL&#32;video driver x11</log4j:Message></log4j:Event>\n",
       ReadyState::WindowSeen},
      {"[12:00:01] [main/INFO]: the Backend library: is named mid-line\n", ReadyState::NotYet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    LogPump pump;
    pump.buffer = c.console;
    pump.pump_bytes();
    EXPECT_EQ(pump.signs.poll(std::chrono::steady_clock::now()), c.after_window);
  }
}

// Lines read straight from the buffer come out as the general reader
// (parse, then pump the items) makes them: text, thread, level, the tail, the
// crash report and the signs, whatever mix of secrets, markers, carriage
// returns, escapes and non-ASCII bytes they hold, fed whole or in pieces, and
// shifted by a first line of every length up to 40 so that each pattern and
// byte falls at every place within the reader's 16-byte blocks and near the
// read's end.
TEST(LogPump, EveryLineReadsAsTheGeneralReaderReadsIt) {
  // Beside secrets of every kind: ones that hiding an earlier secret makes
  // ("en>!" out of "tok-01!", "oke" in every token), and one past the 24th.
  std::vector<std::string> secrets = {"tok-0123456789", "tok-01", "xuid-9", "Q", "a.SECRET.value.ZZ", "en>!", "oke"};
  while (secrets.size() < 30) secrets.push_back("unused-" + std::to_string(secrets.size()));
  secrets.push_back("late-secret");
  const std::vector<std::string> base_lines = {
      "[12:00:00] [main/INFO]: Setting user: Steve tok-0123456789",
      "tok-01 at the start, and xuid-9 at the end: xuid-9",
      "tok-0123456789tok-0123456789",
      "a line with a carriage return\r",
      "   ",
      "\t\v",
      "[12:00:01] [Render thread/WARN]: Missing texture",
      "[12:00:02] [Worker-Main-3/info]: lower-case level",
      "[12:00:03] [thread/NOPE]: not a level",
      "(Session ID is token:abc.def:uuid) then tok-01",
      "#@!@# Game crashed! Crash report saved to: #@!@# /games/crash-reports/c.txt",
      "# a comment, no crash",
      "Sound engine started",
      "[12:00:04] [Render thread/INFO]: Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas",
      "Backend library: LWJGL version 3.3.3",
      "Connecting to example.test, 25565",
      "  <not an event> tok-01",
      "h\xc3\xa9llo tok-01",
      "\x1b[31mred tok-01\x1b[0m",
      "bad \xff byte tok-01",
      "\xe2\x80\x83",  // an em space alone: blank to the Unicode trim
      "Q and Q again, a.SECRET.value.ZZa.SECRET.value.ZZ and a.SECRET.value.Z",
      "a.SECRET.value.ZZ",
      "[12:00:05] [main/INFO]: tok-01! then late-secret, xuid-9",
  };
  for (std::size_t shift = 0; shift <= 40; ++shift) {
    SCOPED_TRACE(shift);
    std::vector<std::string> lines = base_lines;
    lines.insert(lines.begin(), std::string(shift, 'x'));
    std::string console;
    for (const auto& l : lines) console += l + "\n";

    auto rows = [](LogPump& p) {
      std::vector<std::tuple<std::string, std::optional<std::string>, LogLevel>> out;
      for (const auto& l : taken_rows(p)) out.emplace_back(l.text, l.thread, l.level);
      return out;
    };
    LogPump general;
    general.secrets = secrets;
    std::vector<LogItem> items;
    for (const auto& l : lines) parse_xml_event(general.pending, core::utf8_lossy(l), items);
    general.pump_items(items);

    const auto general_rows = rows(general);

    for (std::size_t piece : {console.size(), std::size_t{7}, std::size_t{1}}) {
      SCOPED_TRACE(piece);
      LogPump direct;
      direct.secrets = secrets;
      for (std::size_t at = 0; at < console.size(); at += piece) {
        direct.buffer.append(console, at, piece);
        direct.pump_bytes();
      }
      EXPECT_EQ(rows(direct), general_rows);
      EXPECT_EQ(direct.tail_lines(), general.tail_lines());
      EXPECT_EQ(direct.crash_report_path, general.crash_report_path);
      EXPECT_EQ(direct.signs.window_at.has_value(), general.signs.window_at.has_value());
      EXPECT_EQ(direct.signs.sound_at.has_value(), general.signs.sound_at.has_value());
      EXPECT_EQ(direct.signs.atlas_at.has_value(), general.signs.atlas_at.has_value());
      EXPECT_EQ(direct.signs.up, general.signs.up);
    }
  }
}

}  // namespace
}  // namespace varu::game::logs
