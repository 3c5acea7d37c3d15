/*
 * Checks the record reader against exact results and error texts, mostly through one four-field
 * record. `read_sig` lists that record's fields, `read_text` turns the outcome into a single
 * string for the tables, and the `Reader` specialisation lets the record be an element of a list.
 * Later tests turn to documents built from JSON values, which carry no positions, and to the
 * helpers for variant names and integer keys. Wording and columns are compared literally, so a
 * change to either in the reader shows up here.
 */
#include "core/json/record.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varu::core::json {
namespace {

struct Sig {
  std::string key;
  std::string sig;
  std::optional<std::uint16_t> port;
  std::vector<std::string> tags;
};

// The list order sets the array form: key, sig, port, tags. Only the first two must be given, so
// `["k", "s"]` is the shortest array that reads.
ReadStatus read_sig(const Value& v, Sig& s, RecordRules rules = {.name = "Signature"}) {
  return read_record(v, rules,
                     {required("key", s.key), required("sig", s.sig), field("port", s.port), field("tags", s.tags)});
}

// Success and failure both come back as text, so one table can hold either. `k|s|-|0` means that
// no port was given and the tag list is empty; the "syntax: " prefix tells a parse failure from a
// refusal by the record reader.
std::string read_text(std::string_view text, RecordRules rules = {.name = "Signature"}) {
  auto doc = Document::parse(text);
  if (!doc) return "syntax: " + doc.error().text();
  Sig s;
  auto r = read_sig(doc->root(), s, rules);
  if (!r) return r.error().text();
  return fmt::format("{}|{}|{}|{}", s.key, s.sig, s.port ? std::to_string(*s.port) : "-", s.tags.size());
}

}  // namespace

// Needed before `required("sigs", sigs)` below, which reads a vector of these records. It uses the
// default rules, so an element may be an object or an array.
template <>
struct Reader<Sig> {
  static Read<Sig> read(const Value& v) {
    Sig s;
    VARU_TRY_VOID(read_sig(v, s));
    return s;
  }
};

