/*
 * Runs the version JSON readers on literal documents and compares the resulting records, error
 * texts and written bytes. Most cases go through a local parse helper that gives the reader a
 * fixed document name; the refusal table expects that name back as the error's context. Other
 * cases hand over a value already parsed by nlohmann::ordered_json, where repeated keys have
 * collapsed before the reader sees them. The writer cases check exact output, then chain read,
 * write and read again to show that the record survives and the bytes stay stable.
 */
#include "game/meta/version_json_read.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/meta/version_json_write.h"

namespace varu::game {
namespace {

core::Result<VersionJson> parse(std::string_view text) { return parse_version_json(text, "doc.json"); }

// A document holding `body` as the value of `libraries[0]`.
std::string with_library(std::string_view body) { return std::string(R"({"id":"x","libraries":[)") + std::string(body) + "]}"; }
// The value is pasted in as raw JSON, so a caller that wants a string must bring its own quotes:
// "\"1\"" gives a JSON string, while "1.0" gives a number.
std::string with_key(std::string_view key, std::string_view value) {
  return std::string(R"({"id":"x",")") + std::string(key) + "\":" + std::string(value) + "}";
}

TEST(ParseVersionJson, OnlyIdGivesDefaults) {
  auto v = parse(R"({"id":""})");
  ASSERT_TRUE(v);
  // Whole records are compared, so a default that differs in a compared member fails here without
  // a separate check for it. The same record also serves the document of nulls below.
  VersionJson want;
  EXPECT_EQ(*v, want);

  // null reads like a missing key for the optional sections
  auto nulls = parse(R"({"id":"","arguments":null,"downloads":null,"logging":null,"jar":null,"complianceLevel":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, want);
}

// Null is not accepted everywhere: it passes for `jar`, yet is refused for `id`, `libraries`,
// `rules[0]` and `exclude`. A null still counts as an occurrence of its key, so `jar` given as
// null and then as "b" is a duplicate. Integers must be written as plain integers: 1.0 and 1e0 are
// refused for complianceLevel although their value is whole.
TEST(ParseVersionJson, RefusedDocumentsNameTheContextAndMember) {
  struct Case {
    std::string text;
    const char* needle;  // part of the reader's error text
  } cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":null})", "id"},
      {R"({"id":1})", "id"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","jar":null,"jar":"b"})", "duplicate field `jar`"},
      {R"({"id":"a","libraries":null})", "libraries"},
      {with_key("complianceLevel", "4294967296"), "complianceLevel"},
      {with_key("complianceLevel", "-1"), "complianceLevel"},
      {with_key("complianceLevel", "1.0"), "complianceLevel"},
      {with_key("complianceLevel", "1e0"), "complianceLevel"},
      {with_key("complianceLevel", "\"1\""), "complianceLevel"},
      {R"({"id":"a"} x)", "trailing"},
      {R"({"id":"a"}{"id":"b"})", "trailing"},
      {"\xEF\xBB\xBF{\"id\":\"a\"}", ""},
      {"", ""},
      {"[]", ""},
      {with_key("downloads", R"({"client":{},"client":{}})"), "duplicate field `client`"},
      {with_library(R"({"url":"u"})"), "missing field `name`"},
      {with_library(R"({"name":1})"), "libraries[0].name"},
      {with_library(R"({"name":"a","name":"b"})"), "duplicate field `name`"},
      {with_library(R"({"name":"g:a:1","size":-1})"), "libraries[0].size"},
      {with_library(R"({"name":"g:a:1","size":1.5})"), "size"},
      {with_library(R"({"name":"g:a:1","size":"3"})"), "size"},
      {with_library(R"({"name":"g:a:1","natives":{"linux":3}})"), "natives"},
      {with_library(R"({"name":"g:a:1","extract":{"exclude":null}})"), "exclude"},
      {with_library(R"({"name":"g:a:1","extract":{"exclude":[1]}})"), "exclude"},
      {with_library(R"({"name":"g:a:1","downloads":{"artifact":{"size":-2}}})"), "libraries[0].downloads.artifact.size"},
      {with_library(R"({"name":"g:a:1","rules":[{"action":null}]})"), "action"},
      {with_library(R"({"name":"g:a:1","rules":[{"os":"linux"}]})"), "os"},
      {with_library(R"({"name":"g:a:1","rules":[{"os":{"name":3}}]})"), "name"},
      {with_library(R"({"name":"g:a:1","rules":[null]})"), "rules[0]"},
      {with_library(R"({"name":"g:a:1","rules":[{"action":"allow","action":"allow"}]})"), "duplicate field `action`"},
      {with_library(R"({"name":"g:a:1","rules":{}})"), "rules"},
      {with_key("arguments", R"({"game":null})"), "game"},
      {with_key("arguments", R"({"jvm":"x"})"), "jvm"},
      {with_key("logging", R"({"client":{"argument":"a"}})"), "missing field `file`"},
      {with_key("logging", R"({"client":{"argument":"a","file":{"id":"f","sha1":"s","size":null,"url":"u"}}})"), "size"},
      {with_key("assetIndex", R"({"id":"1","sha1":"s","size":1})"), "missing field `url`"},
      {with_key("assetIndex", R"({"id":"1","sha1":"s","size":null,"url":"u"})"), "size"},
      {with_key("javaVersion", R"({"majorVersion":4294967296})"), "majorVersion"},
      {with_key("javaVersion", R"({"majorVersion":17.5})"), "majorVersion"},
      {with_key("javaVersion", R"({"majorVersion":null})"), "majorVersion"},
  };
  // The ASSERT checks leave the test at the first row that breaks them, so later rows stay
  // unchecked in that run; the EXPECT checks let the loop go on. Printing the row's text is what
  // identifies it in the output.
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    const auto* err = v.error().get<core::JsonError>();
    // This must hold before the next lines use the pointer: get gives null when the error holds
    // some other kind than JsonError.
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->context, "doc.json");
    EXPECT_NE(err->source.text.find(c.needle), std::string::npos) << c.text << " -> " << err->source.text;
  }
}

