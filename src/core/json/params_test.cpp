/*
 * Checks how ParamReader turns call params into typed values in its strict and lenient forms, and
 * how a method row runs a handler on them. Tables of cases go through `check`, which parses each
 * text, reads the key `k` in both forms and compares the outcome, rendered as text, with the
 * expected one. It then holds the required read of the same key against the optional one. The
 * tests after the tables build readers directly, to cover flags, raw values, arguments read whole
 * as a record, and method rows.
 */
#include "core/json/params.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "core/command_error.h"
#include "core/json/method_row.h"

namespace varu::core::json {
namespace {

// What one read gave: "absent", "= <value as JSON>" or "! <refusal text>".
template <class T>
std::string shown(const T& v) {
  // The wrapping kinds are opened to their `text` or `items` first, so what gets compared is plain
  // JSON. Quotes therefore tell a text from a number: 42 read as TextOrCount shows as "42" with
  // quotes, read as std::uint64_t without.
  if constexpr (std::is_same_v<T, std::string>)
    return ordered_json(v).dump();
  else if constexpr (std::is_same_v<T, TrimmedText> || std::is_same_v<T, TextOrCount>)
    return ordered_json(v.text).dump();
  else if constexpr (std::is_same_v<T, TextItems> || std::is_same_v<T, ArgItems>)
    return ordered_json(v.items).dump();
  else
    return ordered_json(v).dump();
}

template <class T>
std::string outcome(const Result<std::optional<T>>& r) {
  // The error has to be ruled out before `*r` is touched, and the inner optional before `**r`.
  if (!r) return "! " + error_user_message(r.error());
  if (!*r) return "absent";
  return "= " + shown(**r);
}

// The expected outcomes are written in the notation of `outcome`, one for each form of the reader.
struct Case {
  std::string_view params;  // JSON text; "" for a call without params
  std::string strict;
  std::string lenient;
};

// `T` picks the read under test, while `kind` only labels a failure. The reads look up `k`, so a
// case has to use that key to test a value.
template <class T>
void check(std::string_view kind, const std::vector<Case>& cases) {
  // A failing ASSERT returns from this function only: the remaining cases of this table are left
  // out, but the test that called it goes on to its next table.
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", kind, c.params));
    // Declared outside the `if` so that the document lives through the reads below. For an empty
    // text both stay empty, which stands for a call without params.
    std::optional<Document> doc;
    Params params;
    if (!c.params.empty()) {
      auto parsed = Document::parse(c.params);
      ASSERT_TRUE(parsed);
      doc = std::move(*parsed);
      params = doc->root();
    }
    // The two forms read the same params, so a difference comes from the form alone: `{"k":7}`
    // read as text is a refusal in Strict and "absent" in Lenient.
    EXPECT_EQ(outcome(ParamReader(params, ParamForm::Strict).optional<T>("k")), c.strict);
    EXPECT_EQ(outcome(ParamReader(params, ParamForm::Lenient).optional<T>("k")), c.lenient);
    // A required read gives the same value, and "is required" where the read gave none.
    for (const auto form : {ParamForm::Strict, ParamForm::Lenient}) {
      const auto optional = ParamReader(params, form).optional<T>("k");
      const auto required = ParamReader(params, form).required<T>("k");
      // Here the read succeeded but found nothing. A wrong kind in Lenient lands here too, so its
      // required read answers "`k` is required." and doesn't name the type.
      if (optional && !*optional) {
        ASSERT_FALSE(required);
        EXPECT_EQ(error_user_message(required.error()), "`k` is required.");
        EXPECT_EQ(error_code(required.error()), "invalid_input");
      } else if (optional) {
        ASSERT_TRUE(required);
        EXPECT_EQ(shown(*required), shown(**optional));
      } else {
        // Left for optional reads that were refused. The required read must then pass on the same
        // text instead of calling the key missing.
        ASSERT_FALSE(required);
        EXPECT_EQ(error_user_message(required.error()), error_user_message(optional.error()));
        EXPECT_EQ(error_code(required.error()), "invalid_input");
      }
    }
  }
}

// Params that have no `k`, whatever the kind.
const std::vector<Case> kNoKey = {
    {"", "absent", "absent"},
    {"null", "absent", "absent"},
    {"[\"x\"]", "absent", "absent"},
    {"\"k\"", "absent", "absent"},
    {"7", "absent", "absent"},
    {"{}", "absent", "absent"},
    {R"({"k":null})", "absent", "absent"},
    {R"({"K":"x"})", "absent", "absent"},
    {R"({"k ":"x"})", "absent", "absent"},
};

// The kind's own cases come first and copies of the shared ones follow, so kNoKey stays unchanged
// for the next table.
std::vector<Case> with_no_key(std::vector<Case> cases) {
  cases.insert(cases.end(), kNoKey.begin(), kNoKey.end());
  return cases;
}

// An empty text counts as given, not absent, and blanks at the ends are kept. When `k` occurs
// twice the last one is read, unlike in a record, whose default rules refuse the repeat.
TEST(ParamReader, TextsTakenAsTheyAre) {
  check<std::string>("text",
                     with_no_key({
                         {R"({"k":""})", R"(= "")", R"(= "")"},
                         {R"({"k":" a "})", R"(= " a ")", R"(= " a ")"},
                         {R"({"k":"first","k":"last"})", R"(= "last")", R"(= "last")"},
                         {R"({"k":7})", "! Invalid `k`: invalid type: integer `7`, expected a string.", "absent"},
                         {R"({"k":true})", "! Invalid `k`: invalid type: boolean `true`, expected a string.", "absent"},
                         {R"({"k":["a"]})", "! Invalid `k`: invalid type: sequence, expected a string.", "absent"},
                         {R"({"k":{}})", "! Invalid `k`: invalid type: map, expected a string.", "absent"},
                     }));
}

// Nothing is converted: "true" in quotes and 1 are wrong kinds, not spellings of true.
TEST(ParamReader, FlagsAreBooleansOnly) {
  check<bool>("flag",
              with_no_key({
                  {R"({"k":false})", "= false", "= false"},
                  {R"({"k":true})", "= true", "= true"},
                  {R"({"k":"true"})", "! Invalid `k`: invalid type: string \"true\", expected a boolean.", "absent"},
                  {R"({"k":1})", "! Invalid `k`: invalid type: integer `1`, expected a boolean.", "absent"},
              }));
}

// The spelling of a number decides its kind: 2.0 and 1e3 are whole, yet refused as floating point.
// -1 is an integer outside the range, so it is an invalid value and not an invalid type. The
// largest case accepted is 2^64 - 1.
TEST(ParamReader, CountsAreIntegersInTheirRange) {
  check<std::uint64_t>(
      "u64", with_no_key({
                 {R"({"k":0})", "= 0", "= 0"},
                 {R"({"k":18446744073709551615})", "= 18446744073709551615", "= 18446744073709551615"},
                 {R"({"k":-1})", "! Invalid `k`: invalid value: integer `-1`, expected u64.", "absent"},
                 {R"({"k":1.5})", "! Invalid `k`: invalid type: floating point `1.5`, expected u64.", "absent"},
                 {R"({"k":2.0})", "! Invalid `k`: invalid type: floating point `2.0`, expected u64.", "absent"},
                 {R"({"k":1e3})", "! Invalid `k`: invalid type: floating point `1000.0`, expected u64.", "absent"},
                 {R"({"k":"30"})", "! Invalid `k`: invalid type: string \"30\", expected u64.", "absent"},
             }));
  // Only the upper bound is tested for the narrower type: 65535 fits and 65536 is one too many.
  check<std::uint16_t>("u16",
                       {
                           {R"({"k":65535})", "= 65535", "= 65535"},
                           {R"({"k":65536})", "! Invalid `k`: invalid value: integer `65536`, expected u16.", "absent"},
                       });
}

// One wrong item costs the whole list: `["a",3]` never gives `["a"]`. Strict refuses it and
// Lenient reads it as absent.
TEST(ParamReader, TextListsRefuseOrDropAWrongItem) {
  check<std::vector<std::string>>(
      "text list", with_no_key({
                       {R"({"k":[]})", "= []", "= []"},
                       {R"({"k":["a","b"]})", R"(= ["a","b"])", R"(= ["a","b"])"},
                       {R"({"k":["a",3]})", "! Invalid `k`: invalid type: integer `3`, expected a string.", "absent"},
                       {R"({"k":"a"})", "! Invalid `k`: invalid type: string \"a\", expected a sequence.", "absent"},
                   }));
}

TEST(ParamReader, TheToolsKinds) {
  // Trimming covers the no-break space (U+00A0) and the ideographic space (U+3000) as well as
  // ASCII blanks. A text with nothing left after trimming is refused, not read as empty.
  check<TrimmedText>("trimmed text",
                     with_no_key({
                         {R"({"k":"  id \n"})", R"(= "id")", R"(= "id")"},
                         {R"({"k":"\u00a0id\u3000"})", R"(= "id")", R"(= "id")"},
                         {R"({"k":"   "})",
                          "! Invalid `k`: invalid value: string \"   \", expected a text that isn't blank.", "absent"},
                         {R"({"k":5})", "! Invalid `k`: invalid type: integer `5`, expected a string.", "absent"},
                     }));
  // Items that aren't strings are skipped even in Strict, and the ones kept aren't trimmed. Only a
  // value that isn't an array is a wrong kind.
  check<TextItems>("text items",
                   with_no_key({
                       {R"({"k":["a",1,null," b ",[]]})", R"(= ["a"," b "])", R"(= ["a"," b "])"},
                       {R"({"k":{}})", "! Invalid `k`: invalid type: map, expected a sequence.", "absent"},
                   }));
  // Integers stay as their decimal text, so -3 becomes "-3", while 1.5, true, null and {} are
  // dropped.
  check<ArgItems>(
      "arg items",
      with_no_key({
          {R"({"k":["a",-3,7,1.5,true,null,{},"9"]})", R"(= ["a","-3","7","9"])", R"(= ["a","-3","7","9"])"},
          {R"({"k":"a"})", "! Invalid `k`: invalid type: string \"a\", expected a sequence.", "absent"},
      }));
  // An empty or padded text is taken as it is, and 42 becomes the text "42". Here -1 is an invalid
  // type, where the u64 read calls it an invalid value.
  check<TextOrCount>(
      "text or count",
      with_no_key({
          {R"({"k":""})", R"(= "")", R"(= "")"},
          {R"({"k":" x "})", R"(= " x ")", R"(= " x ")"},
          {R"({"k":42})", R"(= "42")", R"(= "42")"},
          {R"({"k":-1})", "! Invalid `k`: invalid type: integer `-1`, expected a string or a non-negative integer.",
           "absent"},
          {R"({"k":false})",
           "! Invalid `k`: invalid type: boolean `false`, expected a string or a non-negative integer.", "absent"},
      }));
}

TEST(ParamReader, FlagsValuesAndTheSurfacesOwnMissingText) {
  const auto doc = *Document::parse(R"({"on":true,"bad":"yes","v":{"x":1},"n":null})");
  const ParamReader strict(doc.root());
  // The callable builds the error for a required value that is missing. The strict reader above is
  // made without one and answers "`n` is required.".
  const ParamReader lenient(doc.root(), ParamForm::Lenient,
                            [](std::string_view key) { return CoreError::invalid_input(fmt::format("need {}", key)); });
  EXPECT_EQ(strict.flag("on"), true);
  // A missing flag and a null one both read as false instead of failing.
  EXPECT_EQ(strict.flag("off"), false);
  EXPECT_EQ(strict.flag("n"), false);
  EXPECT_EQ(error_user_message(strict.flag("bad").error()),
            "Invalid `bad`: invalid type: string \"yes\", expected a boolean.");
  EXPECT_EQ(lenient.flag("bad"), false);

  // This has to be an ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(strict.required_value("v"));
  EXPECT_EQ(strict.required_value("v")->find("x")->integer<int>(), 1);
  EXPECT_EQ(error_user_message(strict.required_value("n").error()), "`n` is required.");
  // A null member counts as no value, even when read raw.
  EXPECT_FALSE(strict.optional_value("n"));
  EXPECT_EQ(error_user_message(lenient.required_value("n").error()), "need n");
  // Lenient: a wrong kind is missing, and missing gets the surface's text.
  EXPECT_EQ(error_user_message(lenient.required<std::string>("on").error()), "need on");
  EXPECT_EQ(error_user_message(lenient.required<bool>("none").error()), "need none");
}

struct Pair {
  std::string a;
  bool b = false;
};
Read<Pair> read_pair(const Value& v) {
  Pair p;
  // The fields store straight into `p`, so `b` keeps its false when it isn't given. The rules are
  // the defaults: the array form is accepted, unknown keys are skipped and a repeated key is
  // refused.
  VARU_TRY_VOID(read_record(v, {.name = "Pair"}, {required("a", p.a), field("b", p.b)}));
  return p;
}

TEST(ParamReader, ArgumentsReadWholeAsOneRecord) {
  struct ArgCase {
    std::string_view params;
    std::string outcome;
  };
  // Columns count bytes from 1. `{"b":true}` has 10, so the missing field is reported at the
  // closing brace, and the repeated `a` is reported at column 12, the closing quote of the second
  // key.
  const std::vector<ArgCase> cases = {
      {R"({"a":"x","b":true,"other":1})", "x true"},
      {R"(["x"])", "x false"},
      // Absent params read as the text "null".
      {"", "! Invalid arguments: invalid type: null, expected struct Pair at line 1 column 4."},
      {R"({"b":true})", "! Invalid arguments: missing field `a` at line 1 column 10."},
      {R"({"a":"x","a":"y"})", "! Invalid arguments: duplicate field `a` at line 1 column 12."},
      {R"({"a":1})", "! Invalid arguments: invalid type: integer `1`, expected a string at line 1 column 6."},
  };
  for (const auto& c : cases) {
    std::optional<Document> doc;
    if (!c.params.empty()) doc = *Document::parse(c.params);
    const ParamReader reader(doc ? Params(doc->root()) : std::nullopt);
    const auto r = reader.arguments(read_pair);
    EXPECT_EQ(r ? fmt::format("{} {}", r->a, r->b) : "! " + error_user_message(r.error()), c.outcome) << c.params;
  }
}

// State the handlers change, so that the test can tell whether a handler ran at all.
struct Counter {
  int handled = 0;
};
struct Named {
  std::string name;
  bool loud = false;
};
Result<Named> read_named(const ParamReader& p) {
  // Braced initialisers are evaluated from left to right, so `name` is read before `loud`.
  return Named{.name = VARU_TRY(p.required<std::string>("name")), .loud = VARU_TRY(p.flag("loud"))};
}
Result<ordered_json> greet(Counter& c, Named&& args) {
  ++c.handled;
  return ordered_json{{"hello", args.loud ? args.name + "!" : args.name}};
}
// Takes no arguments, so its row is made without a reader and whatever params come with the call
// are not looked at.
Result<ordered_json> count(Counter& c) { return ordered_json(++c.handled); }

TEST(MethodRow, ParamsAreReadBeforeTheHandlerRuns) {
  const std::vector<MethodRow<Counter>> rows = {method_row<Counter>("greet", read_named, greet),
                                                method_row<Counter>("count", count)};
  Counter counter;
  const auto call = [&](std::string_view name, std::string_view params, ParamForm form) -> std::string {
    const auto* row = find_method<Counter>(rows, name);
    if (!row) return "no row";
    const auto doc = *Document::parse(params);
    auto r = row->call(counter, ParamReader(doc.root(), form));
    return r ? r->dump() : "! " + error_user_message(r.error());
  };
  EXPECT_EQ(call("greet", R"({"name":"x","loud":true})", ParamForm::Strict), R"({"hello":"x!"})");
  // In Lenient the wrong `loud` reads as false, so the handler still runs and adds no "!".
  EXPECT_EQ(call("greet", R"({"name":"x","loud":"y"})", ParamForm::Lenient), R"({"hello":"x"})");
  EXPECT_EQ(counter.handled, 2);
  EXPECT_EQ(call("greet", R"({"name":"x","loud":"y"})", ParamForm::Strict),
            "! Invalid `loud`: invalid type: string \"y\", expected a boolean.");
  EXPECT_EQ(call("greet", R"({"loud":true})", ParamForm::Strict), "! `name` is required.");
  EXPECT_EQ(counter.handled, 2);  // a refused param runs nothing
  // Gives 3 because the two refused calls before it left the counter at 2.
  EXPECT_EQ(call("count", "[1]", ParamForm::Strict), "3");
  // Names match exactly: another case or a trailing blank finds no row.
  EXPECT_EQ(call("Count", "{}", ParamForm::Strict), "no row");
  EXPECT_EQ(call("count ", "{}", ParamForm::Strict), "no row");
}

}  // namespace
}  // namespace varu::core::json
