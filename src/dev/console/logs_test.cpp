/*
 * Pins down the answers of the log analysis with tables of input lines and of small client
 * directories. Most tests loop over rows that hold an input beside its expected answer, and print
 * the input on failure so that the bad row can be found. Tests of the log readers write files into
 * a temporary directory and pass its path, with a new directory wherever a case needs different
 * files. Functions that answer string views point into the text they were given, so that text has
 * to outlive the comparison.
 */
#include "dev/console/logs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;

// A level word counts only inside a well-formed header at the very start of the line. The rejected
// rows each break one part of that form, such as a one-digit hour, a leading space, a lower-case
// name or an unclosed bracket.
TEST(LogLevel, ByHeader) {
  struct Case {
    const char* line;
    std::optional<LogLevel> level;
  };
  // Several names fold into one level: TRACE counts as debug, WARNING as warn and SEVERE as error.
  // In the thread form the name is what follows the last slash, so "[a/b/WARN]" gives warn, while
  // "[main]" has no slash and gives none.
  const Case cases[] = {
      {"[12:00:01 WARN]: careful", LogLevel::Warn},
      {"[12:00:01.123 INFO]: hello", LogLevel::Info},
      {"[12:00:01 TRACE]: x", LogLevel::Debug},
      {"[12:00:01 WARNING]: x", LogLevel::Warn},
      {"[12:00:01 FATAL]: x", LogLevel::Fatal},
      {"[12:00:01] [Server thread/SEVERE]: boom", LogLevel::Error},
      {"[12:00:01] [Worker-Main-1/DEBUG]: x", LogLevel::Debug},
      {"[12:00:01] [Server thread/ERROR]: x", LogLevel::Error},
      {"no header WARN", std::nullopt},
      {"[1:00:01 WARN]: short hour", std::nullopt},
      {"[12:00:01 warn]: lower case", std::nullopt},
      {" [12:00:01 WARN]: indented", std::nullopt},
      {"[12:00:01. WARN]: a dot without digits", std::nullopt},
      {"[12:00:01 NOTICE]: unknown name", std::nullopt},
      {"[12:00:01] [a/b/WARN]: the last slash", LogLevel::Warn},
      {"[12:00:01] [main]: no slash", std::nullopt},
      {"[12:00:01] [x/WARN: unclosed", std::nullopt},
      {"[12:0a:01 WARN]: letters", std::nullopt},
      {"[12:00:01", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Comparing optionals makes a rejected row demand no level at all, so a fallback to info would
    // fail.
    EXPECT_EQ(log_line_level(c.line), c.level);
  }
  EXPECT_EQ(log_level_name(LogLevel::Fatal), "fatal");
}

// The header decides the level first, and the stream matters only for lines without one. That is
// why an INFO line on standard error stays info, and why the same stack frame is an error on
// standard error but has no level on standard output.
TEST(ConsoleLineRecord, LevelTextAndStream) {
  struct Case {
    const char* raw;
    bool err;
    const char* text;
    std::optional<LogLevel> level;
  };
  // In the progress row "20%" overwrites "10%", and the carriage return at the end erases nothing.
  // In the coloured row the escape sequence stands before the header, so the level can be found
  // only once the sequence is gone.
  const Case cases[] = {
      {"\tat org.example.Foo.bar(Foo.java:3)", true, "\tat org.example.Foo.bar(Foo.java:3)", LogLevel::Error},
      {"\tat org.example.Foo.bar(Foo.java:3)", false, "\tat org.example.Foo.bar(Foo.java:3)", std::nullopt},
      {"java.lang.OutOfMemoryError", true, "java.lang.OutOfMemoryError", LogLevel::Error},
      {"plain words", true, "plain words", std::nullopt},
      {"[10:00:00 INFO]: ready", true, "[10:00:00 INFO]: ready", LogLevel::Info},
      {"10%\r20%\r", false, "20%", std::nullopt},
      {"\x1b[33m[10:00:00 WARN]: coloured\x1b[0m", false, "[10:00:00 WARN]: coloured", LogLevel::Warn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    ConsoleLine line = make_console_line(7, 1234, c.raw, c.err);
    EXPECT_EQ(line.seq, 7u);
    EXPECT_EQ(line.t, 1234u);
    EXPECT_EQ(line.err, c.err);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.level, c.level);
  }
  // The table leaves segments unchecked; this covers that a coloured line gets them.
  EXPECT_TRUE(make_console_line(0, 0, "\x1b[31mred", false).segments);
}

// No row is both an exception head and a frame. A "Caused by: " line names an exception too, yet
// it counts as part of the trace it continues, not as a new head.
TEST(ExceptionAndFrameLines, Table) {
  struct Case {
    const char* line;
    bool exception;
    bool frame;
  };
  // An exception name needs at least one dot, must end in Exception, Error or Throwable, and may
  // be followed only by a colon or the line's end. The ideographic space is written as a literal
  // of its own because a hex escape takes in every hex digit after it, and the "a" of "at" is one.
  const Case cases[] = {
      {"[12:00:01 ERROR]: java.lang.IllegalStateException: boom", true, false},
      {"[12:00:01 ERROR]: Something failed", false, false},
      {"java.lang.OutOfMemoryError", true, false},
      {"  com.x.MyThrowable", true, false},
      {"Exception: not dotted", false, false},
      {"java.lang.Exceptional", false, false},
      {"java.lang.IllegalStateException boom", false, false},  // the name must end the word
      {"java.lang.Exception:no space", true, false},
      {"$Proxy.x.Error", true, false},
      {"1java.lang.Exception", false, false},  // a name can't start with a digit
      {"a.Error.more", false, false},
      {"[main/INFO]: net.x.SomeError", true, false},
      {"Error", false, false},
      {"Caused by: java.io.IOException: x", false, true},
      {"  Caused by: java.io.IOException: x", false, true},
      {"Suppressed: x", false, true},
      {"\tat a.B.c(B.java:1)", false, true},
      {"\t... 12 more", false, true},
      {"at a.B.c(B.java:1)", false, false},
      {"\xE3\x80\x80" "at a.B.c(B.java:1)", false, true},  // ideographic space indents too
      {"  at", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_exception_line(c.line), c.exception);
    EXPECT_EQ(is_stack_frame_line(c.line), c.frame);
  }
}

// The sources are tried in order: a name in the message, then the known packages, then the bare
// package of the frame. The "[Tagged]" row has a frame that belongs to Shop, and still the message
// wins.
TEST(BlamePlugin, MessagesThenFramesThenPackages) {
  const std::vector<PluginPackage> packages = {{"com.example.shop", "Shop"}, {"org.other", "Other"}};
  struct Case {
    const char* text;
    std::optional<std::string_view> frame;
    std::optional<std::string> plugin;
  };
  // A package prefix must end at a dot, so com.example.shop doesn't claim com.example.shopping.
  // Without a known plugin, net.unknown.Thing.run loses its class and method and leaves
  // net.unknown, while Foo.bar has nothing left and gives none. Versions and trailing colons are
  // not part of a name.
  const Case cases[] = {
      {"Could not pass event PlayerJoinEvent to MyPlugin v1.0", std::nullopt, "MyPlugin"},
      {"Error occurred while enabling Foo: (Is it up to date?)", std::nullopt, "Foo"},
      {"Error occurred while loading Foo::", std::nullopt, "Foo"},
      {"Plugin Bar v2.1 generated an exception while executing task 7", std::nullopt, "Bar"},
      {"Exception in Task #12 for Baz v1", std::nullopt, "Baz"},
      {"thrown in plugin Qux v3", std::nullopt, "Qux"},
      {"[Tagged] did a thing", "com.example.shop.Shop.open(Shop.java:10)", "Tagged"},
      {"Something broke", "com.example.shop.Shop.open(Shop.java:10)", "Shop"},
      {"Something broke", "com.example.shopping.Cart.add(Cart.java:1)", "com.example.shopping"},
      {"Something broke", "net.unknown.Thing.run(Thing.java:5)", "net.unknown"},
      {"Something broke", "Foo.bar()", std::nullopt},
      {"Something broke", std::nullopt, std::nullopt},
      {"[9bad] not a name", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blame_plugin(c.text, c.frame, packages), c.plugin);
  }
}

TEST(FormatCodes, Stripped) {
  // The literal is split after the section sign's two bytes, as the "a" would otherwise be read as
  // a further hex digit of the escape.
  EXPECT_EQ(strip_format_codes("\xC2\xA7" "aHello"), "Hello");
  // A sign at the very end has no character after it and is dropped alone.
  EXPECT_EQ(strip_format_codes("a\xC2\xA7"), "a");
  // The character after the sign is dropped whole, even when it takes two bytes in UTF-8 as here.
  EXPECT_EQ(strip_format_codes("\xC2\xA7\xC3\xA9x\xC2\xA7r!"), "x!");
  EXPECT_EQ(strip_format_codes("no codes"), "no codes");
}

TEST(VisibleLogLines, FirstMatchingRuleCounts) {
  // The order of the rules matters, since a line is charged to the first one that matches: here a
  // substring, a pattern between slashes and another substring.
  auto rules = parse_hide_rules(std::vector<std::string>{"Timings", "/^\\[\\d+:\\d+:\\d+ WARN\\]/", "noisy"});
  ASSERT_TRUE(rules) << rules.error();
  HiddenCounts counts;
  // The returned views point into this string, so it is a named local and not a temporary.
  const std::string text =
      "[10:00:00 INFO]: keep\n"
      "[10:00:01 WARN]: noisy Timings warning\n"  // rules 0, 1 and 2 match: only the first counts
      "[10:00:02 WARN]: noisy\n"
      "[10:00:03 ERROR]: noisy error\n"
      "last";
  auto lines = visible_log_lines(text, *rules, counts);
  EXPECT_EQ(lines, (std::vector<std::string_view>{"[10:00:00 INFO]: keep", "last"}));
  // The three hidden lines are charged to rule 0, rule 1 and rule 2 in turn. Two of them are WARN
  // and one is ERROR, so the counts by level add up to the total.
  EXPECT_EQ(counts.total, 3u);
  EXPECT_EQ(counts.warnings, 2u);
  EXPECT_EQ(counts.errors, 1u);
  EXPECT_EQ(counts.per_rule, (std::vector<std::uint32_t>{1, 1, 1}));
}

TEST(HideRules, Parsing) {
  EXPECT_EQ(parse_hide_rule("").error(), "an empty rule would hide every line");
  // A rule is a pattern only with something between two enclosing slashes. These fall short of
  // that and are searched for as plain text, slashes included.
  for (const char* substring : {"/", "//", "a/b", "/x"}) {
    auto r = parse_hide_rule(substring);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pattern) << substring;
    EXPECT_TRUE(r->matches(std::string("..") + substring + ".."));
  }
  auto bad = parse_hide_rule("/[/");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("/[/: ")) << bad.error();
  // The prefix "/[/: " is five characters long, so a longer message proves that a reason follows
  // the rule.
  EXPECT_GT(bad.error().size(), 5u);
  auto re = parse_hide_rule("/^a.c$/");
  ASSERT_TRUE(re);
  // The rule keeps its text as written, with the slashes, although the pattern is what stands
  // between them.
  EXPECT_EQ(re->text, "/^a.c$/");
  EXPECT_TRUE(re->matches("abc"));
  EXPECT_FALSE(re->matches("xabc"));
  // Parsing a list stops at the first bad rule, so the empty one is reported and the broken
  // pattern after it is not.
  auto first_fails = parse_hide_rules(std::vector<std::string>{"ok", "", "/[/"});
  EXPECT_EQ(first_fails.error(), "an empty rule would hide every line");
}

