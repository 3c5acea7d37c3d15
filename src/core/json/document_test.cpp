#include "core/json/document.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varu::core::json {
namespace {

std::string parse_error(std::string_view text) {
  auto doc = Document::parse(text);
  if (doc) return "<parsed>";
  return doc.error().text();
}

TEST(JsonDocument, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"12x", "trailing characters at line 1 column 3"},
      // A leading zero ends the number: the digit after it is not part of it.
      {"09", "trailing characters at line 1 column 2"},
      {"-01", "trailing characters at line 1 column 3"},
      {"012", "trailing characters at line 1 column 2"},
      {"[]]", "trailing characters at line 1 column 3"},
      // Inside strings: escapes, surrogate pairs, control bytes, UTF-8.
      {"[\"a\\x\"]", "invalid escape at line 1 column 5"},
      {"[\"\\u12G4\"]", "invalid escape at line 1 column 7"},
      {"[\"\\uD800x\"]", "lone leading surrogate in hex escape at line 1 column 9"},
      {"[\"\\uDC00\"]", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\xC0\x80\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xE2\x82", "EOF while parsing a list at line 1 column 4"},
      {"[\"ab\\", "EOF while parsing a list at line 1 column 5"},
      // Numbers: a broken one, and one past the range of a double.
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-x]", "invalid number at line 1 column 3"},
      {"[1e400]", "expected value at line 1 column 6"},
      // A NUL byte where a token should start ends the text there.
      {std::string_view("[1,\0]", 5), "EOF while parsing a list at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;

  using C = ReadError::Category;
  EXPECT_EQ(Document::parse("{\"a\": [1").error().category, C::Eof);
  EXPECT_EQ(Document::parse("{\"a\" 1}").error().category, C::Syntax);
  EXPECT_EQ(Document::parse("{} x").error().category, C::Syntax);
  EXPECT_EQ(Document::parse("true")->root().string().error().category, C::Data);
}

// Long plain runs are scanned a block of bytes at a time: a byte that ends
// the run must be found at every offset of the first and second blocks, and
// its column kept.
TEST(JsonDocument, StringRunsStopAtASpecialByteAtAnyOffset) {
  struct Special {
    std::string_view byte;
    std::string decoded;  // empty: the byte is an error
    std::string_view error;
  };
  const Special specials[] = {
      {"\\\"", "\"", ""},
      {"\\\\", "\\", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xFF", "", "invalid unicode code point"},
  };
  for (const Special& sp : specials) {
    for (std::size_t at = 0; at < 35; ++at) {
      const std::string before(at, 'a');
      const std::string after(37 - at, 'b');
      const std::string text = "\"" + before + std::string(sp.byte) + after + "\"";
      auto doc = Document::parse(text);
      if (sp.decoded.empty()) {
        ASSERT_FALSE(doc) << at;
        EXPECT_EQ(doc.error().text(), fmt::format("{} at line 1 column {}", sp.error, at + 2)) << at;
      } else {
        ASSERT_TRUE(doc) << at << ": " << doc.error().text();
        EXPECT_EQ(*doc->root().string(), before + sp.decoded + after) << at;
      }
    }
  }
}

// Texts are kept in one buffer where plain ones stand as in the input and
// decoded ones take the place of their escaped form: each text must come out
// whole beside its neighbours, and the document must not need the input.
TEST(JsonDocument, TextsBesideEscapedTextsAndWithoutTheInput) {
  struct Case {
    std::string_view json;  // a key and a string value, escaped as in the text
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain": "text")", "plain", "text"},
      {R"("": "")", "", ""},
      {R"("k\u0065y": "v\"q\"")", "key", "v\"q\""},
      {R"("tab\t": "\n")", "tab\t", "\n"},
      {R"("\u00e9t\u00e9": "\ud83d\ude00!")", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80!"},
      {R"("a\/b": "\\")", "a/b", "\\"},
      {R"("after": "plain again, longer than one block of bytes")", "after",
       "plain again, longer than one block of bytes"},
      {R"("\u0000": "x\u0000y")", std::string("\0", 1), std::string("x\0y", 3)},
  };
  auto input = std::make_unique<std::string>("{");
  for (const Case& c : cases) *input += std::string(c.json) + (&c == &cases[std::size(cases) - 1] ? "}" : ", ");
  auto doc = Document::parse(*input);
  ASSERT_TRUE(doc) << doc.error().text();
  input->assign(input->size(), '#');
  input.reset();
  auto members = *doc->root().object();
  ASSERT_EQ(members.size(), std::size(cases));
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].key, cases[i].key) << cases[i].json;
    EXPECT_EQ(*members[i].value().string(), cases[i].value) << cases[i].json;
  }
}

