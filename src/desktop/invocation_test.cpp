#include "desktop/invocation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varu::desktop {
namespace {

struct Answer {
  bool ok = false;
  std::string json;
};

// An invocation of the command "c" and the answers it delivers.
struct Call {
  std::vector<Answer> answers;
  Invocation invocation{"c", "{}", "main", [this](bool ok, std::string json) { answers.push_back({ok, json}); }};
};

const std::string kInvalid = R"("command c answered with invalid JSON")";

TEST(Invocation, ARawTextAnswerIsCheckedBeforeItGoesOn) {
  // What a text that isn't one JSON value could do to the page's answer
  // ({"ok":<text>}): each becomes the rejection.
  const std::string refused[] = {
      "",
      " ",
      "window.stolen = 1",
      "{} x",
      R"(1,"err":2)",
      R"({"a":1}{"b":2})",
      R"({"a":)",
      "\"\xff\"",                      // not UTF-8
      "\"\xc3\"",                      // a sequence cut short
      "\"\xed\xa0\x80\"",              // a surrogate written as UTF-8
      R"("\ud800")",                   // a lone high surrogate escape
      R"("\udc00 x")",                 // a lone low surrogate escape
      R"(["\ud800\u0041"])",           // a high surrogate followed by no low one
      "NaN",
      "1e400",
      "[1,]",
      "{'a':1}",
      "\"a\nb\"",                      // a raw control character in a string
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    for (const bool resolve : {true, false}) {
      Call call;
      ASSERT_TRUE(resolve ? call.invocation.resolve_text(text) : call.invocation.reject_text(text));
      ASSERT_EQ(call.answers.size(), 1u);
      EXPECT_FALSE(call.answers[0].ok);
      EXPECT_EQ(call.answers[0].json, kInvalid);
    }
  }

  const std::string accepted[] = {"null", R"( {"a":[1,2.5,-0,"\u00e9\ud83d\ude00","é"]} )", "\"\"", "0"};
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    Call call;
    ASSERT_TRUE(call.invocation.resolve_text(text));
    ASSERT_EQ(call.answers.size(), 1u);
    EXPECT_TRUE(call.answers[0].ok);
    EXPECT_EQ(call.answers[0].json, text);
  }
}

TEST(Invocation, AValueIsWrittenAsJsonWhateverItHolds) {
  struct Case {
    nlohmann::ordered_json value;
    bool ok;
    std::string json;
  } cases[] = {
      {{{"b", 1}, {"a", "x"}}, true, R"({"b":1,"a":"x"})"},
      // A text that isn't UTF-8 is written with U+FFFD.
      {nlohmann::ordered_json("a\xff"), true, "\"a\xef\xbf\xbd\""},
      {nlohmann::ordered_json(std::numeric_limits<double>::quiet_NaN()), true, "null"},
      // A failed parse's value is no JSON: the rejection.
      {nlohmann::ordered_json::parse("{", nullptr, false), false, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Call resolved;
    ASSERT_TRUE(resolved.invocation.resolve(c.value));
    ASSERT_EQ(resolved.answers.size(), 1u);
    EXPECT_EQ(resolved.answers[0].ok, c.ok);
    EXPECT_EQ(resolved.answers[0].json, c.json);
    Call rejected;
    ASSERT_TRUE(rejected.invocation.reject(c.value));
    ASSERT_EQ(rejected.answers.size(), 1u);
    EXPECT_FALSE(rejected.answers[0].ok);
    EXPECT_EQ(rejected.answers[0].json, c.json);
  }
}

TEST(Invocation, TheFirstAnswerWinsAndADroppedCallIsRejected) {
  Call call;
  EXPECT_TRUE(call.invocation.resolve_written(R"({"a":1})"));
  EXPECT_FALSE(call.invocation.reject_written(R"("late")"));
  EXPECT_FALSE(call.invocation.resolve_text("2"));
  EXPECT_FALSE(call.invocation.reject_message("later"));
  ASSERT_EQ(call.answers.size(), 1u);
  EXPECT_TRUE(call.answers[0].ok);
  EXPECT_EQ(call.answers[0].json, R"({"a":1})");
  EXPECT_TRUE(call.invocation.answered());

  std::optional<Answer> dropped;
  {
    Invocation unanswered("quiet", "", "main", [&](bool ok, std::string json) { dropped = Answer{ok, json}; });
    EXPECT_EQ(unanswered.args_text(), "{}");
    const Invocation copy = unanswered;
    EXPECT_FALSE(copy.answered());
  }
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->ok);
  EXPECT_EQ(dropped->json, R"("command quiet didn't answer")");
}

}  // namespace
}  // namespace varu::desktop