TEST(ClientLogs, DisconnectSummaryAndTail) {
  TempDir dir;
  std::string log;
  // Seven disconnects and the kick below make eight matching lines, so the limit of five drops the
  // first three and the summary starts at 4, in log order.
  for (int i = 1; i <= 7; ++i) log += "[x] Disconnected " + std::to_string(i) + "\nnothing here\n";
  log += "Kicked whilst connecting\n";
  dir.write("logs/latest.log", log);
  EXPECT_EQ(client_disconnect_summary(dir.path()),
            "[x] Disconnected 4\n[x] Disconnected 5\n[x] Disconnected 6\n[x] Disconnected 7\nKicked whilst connecting");
  // The tail counts every non-blank line, not just the disconnects.
  EXPECT_EQ(read_client_log_tail(dir.path(), 2), "nothing here\nKicked whilst connecting");

  // A readable log without a disconnect and a missing log give the same answer, none.
  TempDir calm;
  calm.write("logs/latest.log", "all fine\n");
  EXPECT_EQ(client_disconnect_summary(calm.path()), std::nullopt);
  TempDir none;
  EXPECT_EQ(client_disconnect_summary(none.path()), std::nullopt);
  EXPECT_EQ(read_client_log_tail(none.path(), 5), "");

  // A latest.log of nothing but white space gives way to console.log. There the blank lines don't
  // use up the count, carriage returns are removed, and the indentation is kept.
  TempDir blank;
  blank.write("logs/latest.log", "  \n\t\n");
  blank.write("console.log", "one\r\n\r\n  two indented\r\nthree\n");
  EXPECT_EQ(read_client_log_tail(blank.path(), 2), "  two indented\nthree");
  // The byte 0xff can't occur in UTF-8, and a latest.log that holds it is passed over for
  // console.log.
  TempDir binary;
  binary.write("logs/latest.log", "bad \xff byte\n");
  binary.write("console.log", "fallback\n");
  EXPECT_EQ(read_client_log_tail(binary.path(), 5), "fallback");

  // Letter case is ignored when matching, but the lines come back as they were written.
  EXPECT_EQ(classify_disconnect_line("Connection Refused: x\nLOST CONNECTION\nfine\nFailed to connect"),
            (std::vector<std::string_view>{"Connection Refused: x", "LOST CONNECTION", "Failed to connect"}));
}

