#include "core/json/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varu::core::json {
namespace {

enum class Shape { Round, Square };
constexpr std::array<std::string_view, 2> kShapes = {"round", "square"};

// Shared by two records, its keys in the middle of each.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

template <class Self>
FieldsFor<Self> size_fields(Self& s) {
  return {rows::required("width", s.width), rows::required("height", s.height)};
}

struct Part {
  std::string id;
  std::optional<Shape> shape;
  bool operator==(const Part&) const = default;
};

template <Over<Part> Self>
Description<Self> describe(Self& p) {
  return {.rules = {.name = "Part", .positional = false},
          .fields = {rows::required("id", p.id), rows::variant("shape", p.shape, kShapes, rows::Spelling::String)}};
}

// Found beside its type, over the record and its const view; a struct with
// no `describe` (a shared struct's rows alone) is no described record.
static_assert(Described<Part>);
static_assert(!Described<Size>);

struct Token {
  std::string id;
  Size size;
  Shape shape = Shape::Round;
  std::optional<std::uint64_t> weight;
  std::string note;  // left out when empty
  std::vector<Part> parts;
  std::optional<Part> main;
  bool operator==(const Token&) const = default;
};

template <class Self>
FieldsFor<Self> token_fields(Self& t) {
  FieldsFor<Self> f{rows::required("id", t.id)};
  f.then(size_fields(t.size));
  f.then({
      rows::variant("shape", t.shape, kShapes, rows::Need::Required),
      rows::field("weight", t.weight),
      rows::field("note", t.note, rows::Omit::Default),
      rows::field("parts", t.parts),
      rows::field("main", t.main),
  });
  return f;
}

constexpr RecordRules kTokenRules{.name = "Token", .positional = false};

std::string read_error(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return "syntax: " + doc.error().text();
  Token t;
  auto r = token_fields(t).read(doc->root(), kTokenRules);
  return r ? "(read)" : r.error().text();
}

TEST(JsonRecordFields, OneDescriptionReadsAndWritesInKeyOrder) {
  Token full{.id = "t1",
             .size = {3, 4},
             .shape = Shape::Square,
             .weight = 12,
             .note = "n",
             .parts = {Part{"a", Shape::Round}, Part{"b", std::nullopt}},
             .main = Part{"m", Shape::Square}};
  const ordered_json written = token_fields(std::as_const(full)).write();
  // The rows that read write the same as the const view.
  EXPECT_EQ(token_fields(full).write(), written);
  EXPECT_EQ(written.dump(),
            R"({"id":"t1","width":3,"height":4,"shape":"square","weight":12,"note":"n",)"
            R"("parts":[{"id":"a","shape":"round"},{"id":"b"}],"main":{"id":"m","shape":"square"}})");
  auto doc = Document::parse(written.dump());
  ASSERT_TRUE(doc);
  Token back;
  ASSERT_TRUE(token_fields(back).read(doc->root(), kTokenRules));
  EXPECT_EQ(back, full);

  // Absent optionals and an empty note are left out; the rest is written.
  Token bare{.id = "t2"};
  EXPECT_EQ(write_fields(bare, token_fields<const Token>).dump(), R"({"id":"t2","width":0,"height":0,"shape":"round","parts":[]})");
  EXPECT_EQ(write_as(Part{"p", std::nullopt}).dump(), R"({"id":"p"})");
  // Or written as null, where the record says so.
  std::optional<std::string> none;
  EXPECT_EQ(Fields{rows::field("at", none, Absent::Null)}.write().dump(), R"({"at":null})");
}

TEST(JsonRecordFields, ReadingKeepsTheRecordReadersRulesAndTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":"t","width":1,"height":2,"shape":"round"})", "(read)"},
      {R"({"id":"t","width":1,"height":2,"shape":{"square":null},"x":[1]})", "(read)"},
      {R"({"id":"t","width":1,"shape":"round"})", "missing field `height` at line 1 column 36"},
      {R"({"id":"t","width":1,"width":1,"height":2,"shape":"round"})", "duplicate field `width` at line 1 column 27"},
      {R"({"id":"t","width":1,"height":2,"shape":"oval"})",
       "unknown variant `oval`, expected `round` or `square` at line 1 column 45"},
      {R"({"id":"t","width":1,"height":2,"shape":"round","main":{"id":"m","shape":{"round":null}}})",
       "invalid type: map, expected a string at line 1 column 73"},
      {R"({"id":"t","width":1,"height":2,"shape":"round","parts":[{"id":"m","shape":"cube"}]})",
       "unknown variant `cube`, expected `round` or `square` at line 1 column 80"},
      {R"({"id":"t","width":-1,"height":2,"shape":"round"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"(["t",1,2,"round"])", "invalid type: sequence, expected struct Token at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;

  // Null reads as absent for an optional enumeration.
  auto doc = Document::parse(R"({"id":"p","shape":null})");
  ASSERT_TRUE(doc);
  auto part = read_as<Part>(doc->root());
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, (Part{"p", std::nullopt}));
}

// A key written by a function of its member (a name, a nested object); an
// optional member's key left out when absent.
TEST(JsonRecordFields, AKeyWrittenByAFunctionOfItsMember) {
  const Shape shape = Shape::Square;
  const std::optional<Shape> none;
  const std::optional<Shape> some = Shape::Round;
  const auto name = [](Shape s) { return kShapes[static_cast<std::size_t>(s)]; };
  const WriteFields fields{rows::written_by("shape", shape, name), rows::written_by("none", none, name),
                           rows::written_by("some", some, name)};
  EXPECT_EQ(fields.write().dump(), R"({"shape":"square","some":"round"})");
}

}  // namespace
}  // namespace varu::core::json
