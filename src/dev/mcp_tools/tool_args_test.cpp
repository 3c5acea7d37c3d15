#include "dev/mcp_tools/tool_args.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/json/document.h"
#include "dev/manager/dev_clean.h"

namespace varu::dev {
namespace {

using K = core::json::ParamKind;
using Texts = std::vector<std::string>;

constexpr std::string_view kPicks[] = {"on", "off", "status"};
constexpr ToolParam kEveryKind[] = {
    {"text", K::Text},   {"needed", K::Text, {}, true},       {"count", K::Count}, {"flag", K::Flag},
    {"texts", K::Texts}, {"pick", K::Choice, {}, false, kPicks}, {"value", K::Value},
};
using EveryKind = ToolArgsOf<kEveryKind>;

// The reading's text, or "error: {message}".
std::string text_of(const core::Result<std::string>& read) {
  return read ? *read : "error: " + core::error_user_message(read.error());
}
std::string text_of(const core::Result<std::optional<std::string>>& read) {
  if (!read) return "error: " + core::error_user_message(read.error());
  return read->value_or("(none)");
}
std::optional<std::string> dump_of(const std::optional<core::json::Value>& value) {
  if (!value) return std::nullopt;
  auto json = value->to_json(core::json::Duplicates::LastWins);
  return json ? std::optional<std::string>(json->dump()) : std::nullopt;
}

TEST(ToolArgs, EachKindReadsItsOwnWayAndAWrongKindCountsAsAbsent) {
  struct Case {
    const char* arguments;
    std::optional<std::string> text;
    std::string needed;
    std::optional<std::uint64_t> count;
    std::optional<bool> flag;
    std::optional<Texts> texts;
    std::string pick;
    std::optional<std::string> value;
  };
  const std::string required = "error: `needed` is required.";
  const Case cases[] = {
      {R"({"text": " a b ", "needed": " n ", "count": 7, "flag": false, "texts": [" a", 1, "b", null],
           "pick": " off ", "value": {"x": 1}})",
       "a b", "n", 7, false, Texts{" a", "b"}, "off", R"({"x":1})"},
      {"{}", std::nullopt, required, std::nullopt, std::nullopt, std::nullopt, "(none)", std::nullopt},
      // Of the wrong kind: as if absent (null too, for a value).
      {R"({"text": 3, "needed": ["n"], "count": "7", "flag": "true", "texts": "steve", "pick": 1, "value": null})",
       std::nullopt, required, std::nullopt, std::nullopt, std::nullopt, "(none)", std::nullopt},
      {R"({"count": -1, "flag": 1, "texts": {"a": "b"}})", std::nullopt, required, std::nullopt, std::nullopt,
       std::nullopt, "(none)", std::nullopt},
      // Blank strings: no text, no word; a value is any value.
      {R"({"text": "  ", "needed": "", "count": "", "flag": "", "texts": "", "pick": " ", "value": ""})",
       std::nullopt, required, std::nullopt, std::nullopt, std::nullopt, "(none)", R"("")"},
      {R"({"texts": [], "pick": "Off"})", std::nullopt, required, std::nullopt, std::nullopt, Texts{},
       "error: Unknown pick \"Off\": on, off or status."},
      // Arguments that aren't an object hold no key.
      {R"([["a"]])", std::nullopt, required, std::nullopt, std::nullopt, std::nullopt, "(none)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = core::json::Document::parse(c.arguments);
    ASSERT_TRUE(doc) << c.arguments;
    const EveryKind args(doc->root());
    EXPECT_EQ(args.get<"text">(), c.text) << c.arguments;
    EXPECT_EQ(text_of(args.get<"needed">()), c.needed) << c.arguments;
    EXPECT_EQ(args.get<"count">(), c.count) << c.arguments;
    EXPECT_EQ(args.get<"flag">(), c.flag) << c.arguments;
    EXPECT_EQ(args.get<"texts">(), c.texts) << c.arguments;
    EXPECT_EQ(text_of(args.choice<"pick">()), c.pick) << c.arguments;
    EXPECT_EQ(dump_of(args.get<"value">()), c.value) << c.arguments;
  }
}

TEST(ToolArgs, AChoiceFallsBackOnlyWhenAbsentAndOtherReadingsKeepTheirKey) {
  auto absent = core::json::Document::parse(R"({"pick": 2, "texts": ["x", -4, 7, 2.5]})");
  ASSERT_TRUE(absent);
  const EveryKind args(absent->root());
  EXPECT_EQ(text_of(args.choice<"pick">("status")), "status");
  // A choice read as a text is not checked against its words.
  auto unknown = core::json::Document::parse(R"({"pick": " maybe "})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(EveryKind(unknown->root()).get<"pick">(), "maybe");
  EXPECT_EQ(text_of(EveryKind(unknown->root()).choice<"pick">("status")),
            "error: Unknown pick \"maybe\": on, off or status.");
  EXPECT_EQ(args.get_as<"texts">(&ToolArgs::opt_arg_list), (Texts{"x", "-4", "7"}));
  EXPECT_EQ(text_of(args.get_as<"text">(&ToolArgs::req_str)), "error: `text` is required.");
}

TEST(ToolArgs, AHostMethodsParamsAreReadByTheToolsSpellingOfTheirKeys) {
  struct Case {
    const char* arguments;
    std::optional<bool> dry_run;
  };
  for (const Case& c : {Case{R"({"dry_run": true})", true}, Case{R"({"dryRun": true})", std::nullopt},
                        Case{R"({"dry_run": "yes"})", std::nullopt}}) {
    auto doc = core::json::Document::parse(c.arguments);
    ASSERT_TRUE(doc) << c.arguments;
    EXPECT_EQ(ToolArgsOf<kCleanParams>(doc->root()).get<"dry_run">(), c.dry_run) << c.arguments;
  }
  using tool_args_internal::spells;
  static_assert(spells("dry_run", "dryRun") && spells("max_bytes", "maxBytes") && spells("a", "a"));
  static_assert(!spells("dryrun", "dryRun") && !spells("dry_run_", "dryRun") && !spells("dry", "dryRun"));
}

}  // namespace
}  // namespace varu::dev