// A default view has no data pointer at all: it reads as the empty text.
TEST(JsonDocument, EmptyViewWithoutDataIsTheEmptyText) {
  auto doc = Document::parse(std::string_view{});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonDocument, WhiteSpaceAfterTheValueIsAccepted) {
  for (std::string_view text : {"{} \t\r\n", "7\n", "\"x\"  ", "[1,2]\n\n"}) {
    EXPECT_TRUE(Document::parse(text).has_value()) << text;
  }
}

TEST(JsonDocument, NestingIsBounded) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto doc = Document::parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "recursion limit exceeded");
  EXPECT_TRUE(Document::parse(std::string(100, '[') + std::string(100, ']')).has_value());
}

TEST(JsonDocument, DuplicateKeysUnderEachPolicy) {
  const std::string_view text = "{\"a\": 1, \"b\": {\"c\": 1,\n \"c\": 2}, \"a\": 3}";
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc);
  auto refused = doc->root().to_json(Duplicates::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "duplicate field `c` at line 2 column 4");

  auto last = doc->root().to_json(Duplicates::LastWins);
  ASSERT_TRUE(last) << last.error().text();
  // The later value takes the earlier one's place.
  EXPECT_EQ(last->dump(), R"({"a":3,"b":{"c":2}})");

  // A lookup by key finds the last occurrence; nothing in a non-object.
  EXPECT_EQ(doc->root().find("a")->integer<int>(), 3);
  EXPECT_FALSE(doc->root().find("c"));
  EXPECT_FALSE(Document::parse(R"([{"a": 1}])")->root().find("a"));

  EXPECT_TRUE(doc->root().has_duplicate_keys());
  auto members = doc->root().object();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);  // repeats stay visible to record readers
  EXPECT_TRUE(members->at(1).value().has_duplicate_keys());
  EXPECT_FALSE(members->at(0).value().has_duplicate_keys());

  auto plain = Document::parse(R"({"a": {"b": 1}, "c": [{"d": 1}, {"d": 2}]})");
  EXPECT_FALSE(plain->root().has_duplicate_keys());
}