TEST(ParseVersionJson, IgnoresUnknownKeysAndKeepsTextsAsGiven) {
  // Whitespace around the document is allowed, unlike the trailing x or second object in the
  // refusal table. Key matching is case-sensitive, so `Id` counts as unknown and neither replaces
  // `id` nor makes it a duplicate.
  auto v = parse(R"( {"id":"1.0","Id":"no","extra":{"deep":[1,{"x":null}]},"time":"not a date",
      "downloads":{"client":null,"server":{"url":"s"}},
      "libraries":[{"name":"g:a:1","unknown":1,"unknown":2,"natives":{"linux":"a","linux":"b"}}]} )"
                 "\n\r\t ");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->id, "1.0");
  // The time is kept as plain text; nothing parses it as a date, so even this value is accepted.
  EXPECT_EQ(v->time, "not a date");
  // The downloads section is present although its client is null and `server` is not a known
  // member. Presence of the section and presence of its content are separate states.
  ASSERT_TRUE(v->downloads);
  EXPECT_FALSE(v->downloads->client);
  // a repeated key that no record knows is ignored; inside natives the last wins
  EXPECT_EQ(v->libraries[0].natives->at("linux"), "b");

  // 4294967295 is the largest 32-bit unsigned value and is accepted; the refusal table has the
  // next number, 4294967296, which must fail and not wrap to 0.
  auto max = parse(with_key("complianceLevel", "4294967295"));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->compliance_level, 4294967295u);
}