// Only the game's own words count: a player's name, a chat line or a reason
// after the message never makes a line a disconnect line.
TEST(ClientLogs, DisconnectWordsAreTheGamesOwn) {
  // Each row is a single line. The phrase must open the message, after the header or an
  // exception's name, and must end at a word's end: "Disconnected from server" counts, while
  // "Disconnectors loaded" and "Joined ... as Kicked" do not.
  const struct {
    std::string_view line;
    bool counts;
  } cases[] = {
      {"[12:00:05] [Render thread/INFO]: Disconnected from server: Kicked for flying", true},
      {"[10:00:01] [Server Connector #1/ERROR]: Couldn't connect to server", true},
      {"  java.net.ConnectException: CONNECTION REFUSED: /127.0.0.1:25565  ", true},
      {"[10:00:01] [Server Connector #1/ERROR]: io.netty.channel.AbstractChannel$AnnotatedConnectException: "
       "Connection refused: /127.0.0.1:25565",
       true},
      {"Caused by: java.net.ConnectException: Connection refused", true},
      {"[12:00:05] [Render thread/INFO]: Client disconnected with reason: Timed out", true},
      {"[12:00:05] [Render thread/INFO] (Minecraft) Lost connection", true},
      {"[x] Disconnected 4", true},
      {"Kicked whilst connecting", true},
      // A player named Kicked1 (or Disconnect_Me), on the game's own lines.
      {"[12:00:00] [main/INFO]: Setting user: Kicked1", false},
      {"[12:00:01] [Render thread/INFO]: Joined 127.0.0.1:25565 as Kicked1", false},
      {"[12:00:01] [Render thread/INFO]: Joined 127.0.0.1:25565 as Disconnect_Me", false},
      // Chat, whatever it says.
      {"[12:00:02] [Render thread/INFO]: [CHAT] <Bob> I got disconnected again", false},
      {"[12:00:02] [Render thread/INFO]: [System] [CHAT] Bob was kicked", false},
      {"[12:00:02] [Render thread/INFO] (Minecraft) [CHAT] <Bob> lost connection lol", false},
      {"[12:00:02] [Render thread/INFO]: Loaded 12 advancements", false},
      // The game's phrases begin its message; a name or a word that holds
      // one elsewhere, or runs on with letters, isn't one.
      {"[12:00:02] [Render thread/INFO]: Loaded 3 advancements for DisconnectTrigger", false},
      {"[12:00:01] [Render thread/INFO]: Joined 127.0.0.1:25565 as KickedBob", false},
      {"[12:00:01] [Render thread/INFO]: Joined 127.0.0.1:25565 as Kicked", false},
      {"[12:00:01] [Render thread/INFO]: Joined 127.0.0.1:25565 as Lost connection", false},
      {"[12:00:00] [main/INFO]: Setting user: KickedBob", false},
      {"[12:00:00] [main/INFO]: KickedBob", false},
      {"[12:00:00] [main/INFO]: Disconnectors loaded", false},
      {"[12:00:00] [main/INFO]: Reconnect handler: disconnected", false},
      {"[12:00:05] [Render thread/INFO]: Disconnected from server", true},
      {"[12:00:05] [Render thread/INFO]: Disconnecting from server", true},
      {"[12:00:05] [Render thread/INFO]: Kicked: Flying is not enabled", true},
      {"[12:00:05] [Render thread/INFO]: Failed to connect to the realm", true},
      {"[12:00:05] [Render thread/INFO]: Lost connection", true},
      {"[x] Disconnected", true},
      {"[12:00:05] [Render thread/INFO] (Minecraft) Disconnected from server", true},
  };
  // One line in gives at most one line out, so the size alone tells whether it counted.
  for (const auto& c : cases) EXPECT_EQ(classify_disconnect_line(c.line).size(), c.counts ? 1u : 0u) << c.line;
}

