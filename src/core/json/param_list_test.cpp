/*
 * Describes one params struct, with members of many kinds, in a constexpr list and checks both
 * uses of that list: the specs it states and the values it reads. JSON text goes through
 * `Document::parse` and a strict `ParamReader` into `ParamList::read`, and refusals are compared
 * by their user message. A second, smaller list carries places, to show that forwarding order and
 * reading order are independent.
 */
#include "core/json/param_list.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/command_error.h"

namespace varu::core::json {
namespace {

enum class Store { Folder, Launcher };
// Kept in the order of the enumerators, since a choice's spec states its words in that order.
constexpr std::string_view kStoreNames[] = {"folder", "launcher"};
// Found by argument-dependent lookup from `words_of`, which doesn't compile for an enumeration
// without it. The argument only selects the overload; its value is ignored.
constexpr std::span<const std::string_view> choice_names(Store) { return kStoreNames; }
struct Point {
  std::uint32_t x = 0;
};

}  // namespace

// A specialization can't be declared inside the unnamed namespace, so that is closed around these
// two. Both must also come before `kArgs`, whose description instantiates the reading of these
// types.
template <>
struct Reader<Store> {
  static Read<Store> read(const Value& v) {
    auto text = read_as<std::string>(v);
    if (!text) return std::unexpected(std::move(text).error());
    // Every text other than "launcher" reads as `Folder`, not just "folder".
    return *text == "launcher" ? Store::Launcher : Store::Folder;
  }
};
template <>
struct Reader<Point> {
  static Read<Point> read(const Value& v) {
    Point p;
    VARU_TRY_VOID(read_record(v, {.name = "Point"}, {required("x", p.x)}));
    return p;
  }
};

namespace {

// Several defaults differ from their type's zero value (7, `Launcher`, x = 3, an empty object), so
// a test can tell a member left alone from one overwritten with an empty value.
struct Args {
  std::optional<std::uint64_t> wait;
  std::string id;
  bool force = false;
  bool watch = false;
  std::uint64_t since = 7;
  std::optional<std::vector<std::string>> keys;
  Store store = Store::Launcher;
  Point at{.x = 3};
  ordered_json arguments = ordered_json::object();
  // A required JSON value has to be a `Value` and an optional one an `ordered_json`; `read_member`
  // asserts both at compile time.
  Value patch;
};

// The order written here is the order of reading, and the refusal cases below depend on it: `wait`
// comes before `id`, and `patch` is last.
constexpr auto kArgs = param_list<Args>(
    optional_param<&Args::wait>("wait"), required_param<&Args::id>("id"), optional_param<&Args::force>("force"),
    required_param<&Args::watch>("watch"), optional_param<&Args::since>("since"), optional_param<&Args::keys>("keys"),
    optional_param<&Args::store>("store"), optional_param<&Args::at>("at"),
    optional_param<&Args::arguments>("arguments"), required_param<&Args::patch>("patch"));

TEST(ParamList, KindsComeFromTheMembersTypes) {
  const std::vector<ParamSpec> expected = {
      {"wait", ParamKind::Count, false},   {"id", ParamKind::Text, true},      {"force", ParamKind::Flag, false},
      {"watch", ParamKind::Flag, true},    {"since", ParamKind::Count, false}, {"keys", ParamKind::Texts, false},
      {"store", ParamKind::Choice, false}, {"at", ParamKind::Record, false},   {"arguments", ParamKind::Value, false},
      {"patch", ParamKind::Value, true}};
  ASSERT_EQ(kArgs.specs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(kArgs.specs[i].key, expected[i].key);
    EXPECT_EQ(kArgs.specs[i].kind, expected[i].kind) << expected[i].key;
    EXPECT_EQ(kArgs.specs[i].required, expected[i].required) << expected[i].key;
    // Only a choice states words: its enumeration's names, in their order.
    const auto words = std::vector<std::string_view>(kArgs.specs[i].words.begin(), kArgs.specs[i].words.end());
    const std::vector<std::string_view> expected_words =
        expected[i].kind == ParamKind::Choice ? std::vector<std::string_view>{"folder", "launcher"}
                                              : std::vector<std::string_view>{};
    EXPECT_EQ(words, expected_words) << expected[i].key;
  }
}

// The document is handed to the caller because `patch` is a `Value` taken from it: `doc` must stay
// alive as long as the result is used.
Result<Args> read(std::string_view text, std::optional<Document>& doc) {
  auto parsed = Document::parse(text);
  if (!parsed) return fail(CoreError::invalid_input(parsed.error().message));
  doc = std::move(*parsed);
  return kArgs.read(ParamReader(Params(doc->root())));
}

TEST(ParamList, AbsentOptionalsKeepTheDefaults) {
  std::optional<Document> doc;
  // `wait` holds null, which counts as absent, so it reads as none instead of being refused as a
  // wrong kind.
  const auto a = read(R"({"id":"a","watch":true,"patch":{"p":1},"wait":null})", doc);
  ASSERT_TRUE(a) << error_user_message(a.error());
  EXPECT_FALSE(a->wait);
  EXPECT_EQ(a->id, "a");
  EXPECT_FALSE(a->force);
  EXPECT_TRUE(a->watch);
  EXPECT_EQ(a->since, 7u);
  EXPECT_FALSE(a->keys);
  EXPECT_EQ(a->store, Store::Launcher);
  EXPECT_EQ(a->at.x, 3u);
  EXPECT_EQ(a->arguments.dump(), "{}");
  EXPECT_TRUE(a->patch.is_object());
}

TEST(ParamList, GivenValuesAreReadByTheirKinds) {
  std::optional<Document> doc;
  // A given zero must replace the default 7 of `since`. The record `at` is given as an array,
  // whose item 9 fills its one field, and the repeated `x` inside `arguments` keeps its last
  // value, 2.
  const auto a = read(R"({"wait":5,"id":"a","force":true,"watch":false,"since":0,"keys":["k"],"store":"folder",
                          "at":[9],"arguments":{"x":1,"x":2},"patch":3})",
                      doc);
  ASSERT_TRUE(a) << error_user_message(a.error());
  EXPECT_EQ(a->wait, 5u);
  EXPECT_TRUE(a->force);
  EXPECT_FALSE(a->watch);
  EXPECT_EQ(a->since, 0u);
  EXPECT_EQ(a->keys, (std::vector<std::string>{"k"}));
  EXPECT_EQ(a->store, Store::Folder);
  EXPECT_EQ(a->at.x, 9u);
  EXPECT_EQ(a->arguments.dump(), R"({"x":2})");
}

