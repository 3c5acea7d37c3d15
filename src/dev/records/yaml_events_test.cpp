/*
 * Checks the event reader's positions, nesting limit, alias rules and expansion bounds by running
 * whole texts through it. `fault_of` drains the events to the first fault or the stream's end, so
 * most expectations pin the wording together with the exact place. The texts for the bounds are
 * built to land just inside and just outside them, and the alias test also converts its text to a
 * tree.
 */
#include "dev/records/yaml_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_error.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {
namespace {

// The fault that ends the text, or "none".
std::string fault_of(const std::string& text) {
  YamlEvents events(text);
  while (true) {
    auto next = events.next();
    if (const auto* fault = std::get_if<YamlFault>(&next)) return yaml_fault_detail(*fault);
    if (std::get<YamlEvent>(next).kind == YamlEventKind::StreamEnd) return "none";
  }
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(YamlEvents, PositionsCountBytesAndCharacters) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // In the first text the two "é" take bytes 0 to 3, so the second colon is at byte 7 but is only
  // the sixth character. In the second the mark's three bytes count towards byte 7 and not towards
  // column 5.
  const std::vector<Case> cases = {
      // "é" is two bytes and one character.
      {"\xc3\xa9\xc3\xa9: b: c\n", "mapping values are not allowed in this context at byte 7 line 1 column 6"},
      // A byte order mark comes before the first column.
      {"\xef\xbb\xbf" "a: b: c\n", "mapping values are not allowed in this context at byte 7 line 1 column 5"},
      {"a: 1\nb: \xff\n", "invalid leading UTF-8 octet at byte 8 line 2 column 4"},
      {"a: 1\r\nb: \xc3\xa9\xc3\n", "invalid trailing UTF-8 octet at byte 12 line 2 column 6"},
      // UTF-16 isn't taken, with or without its mark.
      {std::string("\xff\xfe" "a\0:\0 \0" "1\0", 10), "invalid leading UTF-8 octet at byte 0 line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.fault);
}

TEST(YamlEvents, NestingStopsAt128Levels) {
  EXPECT_EQ(fault_of(nested(kMaxYamlDepth)), "none");
  EXPECT_EQ(fault_of(nested(kMaxYamlDepth + 1)),
            "its collections nest deeper than 128 levels at byte 128 line 1 column 129");
  // Block collections count alike, and so does a later document.
  std::string block;
  // 129 keys, each one space deeper than the last, open 129 mappings: one more than the limit.
  for (std::size_t i = 0; i <= kMaxYamlDepth; ++i) block += std::string(i, ' ') + "k:\n";
  EXPECT_TRUE(fault_of(block).starts_with("its collections nest deeper than 128 levels at")) << fault_of(block);
  EXPECT_TRUE(fault_of("a: 1\n---\n" + std::string(100'000, '[')).starts_with("its collections nest deeper"));
}

TEST(YamlEvents, AnAliasNamesACompleteNodeBeforeIt) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // The place given is that of the alias's star. The fifth text fails because the "---" makes the
  // reader forget the anchor of the first document.
  const std::vector<Case> cases = {
      {"x-note: &a [1, *a]", "the alias *a is inside the node it names at byte 15 line 1 column 16"},
      {"a: &a {b: {c: *a}}", "the alias *a is inside the node it names at byte 14 line 1 column 15"},
      // An anchor written again names the new node from its start.
      {"a: &a 1\nb: &a [*a]\n", "the alias *a is inside the node it names at byte 15 line 2 column 8"},
      {"a: *b\n", "the alias *b names no anchor before it at byte 3 line 1 column 4"},
      {"a: &b 1\n---\nc: *b\n", "the alias *b names no anchor before it at byte 15 line 3 column 4"},
      {"a: &a 1\nb: &a 2\nc: *a\n", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

TEST(YamlEvents, AliasesCopyAtMost16MiB) {
  const std::string mib(1u << 20, 'x');
  // One anchored text of 1 MiB and n aliases to it, so n MiB are copied. The original isn't
  // counted, which is why 16 aliases meet the bound exactly and the 17th passes it.
  const auto aliased = [&](int n) {
    std::string text = "a: &a " + mib + "\nb: [";
    for (int i = 0; i < n; ++i) text += i ? ", *a" : "*a";
    return text + "]\n";
  };
  EXPECT_EQ(fault_of(aliased(16)), "none");
  const std::string text = aliased(17);
  const std::size_t last = text.rfind("*a");
  // The newline before "b:" is one byte ahead of column 1, so the distance from it is already the
  // column counted from 1.
  EXPECT_EQ(fault_of(text), "its aliases copy more than 16 MiB at byte " + std::to_string(last) + " line 2 column " +
                                std::to_string(last - text.find("\nb:")));
  // What the reader lets through it builds.
  auto v = read_yaml_value(aliased(16), "plugin.yml");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["b"].size(), 16u);
  EXPECT_EQ((*v)["b"][15], mib);
  auto refused = read_yaml_value(text, "plugin.yml");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(core::error_user_message(refused.error()), "plugin.yml isn't valid: its aliases copy more than 16 MiB.");
  // Aliases inside an anchored node count each time it is copied.
  std::string levels = "a: &a " + std::string(1u << 19, 'y') + "\nb: &b [*a, *a, *a, *a]\nc: [*b, *b, *b]\n";
  EXPECT_EQ(fault_of(levels), "none");  // 2 + 3 × 2 MiB
  // Each *b copies 2 MiB. After the 8 MiB so far, four more reach 16 and the fifth makes 18.
  levels += "d: [*b, *b, *b, *b, *b]\n";
  EXPECT_TRUE(fault_of(levels).starts_with("its aliases copy more than 16 MiB at")) << fault_of(levels);
}

TEST(YamlEvents, ValuesStopAtAMillion) {
  std::string many = "[";
  // A million numbers and the list around them make 1,000,001 values.
  for (std::size_t i = 0; i < kMaxYamlValues; ++i) many += "1,";
  EXPECT_TRUE(fault_of(many + "]").starts_with("it holds more than 1,000,000 values at")) << fault_of(many + "]");
  // Takes off the last "1,"; the comma then left at the end is valid in a flow list.
  many.resize(many.size() - 2);
  EXPECT_EQ(fault_of(many + "]"), "none");  // the list and 999,999 numbers
}

}  // namespace
}  // namespace varu::dev
