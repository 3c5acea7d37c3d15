/*
 * Checks the readers that turn parsed YAML values into typed fields, largely by comparing the
 * exact text of the problems they report. Short YAML texts are parsed by yaml(); section cases
 * then go through read_listed() and problem(), argument lists through args(). Since whole messages
 * are compared, rewording one in a reader means changing the expected text here too.
 */
#include "dev/manifest/manifest_values.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varu::dev {
namespace {

YamlValue yaml(const std::string& text) {
  // A text that doesn't parse is recorded as a failure and gives a default value, so the calling
  // test carries on instead of reading a missing result.
  auto r = read_yaml_value(text, "varu-dev.yml");
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : YamlValue();
}

// A section of four keys, the last two required, as the servers list has.
struct Listed {
  std::string path;
  std::optional<std::string> group;
  std::string id;
  std::uint32_t order = 0;
};

// The fields write into l while the section is read, so a failure can leave it partly filled; in
// that case only the error is returned.
ValueRead<Listed> read_listed(const YamlValue& v) {
  Listed l;
  auto r = read_section(v, "ListedServer",
                        {
                            field("path", l.path, read_text),
                            optional_field("group", l.group, read_text),
                            field("id", l.id, read_text, true),
                            field("order", l.order, read_u32, true),
                        });
  if (!r) return std::unexpected(std::move(r).error());
  return l;
}

std::string problem(const std::string& text) {
  auto r = read_listed(yaml(text));
  // "read" equals none of the expected problems, so a case that is accepted by mistake fails the
  // comparison.
  return r ? std::string("read") : r.error();
}

TEST(ManifestValues, SectionsFromMapsAndLists) {
  auto m = read_listed(yaml("{path: a, id: hub, order: 2, group: ~}"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->path, "a");
  EXPECT_EQ(m->order, 2u);
  EXPECT_FALSE(m->group.has_value());
  // A list fills the fields by position, in the order read_listed() names them: path, group, id,
  // order.
  auto l = read_listed(yaml("[a, g, hub, 3]"));
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->group, "g");
  EXPECT_EQ(l->order, 3u);

  struct Case {
    std::string yaml;
    std::string problem;
  };
  // Cases without `path` still get as far as `id` and `order`, because only those two are
  // required. 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<Case> cases = {
      {"{path: a, id: x, order: 1, dir: b}", "unknown field `dir`, expected one of `path`, `group`, `id`, `order`"},
      // Keys are met in byte order: "dir" before "order".
      {"{order: x, dir: b}", "unknown field `dir`, expected one of `path`, `group`, `id`, `order`"},
      {"{path: a, order: 1}", "missing field `id`"},
      {"{path: a, id: ~, order: 1}", "missing field `id`"},
      {"[a, g]", "invalid length 2, expected struct ListedServer with 4 elements"},
      {"[a, g, x, 1, 5]", "invalid length 5, expected fewer elements in array"},
      {"text", "invalid type: string \"text\", expected struct ListedServer"},
      {"~", "invalid type: unit value, expected struct ListedServer"},
      {"{id: x, order: 1.0}", "invalid type: floating point `1.0`, expected u32"},
      {"{id: x, order: -1}", "invalid value: integer `-1`, expected u32"},
      {"{id: x, order: 4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{id: x, order: true}", "invalid type: boolean `true`, expected u32"},
      {"{id: [x], order: 1}", "invalid type: sequence, expected a string"},
      {"{id: {x: 1}, order: 1}", "invalid type: map, expected a string"},
      {"{id: 7, order: 1}", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(problem(c.yaml), c.problem) << c.yaml;
}

TEST(ManifestValues, NamesAndVariants) {
  constexpr std::array<std::string_view, 1> one = {"a"};
  constexpr std::array<std::string_view, 2> two = {"env", "launcher"};
  constexpr std::array<std::string_view, 3> three = {"a", "b", "c"};
  EXPECT_EQ(name_list(one), "`a`");
  EXPECT_EQ(name_list(two), "`env` or `launcher`");
  EXPECT_EQ(name_list(three), "one of `a`, `b`, `c`");
  // The result is an index into the given names, so "launcher" in second place gives 1. Names are
  // compared with their case, which is why "Env" is unknown.
  EXPECT_EQ(read_variant(YamlValue("launcher"), two).value(), 1u);
  EXPECT_EQ(read_variant(YamlValue("Env"), two).error(), "unknown variant `Env`, expected `env` or `launcher`");
}

using Words = std::vector<std::string>;

// Null and a failed read both come back as nullopt; only the failed read also records a test
// failure.
std::optional<Words> args(const std::string& text) {
  auto r = read_arg_list(yaml(text));
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : std::nullopt;
}

TEST(ManifestValues, SharedValueForms) {
  EXPECT_EQ(read_text_list(yaml("a.env")).value(), Words{"a.env"});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(read_text_list(yaml("[a, b]")).value(), (Words{"a", "b"}));
  EXPECT_EQ(read_text_list(yaml("~")).value(), Words{});
  for (std::string bad : {"3", "[a, 3]", "{a: b}"})
    EXPECT_EQ(read_text_list(yaml(bad)).error(), std::string(kEitherMismatch)) << bad;

  // Text is split at blanks and quotes have no meaning: 'my server.jar' becomes two words, each
  // keeping its quote mark.
  EXPECT_EQ(args("\"java -jar 'my server.jar'\""), (std::optional<Words>{{"java", "-jar", "'my", "server.jar'"}}));
  EXPECT_EQ(args("\"  a\u3000b\tc  \""), (std::optional<Words>{{"a", "b", "c"}}));
  // Blank text gives a list that is set but empty, while null, two checks below, gives no list.
  EXPECT_EQ(args("' '"), (std::optional<Words>{Words{}}));
  // List elements aren't split. Each scalar becomes one word, and null becomes an empty one.
  EXPECT_EQ(args("[java, 2, true, ~, 1.5]"), (std::optional<Words>{{"java", "2", "true", "", "1.5"}}));
  EXPECT_EQ(args("~"), std::optional<Words>());
  EXPECT_EQ(read_arg_list(yaml("[a, [b, 1]]")).error(), "expected text, found [\"b\",1]");
  EXPECT_EQ(read_arg_list(yaml("[a, {b: 1}]")).error(), "expected text, found {\"b\":1}");
  EXPECT_EQ(read_arg_list(yaml("3")).error(), std::string(kEitherMismatch));

  EXPECT_EQ(read_loose_text(yaml("~")).value(), "");
  EXPECT_EQ(read_loose_text(yaml("-12")).value(), "-12");
  EXPECT_EQ(read_loose_text(yaml("false")).value(), "false");
  EXPECT_EQ(read_loose_text(yaml("[1]")).error(), "expected text, found [1]");
  // A value built outside the text reader may hold bytes that aren't UTF-8:
  // the problem shows them as U+FFFD instead of failing.
  YamlValue odd = YamlValue::array();
  odd.push_back(YamlValue::object());
  odd[0]["k\xff"] = std::string("a\xc3");
  EXPECT_EQ(read_loose_text(odd).error(), "expected text, found [{\"k\xef\xbf\xbd\":\"a\xef\xbf\xbd\"}]");
  // odd is the single element of the argument list here, so the message shows its own brackets and
  // not a second pair.
  EXPECT_EQ(read_arg_list(YamlValue::array({odd})).error(), "expected text, found [{\"k\xef\xbf\xbd\":\"a\xef\xbf\xbd\"}]");
}

}  // namespace
}  // namespace varu::dev