TEST(JsonDocument, ScalarTypeErrorsAndRanges) {
  auto doc = Document::parse(R"([null, true, 7, -1, 1.5, 24.0, "a\"b\n", [], {}, 18446744073709551615,
                                  18446744073709551616, 65536])");
  ASSERT_TRUE(doc) << doc.error().text();
  auto v = *doc->root().array();

  EXPECT_EQ(v[0].describe(), "null");
  EXPECT_EQ(v[1].describe(), "boolean `true`");
  EXPECT_EQ(v[2].describe(), "integer `7`");
  EXPECT_EQ(v[3].describe(), "integer `-1`");
  EXPECT_EQ(v[4].describe(), "floating point `1.5`");
  EXPECT_EQ(v[5].describe(), "floating point `24.0`");
  EXPECT_EQ(v[6].describe(), "string \"a\\\"b\\n\"");
  EXPECT_EQ(v[7].describe(), "sequence");
  EXPECT_EQ(v[8].describe(), "map");

  EXPECT_EQ(*v[2].integer<std::uint32_t>(), 7u);
  EXPECT_EQ(v[3].integer<std::uint32_t>().error().text(),
            "invalid value: integer `-1`, expected u32 at line 1 column 18");
  EXPECT_EQ(v[4].integer<std::uint32_t>().error().message, "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(v[5].integer<std::uint32_t>().error().message, "invalid type: floating point `24.0`, expected u32");
  EXPECT_EQ(v[6].integer<std::uint64_t>().error().message, "invalid type: string \"a\\\"b\\n\", expected u64");
  EXPECT_EQ(*v[9].integer<std::uint64_t>(), 18446744073709551615ull);
  // Beyond 64 bits the parser holds a float: a type error, not a range error.
  EXPECT_EQ(v[10].integer<std::uint64_t>().error().message,
            "invalid type: floating point `1.8446744073709552e+19`, expected u64");
  EXPECT_EQ(v[11].integer<std::uint16_t>().error().message, "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(*v[3].integer<std::int32_t>(), -1);
  EXPECT_EQ(v[9].integer<std::int64_t>().error().message,
            "invalid value: integer `18446744073709551615`, expected i64");

  EXPECT_EQ(v[0].boolean().error().message, "invalid type: null, expected a boolean");
  EXPECT_EQ(v[2].string().error().message, "invalid type: integer `7`, expected a string");
  EXPECT_EQ(*v[6].string(), "a\"b\n");
  EXPECT_EQ(v[8].array().error().message, "invalid type: map, expected a sequence");
  EXPECT_EQ(v[7].object().error().message, "invalid type: sequence, expected a map");
  EXPECT_DOUBLE_EQ(*v[2].f64(), 7.0);
}

TEST(JsonDocument, PositionsPointAtTheValue) {
  auto doc = Document::parse("{\n  \"a\": \"x\",\n  \"b\": {\n  }\n}");
  ASSERT_TRUE(doc);
  auto members = *doc->root().object();
  EXPECT_EQ(members[0].value().string().value(), "x");
  EXPECT_EQ(members[0].value().boolean().error().text(), "invalid type: string \"x\", expected a boolean at line 2 column 10");
  EXPECT_EQ(members[0].error("k").position, (Position{2, 5}));
  EXPECT_EQ(members[1].value().error("open").position, (Position{3, 8}));
  EXPECT_EQ(members[1].value().error_at_end("close").position, (Position{4, 3}));
  EXPECT_EQ(doc->root().error_at_end("end").position, (Position{5, 1}));
}

TEST(JsonDocument, ValuesFromParsedJsonHaveNoPosition) {
  const auto j = ordered_json::parse(R"({"n": -3, "s": "t", "l": [1, {"k": null}], "f": 2.5})");
  auto doc = Document::from_json(j);
  auto members = *doc.root().object();
  ASSERT_EQ(members.size(), 4u);
  auto err = members[0].value().integer<std::uint8_t>().error();
  EXPECT_EQ(err.text(), "invalid value: integer `-3`, expected u8");
  EXPECT_FALSE(err.position);
  EXPECT_EQ(doc.root().to_json(Duplicates::Refuse)->dump(), j.dump());
}

TEST(JsonDocument, CopiesWithoutRepeatsKeepTheLastValueOfEach) {
  auto doc = Document::parse(
      "{\"b\": [{\"z\": 1, \"a\": -2, \"z\": 3}], \"\xC3\xA9\": null, \"a\": 1.5, \"B\": \"t\", \"a\": {\"y\": true, \"x\": 18446744073709551615}}");
  ASSERT_TRUE(doc);
  // Sorted: upper case before lower case, multi-byte names after ASCII. In
  // document order: a repeated key stands where it first stood. Either way the
  // repeated "a" and "z" keep their last values, and every number its kind.
  const struct {
    const char* what;
    Document copy;
    const char* text;
  } cases[] = {
      {"sorted", Document::sorted(doc->root()),
       "{\"B\":\"t\",\"a\":{\"x\":18446744073709551615,\"y\":true},\"b\":[{\"a\":-2,\"z\":3}],\"\xC3\xA9\":null}"},
      {"last wins", Document::last_wins(doc->root()),
       "{\"b\":[{\"z\":3,\"a\":-2}],\"\xC3\xA9\":null,\"a\":{\"y\":true,\"x\":18446744073709551615},\"B\":\"t\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.copy.root().to_json(Duplicates::Refuse)->dump(), c.text) << c.what;
    EXPECT_EQ(c.copy.root().size(), 4u) << c.what;
    EXPECT_FALSE(c.copy.root().has_duplicate_keys()) << c.what;
    // A reader's error over the copy has no position, as over parsed JSON.
    auto members = c.copy.root().object();
    ASSERT_TRUE(members) << c.what;
    EXPECT_EQ((*members)[0].value().integer<int>().error().position, std::nullopt) << c.what;
  }
}

TEST(JsonDocument, ReadDocumentGivesJsonErrorsWithContext) {
  auto ok = read_document("[1, 2]", "numbers.json", [](const Value& v) { return v.array(); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);

  auto bad = read_document("[1, 2] x", "numbers.json", [](const Value& v) { return v.array(); });
  ASSERT_FALSE(bad);
  const auto* j = bad.error().get<JsonError>();
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->context, "numbers.json");
  EXPECT_EQ(j->source.text, "trailing characters at line 1 column 8");

  auto typed = read_value(ordered_json(true), "flag", [](const Value& v) { return v.string(); });
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().get<JsonError>()->source.text, "invalid type: boolean `true`, expected a string");
}

}  // namespace
}  // namespace varu::core::json