// Argument lists are read leniently: an element that doesn't fit the plain or ruled form is kept
// as an OpaqueArgument, where a similar mistake in a library's rules refuses the document. The
// list therefore keeps its length and order, and the indexes below match the positions in the
// text.
TEST(ParseVersionJson, LaunchSections) {
  auto v = parse(R"({"id":"x",
    "arguments":{"game":["--a",{"value":"b"},3,null,{"rules":null,"value":"c"},{"value":[1]},{"value":2},
                         {"rules":[]},["s"],{"rules":[],"value":[]},{"value":"d","value":"e"},
                         {"rules":[{"action":"allow","action":"allow"}],"value":"f"}],
                 "default-user-jvm":null},
    "logging":{"client":{"argument":"-Dlog=${path}","file":{"id":"c.xml","sha1":"s","url":"u"},"type":null}},
    "assetIndex":{"id":"17","sha1":"s","url":"u","totalSize":null},
    "javaVersion":{"component":"java-runtime-gamma"}})");
  ASSERT_TRUE(v) << v.error().to_string();
  const auto& game = v->arguments->game;
  ASSERT_EQ(game.size(), 12u);
  EXPECT_EQ(std::get<std::string>(game[0]), "--a");
  // An object without `rules` is still a ruled argument. The expected variant is spelled out so
  // that the comparison also covers which alternative is held, a single string and not a list.
  EXPECT_EQ(std::get<RuledArgument>(game[1]).value, (std::variant<std::string, std::vector<std::string>>("b")));
  EXPECT_EQ(std::get<OpaqueArgument>(game[2]).value.text(), "3");
  EXPECT_EQ(std::get<OpaqueArgument>(game[3]).value.text(), "null");
  // These stay opaque for different reasons: null rules (4), a value that is a list of numbers (5)
  // or a number (6), no value (7), a bare array (8), a repeated `value` key (10) and a repeated
  // key inside a rule (11). Index 9 is left out because empty rules with an empty value list form
  // a proper ruled argument.
  for (int i : {4, 5, 6, 7, 8, 10, 11}) EXPECT_TRUE(std::holds_alternative<OpaqueArgument>(game[i])) << i;
  // The repeated key makes the element opaque, but its kept text holds just the last value, so "d"
  // is gone.
  EXPECT_EQ(std::get<OpaqueArgument>(game[10]).value.text(), R"({"value":"e"})");
  EXPECT_TRUE(std::get<RuledArgument>(game[9]).rules.empty());
  EXPECT_TRUE(v->arguments->jvm.empty());
  EXPECT_FALSE(v->arguments->default_user_jvm);
  // A missing size reads as 0, while a null size is refused in the table above. The same split
  // holds for assetIndex, and for majorVersion further down.
  EXPECT_EQ(v->logging->client->file.size, 0u);
  EXPECT_FALSE(v->logging->client->type);
  EXPECT_EQ(v->asset_index->size, 0u);
  EXPECT_FALSE(v->asset_index->total_size);
  EXPECT_EQ(v->java_version->major_version, 0u);

  // An empty object differs from null here: `{}` gives a present section with empty content,
  // whereas null leaves the section absent.
  auto empty = parse(R"({"id":"x","arguments":{},"logging":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->arguments, Arguments{});
  EXPECT_FALSE(empty->logging->client);
}

TEST(VersionJsonFromValue, LaterRepeatsWinAndSameRules) {
  // A value parsed by the caller has already kept the last of repeated keys.
  auto value = nlohmann::ordered_json::parse(R"({"id":"v","libraries":[{"name":"a","name":"g:a:2"}],
      "arguments":{"game":[{"value":"d","value":"e"}]}})");
  auto v = version_json_from_value(value);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->libraries[0].name, "g:a:2");
  EXPECT_EQ(std::get<RuledArgument>(v->arguments->game[0]).value,
            (std::variant<std::string, std::vector<std::string>>("e")));

  // Working from a value relaxes only what the earlier parse has hidden; a null `libraries` is
  // refused here just as it is from text.
  auto bad = version_json_from_value(nlohmann::ordered_json::parse(R"({"id":"v","libraries":null})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("libraries"), std::string::npos);
}

TEST(WriteVersionJson, WrittenForm) {
  VersionJson only_id;
  only_id.id = "1.0";
  // An empty library list is still written out, while unset optional members leave no key behind.
  EXPECT_EQ(*write_version_json(only_id), R"({"id":"1.0","libraries":[]})");

  auto v = parse(R"({"jar":"j","id":"x","javaVersion":{"majorVersion":0},"downloads":{},"logging":{},
    "libraries":[{"name":"g:a:1","natives":{"linux":"l","windows":"w","osx":"o"},"extract":{},
                  "rules":[{"action":"Allow","features":{"z":1,"a":{"y":1,"b":2}}}],"downloads":{}}],
    "arguments":{"game":[{"value":"one"},{"value":["one"]},7,{"b":1,"a":"x"}],"jvm":[]}})");
  ASSERT_TRUE(v) << v.error().to_string();
  // The output shows the normal form: `jar` moves from first to last, map keys are sorted at each
  // level of the features, and the unknown action "Allow" becomes "other". Ruled arguments gain an
  // explicit empty `rules`, and an empty `extract` gains `exclude`. The string "one" and the list
  // ["one"] stay distinct.
  EXPECT_EQ(*write_version_json(*v),
            R"({"id":"x","libraries":[{"name":"g:a:1","downloads":{},"rules":[{"action":"other","features":{"a":{"b":2,"y":1},"z":1}}],)"
            R"("natives":{"linux":"l","osx":"o","windows":"w"},"extract":{"exclude":[]}}],)"
            R"("arguments":{"game":[{"rules":[],"value":"one"},{"rules":[],"value":["one"]},7,{"a":"x","b":1}],"jvm":[]},)"
            R"("downloads":{},"javaVersion":{"majorVersion":0},"logging":{},"jar":"j"})");

  VersionJson bad;
  // The byte 0xff can't occur in valid UTF-8, so the writer must give an error and no text.
  bad.id = "\xff";
  auto err = write_version_json(bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().get<core::JsonError>()->context, "version");
}

