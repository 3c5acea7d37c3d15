/*
 * Checks the properties reader and writer mostly by round trip: a text is parsed, perhaps changed,
 * written, and the result compared with exact text or parsed again. Tables hold the many small
 * forms of a line, with SCOPED_TRACE naming the row that failed. The online-mode tests write real
 * files into a temporary folder, since that function takes a folder and not a text.
 */
#include "dev/records/props.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using Kind = PropertiesItem::Kind;
using testing::TempDir;

TEST(Properties, CrLfDocumentParsesAndWritesBackWithLineFeeds) {
  PropertiesDoc doc = parse_properties("a=1\r\n# note\r\n\r\nb : 2\r\n");
  ASSERT_EQ(doc.items.size(), 4u);
  EXPECT_EQ(doc.items[0].kind, Kind::Entry);
  EXPECT_EQ(doc.items[1].kind, Kind::Comment);
  EXPECT_EQ(doc.items[2].kind, Kind::Comment);
  // A blank line is a comment item whose raw text is present but empty, so it is written back as a
  // lone line feed.
  EXPECT_EQ(doc.items[2].raw, "");
  EXPECT_EQ(doc.items[3].key, "b");
  EXPECT_EQ(doc.items[3].value, "2");
  EXPECT_EQ(write_properties(doc), "a=1\n# note\n\nb : 2\n");

  // Setting the value already there must not touch the line, so "b : 2" keeps its spaces. Only the
  // change to "3" drops the raw text and brings the plain "b=3", while the new key goes to the
  // end.
  properties_set(doc, "b", "2");
  EXPECT_EQ(write_properties(doc), "a=1\n# note\n\nb : 2\n");
  properties_set(doc, "b", "3");
  properties_set(doc, "c", std::string("x"));
  EXPECT_EQ(write_properties(doc), "a=1\n# note\n\nb=3\nc=x\n");
}

TEST(Properties, RepeatedKeysLastOneReadsAllAreSet) {
  PropertiesDoc doc = parse_properties("port=1\nother=x\nport=2\n");
  EXPECT_EQ(properties_get(doc, "port"), "2");
  // Keys are compared exactly, case included.
  EXPECT_EQ(properties_get(doc, "PORT"), std::nullopt);
  // Both "port" lines change, so a reader that took the first one and a reader that took the last
  // would agree.
  properties_set(doc, "port", "5");
  EXPECT_EQ(write_properties(doc), "port=5\nother=x\nport=5\n");
}

TEST(Properties, LinesSplitIntoKeyAndValue) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"key   value", "key", "value"},
      {"key = value ", "key", "value "},
      {"  key:value", "key", "value"},
      {"key", "key", ""},
      {"a\\=b=c", "a=b", "c"},
      {"key \t: \t value", "key", "value"},
      {"key = = x", "key", "= x"},
      {"k\\ ey v", "k ey", "v"},
      {"ends\\\\", "ends\\", ""},
      {"kv=ends\\\\", "kv", "ends\\"},
      {"\\u0041=\\u00e9", "A", "\xC3\xA9"},
      {"u=\\uzz", "u", "zz"},
      {"u=\\uD83D", "u", "D83D"},
      {"u=\\uD800x", "u", "D800x"},
      {"u=\\u41", "u", "A"},
      {"u=\\u", "u", ""},
      {"t=a\\tb\\nc\\rd\\fe\\q", "t", "a\tb\nc\rd\fe" "q"},
      {"ctl=\x01\x7f", "ctl", "\x01\x7f"},
      {"nbsp\xC2\xA0value", "nbsp", "value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PropertiesDoc doc = parse_properties(c.line);
    ASSERT_EQ(doc.items.size(), 1u);
    EXPECT_EQ(doc.items[0].key, c.key);
    EXPECT_EQ(doc.items[0].value, c.value);
    EXPECT_EQ(write_properties(doc), std::string(c.line) + "\n");  // unchanged entries keep their text
  }
}

TEST(Properties, ContinuationLines) {
  // Three physical lines make one entry. The indents vanish from the value but stay in `raw`, and
  // "# c" belongs to the value because it stands on a continuation.
  PropertiesDoc doc = parse_properties("list=a,\\\n    b,\\\n\t# c\nnext=1\n");
  ASSERT_EQ(doc.items.size(), 2u);
  EXPECT_EQ(doc.items[0].value, "a,b,# c");
  EXPECT_EQ(doc.items[0].raw, "list=a,\\\n    b,\\\n\t# c");
  EXPECT_EQ(doc.items[1].key, "next");
  EXPECT_EQ(write_properties(doc), "list=a,\\\n    b,\\\n\t# c\nnext=1\n");

  // A backslash at the very end continues into nothing; a lone "\" line is an empty entry.
  PropertiesDoc end = parse_properties("k=v\\");
  EXPECT_EQ(end.items[0].value, "v");
  // The entry is the last item, so its trailing backslash is written back; there is no next line
  // for it to join.
  EXPECT_EQ(write_properties(end), "k=v\\\n");
  PropertiesDoc lone = parse_properties("\\");
  ASSERT_EQ(lone.items.size(), 1u);
  EXPECT_EQ(lone.items[0].key, "");
  EXPECT_EQ(lone.items[0].value, "");
}

