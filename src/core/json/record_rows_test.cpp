/*
 * Declares a record through one compile-time table of rows and checks what is drawn from it. The
 * `field_specs` overload hands the table's specs to the params list that holds the record, while
 * the `Reader` specialisation sends `read_as` through the table's binders. The first test inspects
 * specs without parsing; the second parses text and compares members or refusal messages.
 */
#include "core/json/record_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/document.h"

namespace varu::core::json {
namespace {

struct Console {
  std::string command;
  std::optional<std::uint32_t> quiet_ms;
  std::vector<std::string> tags;
  // Starts true so that a kept default can be told from a `bool` that was merely zeroed.
  bool raw = true;
  std::string twice;
};

// The returned field holds a reference to `out`, so it may be used only while that record lives;
// `RecordRows::read` binds and reads within one call. Text "ab" is stored as "abab", which shows
// that this function ran and not the plain text reader.
Field doubled(std::string_view key, Console& out) {
  return custom(key, [&out](const Value& v) -> ReadStatus {
    auto text = read_as<std::string>(v);
    if (!text) return std::unexpected(std::move(text).error());
    out.twice = *text + *text;
    return {};
  });
}

// Row order is also the array form's order: `["say", null]` fills `command`, then `quiet_ms`.
// Moving a row changes which element reaches which member.
constexpr auto kConsoleRows = record_rows<Console>(
    required_field<&Console::command>("command"), optional_field<&Console::quiet_ms>("quietMs"),
    optional_field<&Console::tags>("tags"), optional_field<&Console::raw>("raw"),
    custom_field<Console>("twice", ParamKind::Text, doubled));

// The span views the constexpr table, which has static storage, so specs that carry it stay valid.
constexpr std::span<const ParamSpec> field_specs(std::type_identity<Console>) { return kConsoleRows.specs; }

}  // namespace

// A specialisation can't be declared inside the unnamed namespace, so that namespace closes here
// and reopens below.
template <>
struct Reader<Console> {
  static Read<Console> read(const Value& v) { return kConsoleRows.read(v, {.name = "Console"}); }
};

namespace {

struct Call {
  std::string server;
  Console request;
};
constexpr auto kCall =
    param_list<Call>(required_param<&Call::server>("serverId"), required_param<&Call::request>("request"));

// Hands the parsed document to the caller's `doc`, so it outlives this call along with the result.
Read<Console> read_text(std::string_view text, std::optional<Document>& doc) {
  auto parsed = Document::parse(text);
  EXPECT_TRUE(parsed) << text;
  doc = std::move(*parsed);
  return read_as<Console>(doc->root());
}

TEST(RecordRows, FieldsAreDescribedInRecordOrderAndReachTheParamsThatHoldThem) {
  const std::vector<std::tuple<std::string_view, ParamKind, bool>> expected = {
      {"command", ParamKind::Text, true},
      {"quietMs", ParamKind::Count, false},
      {"tags", ParamKind::Texts, false},
      {"raw", ParamKind::Flag, false},
      {"twice", ParamKind::Text, false}};
  ASSERT_EQ(kConsoleRows.specs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(kConsoleRows.specs[i].key, std::get<0>(expected[i]));
    EXPECT_EQ(kConsoleRows.specs[i].kind, std::get<1>(expected[i])) << std::get<0>(expected[i]);
    EXPECT_EQ(kConsoleRows.specs[i].required, std::get<2>(expected[i])) << std::get<0>(expected[i]);
  }
  EXPECT_TRUE(kCall.specs[0].fields.empty());
  EXPECT_EQ(kCall.specs[1].kind, ParamKind::Record);
  // Comparing addresses shows that the param views the table's own specs, not a copy.
  EXPECT_EQ(kCall.specs[1].fields.data(), kConsoleRows.specs.data());
}

// The object form by key, the array form in row order, the refusals of
// record.h, and defaults kept where a field is absent.
TEST(RecordRows, TheRecordIsReadFromItsRows) {
  std::optional<Document> doc;
  const auto full = read_text(R"({"twice":"ab","raw":false,"tags":["t"],"quietMs":5,"command":"list"})", doc);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->command, "list");
  EXPECT_EQ(full->quiet_ms, 5u);
  EXPECT_EQ(full->tags, std::vector<std::string>{"t"});
  EXPECT_FALSE(full->raw);
  EXPECT_EQ(full->twice, "abab");

  const auto bare = read_text(R"(["say", null])", doc);
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->command, "say");
  EXPECT_FALSE(bare->quiet_ms);
  EXPECT_TRUE(bare->raw);

  // `raw` refuses null because it is a plain `bool`, while the optional `quiet_ms` takes it as
  // absent. The 5 in the last refusal is the number of rows.
  const struct {
    const char* text;
    const char* refusal;
  } refused[] = {
      {R"({"quietMs":5})", "missing field `command`"},
      {R"({"command":"a","raw":null})", "invalid type: null, expected a boolean"},
      {R"({"command":"a","twice":1})", "invalid type: integer `1`, expected a string"},
      {R"([])", "invalid length 0, expected struct Console with 5 elements"},
  };
  for (const auto& r : refused) {
    const auto read = read_text(r.text, doc);
    ASSERT_FALSE(read) << r.text;
    EXPECT_EQ(read.error().message, r.refusal) << r.text;
  }
}

}  // namespace
}  // namespace varu::core::json