TEST(ClientLogs, TheGamesConnectLine) {
  struct Case {
    const char* log;
    bool connect;
  };
  // The port must end the message, apart from a carriage return, and the host can't be empty. The
  // line may stand anywhere in the log and needs neither a header nor a final line feed.
  const Case cases[] = {
      {"[10:00:00] [main/INFO]: Setting user: Tester1\n[10:00:01] [Render thread/INFO]: Connecting to 127.0.0.1, "
       "25565\n",
       true},
      {"[10:00:01] [Render thread/INFO]: Connecting to play.example.org, 25577\r\n", true},
      {"Connecting to 127.0.0.1, 25565", true},
      // Not the game's line: no port, no host, another message.
      {"[10:00:01] [main/INFO]: Connecting to the MCP endpoint\n", false},
      {"[10:00:01] [Render thread/INFO]: Connecting to , 25565\n", false},
      {"[10:00:01] [Render thread/INFO]: Connecting to 127.0.0.1, 25565 again\n", false},
      {"[10:00:01] [Render thread/INFO]: Stopped connecting to 127.0.0.1, 25565\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    TempDir dir;
    dir.write("logs/latest.log", c.log);
    EXPECT_EQ(client_log_shows_connect(dir.path()), c.connect);
  }
  TempDir none;
  EXPECT_FALSE(client_log_shows_connect(none.path()));
}

// The dumped text is compared whole, which fixes the order of the keys as well as their presence.
TEST(ExceptionGroupJson, OptionalKeysOnlyWhenPresent) {
  ExceptionGroup g;
  g.key = "boom|";
  g.title = "boom";
  g.count = 2;
  g.first_seq = 3;
  g.last_seq = 9;
  g.last_t = 100;
  g.sample = {"boom", "\tat x"};
  // With no exception, frame or plugin set and fresh false, those four keys are left out instead
  // of being written as null or false.
  EXPECT_EQ(write_exception_group(g).dump(),
            R"({"key":"boom|","title":"boom","count":2,"firstSeq":3,"lastSeq":9,"lastT":100,"sample":["boom","\tat x"]})");
  g.exception = "java.lang.X: boom";
  g.frame = "a.B.c(B.java:1)";
  g.plugin = "P";
  g.fresh = true;
  // The raw strings need the delimiter "j" because the frame ends in a parenthesis followed by a
  // quote, which would close a plain raw string.
  EXPECT_EQ(write_exception_group(g).dump(),
            R"j({"key":"boom|","title":"boom","exception":"java.lang.X: boom","frame":"a.B.c(B.java:1)","plugin":"P",)j"
            R"j("count":2,"firstSeq":3,"lastSeq":9,"lastT":100,"sample":["boom","\tat x"],"fresh":true})j");
}

}  // namespace
}  // namespace varu::dev