TEST(Properties, OddTextRoundTripsUnchanged) {
  const char* texts[] = {
      "",           "\n",       "a=1",       "# only a comment", "  ! bang\n", "x=\\uD800\n", "k=\x1b[31m\n",
      "trailing\\", "\t\t\n\n", "a=1\n\n\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    PropertiesDoc doc = parse_properties(text);
    std::string expected(text);
    // The writer ends each item with a line feed, so a text without a final one gains it. The
    // empty text has no items and stays empty.
    if (!expected.empty() && !expected.ends_with('\n')) expected += '\n';
    EXPECT_EQ(write_properties(doc), expected);
  }
}

// Lines end as Java's reader ends them, and a key set after a last line
// that ends in "\\" stays a key of its own.
TEST(Properties, LineEndsAndAnAppendedKeyAsJavaReadsThem) {
  // The entries listed are checked twice, once as parsed and once after a key has been added and
  // the text written and read again.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"line feeds", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {"carriage returns alone", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
      {"both", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"mixed, with a continuation over a CR", "a=x\\\r  y\nb=2", {{"a", "xy"}, {"b", "2"}}},
      {"a last line ending in a backslash", "a=1\nmotd=hello\\", {{"a", "1"}, {"motd", "hello"}}},
      {"an even run of backslashes", "motd=c:\\\\", {{"motd", "c:\\"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PropertiesDoc doc = parse_properties(c.text);
    for (const auto& [k, v] : c.entries) EXPECT_EQ(properties_get(doc, k), v) << k;
    // The added key is what makes the backslash rows matter. After `motd=hello\` the writer has to
    // drop the lone backslash or the new line would join the motd; the two in `motd=c:\\` are an
    // escaped one and must stay.
    properties_set(doc, "rcon.password", "s3cret");
    // What is written reads back with every key, the new one included.
    const PropertiesDoc again = parse_properties(write_properties(doc));
    for (const auto& [k, v] : c.entries) EXPECT_EQ(properties_get(again, k), v) << k;
    EXPECT_EQ(properties_get(again, "rcon.password"), "s3cret");
  }
}

TEST(Properties, Escaping) {
  EXPECT_EQ(escape_property(" lead", false), "\\ lead");
  EXPECT_EQ(escape_property("a b", false), "a b");
  EXPECT_EQ(escape_property("a b", true), "a\\ b");
  EXPECT_EQ(escape_property("a:b#c", false), "a\\:b\\#c");
  EXPECT_EQ(escape_property("!=\\", true), "\\!\\=\\\\");
  // The vertical tab has no escape of its own here and passes through as it is, like the two bytes
  // of the accented letter.
  EXPECT_EQ(escape_property("\t\n\f\r\v\xC3\xA9", false), "\\t\\n\\f\\r\v\xC3\xA9");

  // Values set through the document read back the same after a round trip.
  PropertiesDoc doc;
  properties_set(doc, "odd key=", " a:b\\c\n#d");
  PropertiesDoc back = parse_properties(write_properties(doc));
  EXPECT_EQ(properties_get(back, "odd key="), " a:b\\c\n#d");
}

TEST(ServerOnlineMode, VelocityAndServerProperties) {
  struct Case {
    const char* file;
    const char* text;
    bool proxy;
    std::optional<bool> want;
  };
  // The repeated keys differ by file: the first line wins in `velocity.toml`, the last in
  // `server.properties`. A quoted "true" counts as false, because the text after "=" then starts
  // with the quote. One bad byte makes the whole file unreadable, even with a good line before it.
  const Case cases[] = {
      {"velocity.toml", "bind = \"0.0.0.0:25577\"\nonline-mode = true\n", true, true},
      {"velocity.toml", "online-mode = \"true\"\n", true, false},
      {"velocity.toml", "online-mode=false\nonline-mode=true\n", true, false},
      {"velocity.toml", "[servers]\nlobby = \"x\"\n", true, std::nullopt},
      {"server.properties", "online-mode=TRUE\n", false, true},
      {"server.properties", "online-mode=true\nonline-mode= no \n", false, false},
      {"server.properties", "motd=x\n", false, std::nullopt},
      {"server.properties", "online-mode=true\n\xff\n", false, std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh folder for each row, so no file of an earlier row can answer for a later one.
    TempDir dir;
    dir.write(c.file, c.text);
    EXPECT_EQ(server_online_mode(dir.path(), c.proxy), c.want);
  }
  TempDir empty;
  // A missing file gives none, which callers can tell from false.
  EXPECT_EQ(server_online_mode(empty.path(), false), std::nullopt);
}

}  // namespace
}  // namespace varu::dev
