/*
 * Checks the writers' exact output, the string appenders of string_escape.h, `put` and
 * `sort_keys`. The appenders are held against `write_compact`, whose own escapes the first test
 * pins to literal text. `sort_keys` is held against nlohmann's map-backed `json`.
 */
#include "core/json/writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/json/string_escape.h"

namespace varu::core::json {
namespace {

ordered_json sample() {
  ordered_json o = ordered_json::object();
  o["z"] = 1;
  o["a"] = "t\"\\\b\t\n\f\r\x01\x1f\x7f é";
  o["empty"] = ordered_json::object();
  o["list"] = ordered_json::array({1, ordered_json::array(), ordered_json::object({{"k", nullptr}})});
  return o;
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  EXPECT_EQ(*write_compact(sample(), "t"),
            "{\"z\":1,\"a\":\"t\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é\",\"empty\":{},"
            "\"list\":[1,[],{\"k\":null}]}");
  EXPECT_EQ(*write_pretty(sample(), "t"),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": \"t\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é\",\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, AppendedStringsMatchTheWritersEscapes) {
  // The last text is built with its length, 5, because a plain literal would end at its leading
  // NUL.
  for (const std::string& text : {std::string(), std::string("plain"), sample()["a"].get<std::string>(),
                                 std::string("\"at both ends\\"), std::string("\x00 nul", 5)}) {
    // Starting from "[" shows that `append_string` adds the quotes itself and keeps what `out`
    // already holds.
    std::string out = "[";
    append_string(out, text);
    EXPECT_EQ(out, "[" + *write_compact(ordered_json(text), "t")) << text;
  }
  // Each byte that needs an escape, and some that don't, at every place of
  // a text long enough to be read eight bytes at a time, beside UTF-8.
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", std::string(1, '\0'), " ", "\x7f", "é"};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text(24, 'a');
      // An odd `at` puts a two-byte é on each side, so the special byte moves on by two: at 7 it
      // starts at byte 9. At 24 it follows the last 'a'.
      text.insert(at, at % 2 ? "é" + special + "é" : special);
      std::string out;
      append_string(out, text);
      EXPECT_EQ(out, *write_compact(ordered_json(text), "t")) << at << ": " << text;
    }
  }
}

TEST(JsonWriter, AppendedLinesAreTheStringsOfEachLine) {
  // Lines one after another in a text, each written as its own string;
  // escapes at a line's first and last byte, lines shorter and longer than
  // a sixteen-byte step, empty lines, and runs of clean lines around them.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", ""},
      {"one"},
      {"plain", "also plain", std::string(40, 'x')},
      {"\"first", "last\\", "mid\ndle", ""},
      {std::string(33, 'a') + "\t", std::string(15, 'b'), "\x01" + std::string(17, 'c'), "é ü", ""},
      {"clean", "clean", "\"", "clean", std::string(20, 'd'), "\x1f", "clean"},
  };
  for (const auto& lines : cases) {
    std::string text;
    std::vector<std::size_t> ends;
    std::string expected = "x";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      // Ends are running totals with no separator in `text`: "one" then "two" would give 3 and 6,
      // and {"", ""} gives 0 and 0, which must still yield two empty strings.
      ends.push_back(text.size());
      if (i != 0) expected += ',';
      expected += *write_compact(ordered_json(lines[i]), "t");
    }
    std::string out = "x";
    append_strings(out, text, ends);
    EXPECT_EQ(out, expected) << text;
  }
}

TEST(JsonWriter, InvalidUtf8IsAJsonErrorWithContext) {
  // The byte 0xff occurs in no valid UTF-8. The space after it ends the hex escape, which would
  // otherwise take in the b of "byte".
  auto r = write_compact(ordered_json("bad \xff byte"), "settings");
  ASSERT_FALSE(r);
  const auto* j = r.error().get<JsonError>();
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->context, "settings");
  EXPECT_NE(j->source.text.find("UTF-8"), std::string::npos) << j->source.text;
  // `dump` must have cut nlohmann's bracketed prefix.
  EXPECT_EQ(j->source.text.find("json.exception"), std::string::npos) << j->source.text;
}

TEST(JsonWriter, AbsentValuesLeftOutOrNull) {
  ordered_json o = ordered_json::object();
  put(o, "a", std::optional<int>(), Absent::Omit);
  put(o, "b", std::optional<int>(), Absent::Null);
  put(o, "c", std::optional<std::string>("x"), Absent::Omit);
  // "a" was absent with Omit and leaves no trace; "c" shows that Omit has no bearing on a value
  // that is present.
  EXPECT_EQ(o.dump(), R"({"b":null,"c":"x"})");
}

TEST(JsonSortKeys, EveryObjectInByteOrderAsASortedMapHoldsIt) {
  // nlohmann's sorted-map value is the reference order.
  const std::vector<std::string_view> texts = {
      R"({"z":1,"a":2,"é":3,"Z":4,"":5,"ab":6,"a b":7,"~":8})",
      R"([{"b":{"d":[{"y":1,"x":2}],"c":null},"a":[]},3,"s",[{"k2":0,"k1":0}]])",
      R"({"already":1,"in":2,"order":3})",
      R"({"one":{"two":{"three":{"z":0,"y":{"b":true,"a":false}}}}})",
      R"("text")",
      R"({})",
  };
  for (const auto text : texts) {
    ordered_json value = ordered_json::parse(text);
    const std::string reference = nlohmann::json::parse(text).dump();
    // `ordered_json` keeps the text's key order, so the call has work to do except where a text is
    // sorted already.
    sort_keys(value);
    EXPECT_EQ(value.dump(), reference) << text;
    sort_keys(value);  // sorting again changes nothing
    EXPECT_EQ(value.dump(), reference) << text;
  }
}

TEST(JsonSortKeys, ValuesTravelWithTheirKeys) {
  ordered_json value = ordered_json::object();
  value["b"] = std::string(100, 'b');  // beyond any short-string buffer
  value["a"] = ordered_json::array({ordered_json::object({{"y", 1}, {"x", "long text that is heap allocated ....."}})});
  sort_keys(value);
  EXPECT_EQ(value.dump(),
            R"({"a":[{"x":"long text that is heap allocated .....","y":1}],"b":")" + std::string(100, 'b') + "\"}");
  // Lookups still find the members after the reorder.
  EXPECT_EQ(value["b"].get<std::string>().size(), 100u);
  EXPECT_EQ(value["a"][0]["y"], 1);
}

}  // namespace
}  // namespace varu::core::json