namespace {

TEST(JsonRecord, ErrorsNameTheMemberPath) {
  auto doc = Document::parse(R"({"sigs": [{"key": "k", "sig": "s"}, ["k", "s", -1]]})");
  ASSERT_TRUE(doc);
  std::vector<Sig> sigs;
  auto r = read_record(doc->root(), {.name = "Envelope"}, {required("sigs", sigs)});
  ASSERT_FALSE(r);
  // The bad element came by position, yet the path names its field: index 2 of the inner array is
  // `port`. Column 49 is the last character of `-1`, not its start.
  EXPECT_EQ(r.error().member, "sigs[1].port");
  EXPECT_EQ(r.error().detail(), "invalid value: integer `-1`, expected u16 at line 1 column 49 (at `sigs[1].port`)");
  // The system's Json error carries the reader's text alone.
  EXPECT_EQ(r.error().to_core("envelope").get<JsonError>()->source.text,
            "invalid value: integer `-1`, expected u16 at line 1 column 49");

  auto dup = Document::parse(R"({"a": [{"b": 1, "b": 2}]})");
  EXPECT_EQ(dup->root().to_json(Duplicates::Refuse).error().member, "a[0].b");
}

TEST(JsonRecord, ReadsObjectsAndTheArrayForm) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Columns show where each problem is noticed: a missing field at the closing brace (12 for
  // `{"key": "k"}`), a repeated one at the end of its second key (30). With `{"key": 7, ...}` the
  // wrong type at column 9 wins over the later repeat. 65536 is one past the largest u16. Null is
  // accepted for the optional `port` but refused for `tags`, a plain vector.
  const Case cases[] = {
      {R"({"key": "k", "sig": "s"})", "k|s|-|0"},
      {R"({"sig": "s", "key": "k", "port": 25565, "tags": ["a", "b"], "other": {"x": [1]}})", "k|s|25565|2"},
      {R"({"key": "k", "sig": "s", "port": null})", "k|s|-|0"},
      {R"(["k", "s"])", "k|s|-|0"},
      {R"(["k", "s", 80, ["t"]])", "k|s|80|1"},
      // Failures, each the first problem in document order.
      {R"({"key": "k"})", "missing field `sig` at line 1 column 12"},
      {R"({})", "missing field `key` at line 1 column 2"},
      {R"({"key": "k", "sig": "s", "key": "j"})", "duplicate field `key` at line 1 column 30"},
      {R"({"key": 7, "sig": "s", "key": "j"})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"key": "k", "sig": null})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"key": "k", "sig": "s", "port": 65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 38"},
      {R"({"key": "k", "sig": "s", "tags": ["a", 1]})",
       "invalid type: integer `1`, expected a string at line 1 column 40"},
      {R"({"key": "k", "sig": "s", "tags": null})", "invalid type: null, expected a sequence at line 1 column 37"},
      {R"(["k"])", "invalid length 1, expected struct Signature with 4 elements at line 1 column 5"},
      {R"(["k", "s", 1, [], 5])", "trailing characters at line 1 column 19"},
      {R"("k")", "invalid type: string \"k\", expected struct Signature at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct Signature at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.want) << c.text;
}

// Each case departs from the defaults in one rule: the later `key` replaces "a" with "b", an extra
// key is refused instead of skipped, and an array that would otherwise read is refused at its
// opening bracket.
TEST(JsonRecord, RulesForRepeatsUnknownKeysAndArrays) {
  EXPECT_EQ(read_text(R"({"key": "a", "sig": "s", "key": "b"})",
                      {.name = "Signature", .repeated = RepeatedFields::LastWins}),
            "b|s|-|0");
  EXPECT_EQ(read_text(R"({"key": "a", "sig": "s", "extra": 1})",
                      {.name = "Signature", .unknown = UnknownFields::Refuse}),
            "unknown field `extra`, expected one of `key`, `sig`, `port`, `tags` at line 1 column 32");
  EXPECT_EQ(read_text(R"(["a", "s"])", {.name = "Signature", .positional = false}),
            "invalid type: sequence, expected struct Signature at line 1 column 1");
}

// Keys match their fields by every byte and the length, as decoded.
TEST(JsonRecord, KeysMatchTheirFieldsExactly) {
  struct Case {
    std::string_view text;
    // A `std::string` because one expected text contains a NUL. The explicit length 21 counts it:
    // 14 for "unknown field ", two backquotes, four letters and the NUL. Without the length the
    // text would end at the NUL.
    std::string want;  // the record, or the error's message up to its list of fields
  };
  // The near misses cover a prefix, a longer key, another case, a last byte that differs at equal
  // length, and the empty key. The first row spells its keys with escapes and must still match.
  const Case cases[] = {
      {R"({"k\u0065y": "k", "\u0073ig": "s", "p\u006Frt": 1})", "k|s|1|0"},
      {R"({"key": "k", "sig": "s", "ke": 1})", "unknown field `ke`"},
      {R"({"key": "k", "sig": "s", "keys": 1})", "unknown field `keys`"},
      {R"({"key": "k", "sig": "s", "Key": 1})", "unknown field `Key`"},
      {R"({"key": "k", "sig": "s", "sih": 1})", "unknown field `sih`"},
      {R"({"key": "k", "sig": "s", "": 1})", "unknown field ``"},
      {R"({"key": "k", "sig": "s", "tag": 1})", "unknown field `tag`"},
      {R"({"key": "k", "sig": "s", "port\u0000": 1})", std::string("unknown field `port\0`", 21)},
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    Sig s;
    auto r = read_sig(doc->root(), s, {.name = "Signature", .unknown = UnknownFields::Refuse});
    // Cutting at ", expected" drops the list of known fields, which is the same in each row. A
    // message without that part is kept whole, since `find` then gives `npos`.
    const std::string got =
        r ? fmt::format("{}|{}|{}|{}", s.key, s.sig, s.port ? std::to_string(*s.port) : "-", s.tags.size())
          : r.error().message.substr(0, r.error().message.find(", expected"));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// The same five-element array fails as "trailing characters" when parsed from text. Built from a
// JSON value, it reports its length, 5 against four fields, and no line or column.
TEST(JsonRecord, ValueReadingHasNoPositionsAndItsOwnLengthError) {
  auto doc = Document::from_json(ordered_json::parse(R"(["k", "s", 1, [], 5])"));
  Sig s;
  auto r = read_sig(doc.root(), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid length 5, expected fewer elements in array");

  auto missing = Document::from_json(ordered_json::parse(R"({"key": "k"})"));
  EXPECT_EQ(read_sig(missing.root(), s).error().text(), "missing field `sig`");
}

// The result is an index into `names`, so "staging" gives 1 and `{"local": null}` gives 2. The map
// form needs exactly one key, with null as its value. The wording of the expected names depends on
// their number: one stands alone, two are joined by "or", three follow "one of". Comparing
// `message` leaves positions out.
TEST(JsonRecord, Variants) {
  const std::initializer_list<std::string_view> three = {"production", "staging", "local"};
  auto read = [&](std::string_view text, std::initializer_list<std::string_view> names) -> std::string {
    auto doc = Document::parse(text);
    auto r = read_variant(doc->root(), names);
    return r ? std::to_string(*r) : r.error().message;
  };
  EXPECT_EQ(read(R"("staging")", three), "1");
  EXPECT_EQ(read(R"({"local": null})", three), "2");
  EXPECT_EQ(read(R"("Staging")", three), "unknown variant `Staging`, expected one of `production`, `staging`, `local`");
  EXPECT_EQ(read(R"("x")", {"folder", "launcher"}), "unknown variant `x`, expected `folder` or `launcher`");
  EXPECT_EQ(read(R"("x")", {"only"}), "unknown variant `x`, expected `only`");
  EXPECT_EQ(read(R"({"bogus": null})", three),
            "unknown variant `bogus`, expected one of `production`, `staging`, `local`");
  EXPECT_EQ(read(R"({"local": 1})", three), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read(R"({})", three), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"({"local": null, "staging": null})", three), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"(3)", three), "invalid type: integer `3`, expected string or map");
}

TEST(JsonRecord, IntegerKeys) {
  // Keys that aren't plain decimal numbers, such as "017" with its leading zero, " 17" or the
  // empty one, get the "number in quotes" refusal. "-1" and 4294967296, one past the limit, are
  // numbers out of range and are named in the error. The twenty-digit key doesn't fit in 64 bits,
  // yet its digits must appear unchanged.
  auto doc = Document::parse(R"({"17": 1, "0": 1, "java17": 1, "017": 1, "-1": 1, " 17": 1, "4294967296": 1, "": 1,
                                 "99999999999999999999": 1})");
  ASSERT_TRUE(doc);
  auto members = *doc->root().object();
  std::vector<std::string> got;
  for (const auto& m : members) {
    auto k = uint_key(m, 4294967295u, "u32");
    got.push_back(k ? std::to_string(*k) : k.error().message);
  }
  const std::string not_number = "invalid value: expected key to be a number in quotes";
  // Results are compared by place, so this list follows the order of the keys in the text.
  EXPECT_EQ(got, (std::vector<std::string>{"17", "0", not_number, not_number,
                                           "invalid value: integer `-1`, expected u32", not_number,
                                           "invalid value: integer `4294967296`, expected u32", not_number,
                                           "invalid value: integer `99999999999999999999`, expected u32"}));
}

}  // namespace
}  // namespace varu::core::json