// The params are read in the described order: the first refused one is the
// one answered.
TEST(ParamList, TheFirstRefusedParamInOrderIsAnswered) {
  // Most cases have more than one fault, so the answer shows which param was read first:
  // `{"wait":-1}` also lacks `id`, yet is answered for `wait`.
  const struct {
    const char* params;
    const char* refusal;
  } cases[] = {
      {R"({})", "`id` is required."},
      {R"({"wait":-1})", "Invalid `wait`: invalid value: integer `-1`, expected u64."},
      {R"({"id":"a"})", "`watch` is required."},
      {R"({"id":"a","force":"yes"})", "Invalid `force`: invalid type: string \"yes\", expected a boolean."},
      {R"({"id":"a","watch":true,"at":{}})", "Invalid `at`: missing field `x`."},
      {R"({"id":"a","watch":true})", "`patch` is required."},
  };
  for (const auto& c : cases) {
    std::optional<Document> doc;
    const auto a = read(c.params, doc);
    ASSERT_FALSE(a) << c.params;
    EXPECT_EQ(error_user_message(a.error()), c.refusal) << c.params;
  }
}

// A list whose params carry places is forwarded in their order and still
// read in its own; a list without places is forwarded as it reads.
struct Deploy {
  bool build = false;
  std::string server;
  std::string project;
};
// Read as build, serverId, projectId; the places 2, 0, 1 forward them as serverId, projectId,
// build.
constexpr auto kPlaced = param_list<Deploy>(optional_param<&Deploy::build>("build", 2),
                                            required_param<&Deploy::server>("serverId", 0),
                                            required_param<&Deploy::project>("projectId", 1));

TEST(ParamList, ForwardingOrderFollowsThePlaces) {
  const auto keys = [](std::span<const ParamSpec> specs) {
    std::vector<std::string_view> out;
    for (const ParamSpec& spec : forwarding_order(specs)) out.push_back(spec.key);
    return out;
  };
  EXPECT_EQ(keys(kPlaced.specs), (std::vector<std::string_view>{"serverId", "projectId", "build"}));
  // Without places every param compares as 0, and the stable sort then keeps the list's own order.
  EXPECT_EQ(keys(kArgs.specs), (std::vector<std::string_view>{"wait", "id", "force", "watch", "since", "keys", "store",
                                                              "at", "arguments", "patch"}));
  // `serverId` is missing too and has place 0, but `build` is read first, so its refusal is the
  // one answered.
  auto parsed = Document::parse(R"({"build":"yes"})");
  ASSERT_TRUE(parsed);
  const auto refused = kPlaced.read(ParamReader(Params(parsed->root())));
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_user_message(refused.error()), "Invalid `build`: invalid type: string \"yes\", expected a boolean.");
}

}  // namespace
}  // namespace varu::core::json