TEST(WriteVersionJson, RoundTripsAFullDocument) {
  // The library size is the largest unsigned 64-bit value, 18446744073709551615. It survives only
  // if it is carried as an integer, since a double can't hold it exactly.
  const char* doc = R"({"id":"1.20.1","inheritsFrom":"p","type":"release","mainClass":"M","releaseTime":"r","time":"t",
    "libraries":[{"name":"g:a:1","downloads":{"artifact":{"path":"p","sha1":"s","size":3,"url":""},
      "classifiers":{"natives-linux":{"url":"u"}}},"url":"base","rules":[{"action":"disallow",
      "os":{"name":"osx","arch":"a","version":"^1","versionRange":{"min":"1","max":"2"}}}],
      "natives":{"linux":"natives-linux"},"extract":{"exclude":["META-INF/"]},"sha1":"x","size":18446744073709551615}],
    "arguments":{"game":["--x",{"rules":[{"action":"allow","features":{"f":true}}],"value":["a","b\"\n"]}],"jvm":[{"q":[1,2]}],
      "default-user-jvm":["-Xms1G"]},
    "minecraftArguments":"--a b","assetIndex":{"id":"5","sha1":"s","size":9,"totalSize":10,"url":"u"},"assets":"5",
    "downloads":{"client":{"sha1":"c","size":1,"url":"u"}},"javaVersion":{"component":"c","majorVersion":17},
    "logging":{"client":{"argument":"-D${path}","file":{"id":"i","sha1":"s","size":2,"url":"u"},"type":"log4j2-xml"}},
    "complianceLevel":1,"jar":"j"})";
  auto v = parse(doc);
  ASSERT_TRUE(v) << v.error().to_string();
  auto written = write_version_json(*v);
  ASSERT_TRUE(written);
  // One argument contains a line break, so this also shows that the break is written as an escape
  // and not as a raw byte.
  EXPECT_EQ(written->find('\n'), std::string::npos);
  auto back = parse_version_json(*written, "version.json");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *v);
  // Writing the reread record must give identical bytes, so storing a document repeatedly doesn't
  // change it.
  EXPECT_EQ(*write_version_json(*back), *written);
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

TEST(ArgumentsFromValue, ReadsAListTheLauncherBuilds) {
  auto list = arguments_from_value(nlohmann::ordered_json::parse(R"([
      {"rules":[{"action":"allow","os":{"name":"windows","version":"^10\\."}}],"value":["-Dos.name=Windows 10","-Dos.version=10.0"]},
      "-cp", 5])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const auto& ruled = std::get<RuledArgument>((*list)[0]);
  // The JSON text doubles the backslash and so does the C++ literal; both stand for the pattern
  // with a single backslash before the dot.
  EXPECT_EQ(ruled.rules[0].os->version, "^10\\.");
  EXPECT_EQ(std::get<std::string>((*list)[1]), "-cp");
  EXPECT_TRUE(std::holds_alternative<OpaqueArgument>((*list)[2]));
  EXPECT_FALSE(arguments_from_value(nlohmann::ordered_json::parse(R"({"a":1})")));

  // Despite its singular name, library_from_value takes an array and gives a list. The null sha1
  // reads as absent.
  auto libraries = library_from_value(nlohmann::ordered_json::parse(R"([{"name":"g:a:1","sha1":null}])"));
  ASSERT_TRUE(libraries);
  EXPECT_FALSE((*libraries)[0].sha1);
  auto bad = library_from_value(nlohmann::ordered_json::parse(R"([{"name":"g:a:1"},{"url":"u"}])"));
  ASSERT_FALSE(bad);
  // The path starts at the list itself, so the second element is `[1]` with no member name in
  // front.
  EXPECT_EQ(bad.error().text(), "missing field `name` (at `[1]`)");
}

TEST(ParseVersionJson, ErrorTextShowsWhereAndWhat) {
  auto v = parse_version_json("{\"id\":\"x\",\n\"libraries\":[{\"name\":\"g:a:1\",\"size\":-1}]}", "https://meta.test/x.json");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().to_string(),
            "invalid JSON in https://meta.test/x.json: invalid value: integer `-1`, expected u64 (at `libraries[0].size`) at line 2 column 38");
}

}  // namespace
}  // namespace varu::game
