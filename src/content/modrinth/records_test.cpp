/*
 * Checks how Modrinth's versions, projects and dependencies are read from JSON text, and how a
 * dependency is written back. The tests feed short literal bodies to the parse functions and
 * compare the records with default-built ones or with single members. For both versions and
 * projects, one test covers what is accepted and another loops over bodies that must fail. Where
 * the reason for a failure matters, the message inside the error is searched as well. The tests
 * share no state and need no client or network.
 */
#include "content/modrinth/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"

namespace varu::content {
namespace {

// Gives the parser's own message. For another kind of error it returns a text naming that error,
// so a failed search prints what really came back.
std::string json_error(const core::CoreError& e) {
  const auto* j = e.get<core::JsonError>();
  return j ? j->source.text : "not a Json error: " + e.to_string();
}

// An empty object must equal a default-built Version, which pins every default at once.
TEST(VersionRecord, DefaultsNullsAndUnknownKeys) {
  auto empty = parse_modrinth_version("{}", "t");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, Version{});

  auto v = parse_modrinth_version(R"({
    "id": "V1", "ID": "skipped", "changelog": null, "files": null, "dependencies": null,
    "loaders": null, "game_versions": null, "downloads": 0,
    "extra": {"nested": [1, null, {"x": true}]},
    "files": [{"url": "u", "hashes": {}, "size": 3}]
  })", "t");
  // "files" came twice.
  ASSERT_FALSE(v);
  // The first "files" is null and still counts as an occurrence. Checking the message shows that
  // the repeat caused the failure, not one of the nulls.
  EXPECT_NE(json_error(v.error()).find("duplicate field `files`"), std::string::npos) << json_error(v.error());

  // Keys are matched by exact case, so "ID" is skipped like "extra" and doesn't clash with "id".
  auto read = parse_modrinth_version(R"({
    "id": "V1", "ID": "skipped", "changelog": null, "loaders": null,
    "extra": {"nested": [1, null, {"x": true}]},
    "files": [{"url": "u", "hashes": {"sha256": "x"}, "size": 3},
              {"hashes": {"sha1": "aa", "sha512": null}, "primary": true, "file_type": "required-resource-pack"}],
    "dependencies": [{"dependency_type": "conflicts"}, {"project_id": "P"}]
  })", "t");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->id, "V1");
  EXPECT_FALSE(read->changelog);
  EXPECT_TRUE(read->loaders.empty());
  ASSERT_EQ(read->files.size(), 2u);
  // "sha256" is an unknown key, so these hashes equal the default ones.
  EXPECT_EQ(read->files[0].hashes, FileHashes{});
  EXPECT_FALSE(read->files[0].primary);
  EXPECT_EQ(read->files[1].hashes.sha1, "aa");
  EXPECT_FALSE(read->files[1].hashes.sha512);
  EXPECT_EQ(read->files[1].file_type, "required-resource-pack");
  ASSERT_EQ(read->dependencies.size(), 2u);
  EXPECT_EQ(read->dependencies[0].dependency_type, "conflicts");  // kept as sent
  EXPECT_EQ(read->dependencies[1].dependency_type, "");           // absent reads as empty
  EXPECT_EQ(read->dependencies[1].project_id, "P");
}

TEST(VersionRecord, WhatFailsAVersion) {
  // Covers null where the member isn't optional, numbers that aren't plain unsigned integers,
  // wrong types and broken text. 1e3 equals 1000 but is refused for being written as a float. The
  // long array has valid values for all 14 fields, so its 15th value is what fails it.
  const char* bad[] = {
      R"({"downloads": null})",
      R"({"downloads": -1})",
      R"({"downloads": 1.5})",
      R"({"downloads": 1e3})",
      R"({"id": null})",
      R"({"game_versions": ["1.21", null]})",
      R"({"files": [{"hashes": null}]})",
      R"({"files": [{"primary": null}]})",
      R"({"dependencies": [{"dependency_type": null}]})",
      R"({"loaders": "fabric"})",
      R"(["a","b","c","d","e","f","g",[],[],null,null,0,[],[],"one too many"])",
      R"("a version")",
      R"({"id": "x")",
  };
  // The body is printed on failure, since the loop alone wouldn't tell which case was accepted.
  for (const char* text : bad) EXPECT_FALSE(parse_modrinth_version(text, "t")) << text;
  auto typed = parse_modrinth_version("42", "t");
  ASSERT_FALSE(typed);
  EXPECT_NE(json_error(typed.error()).find("expected struct Version"), std::string::npos);
}

TEST(VersionRecord, ArrayFormAndWholeAnswers) {
  // Four values fill id, project_id, name and version_number; the ten fields after them keep their
  // defaults.
  auto v = parse_modrinth_version(R"(["V", "P", "Name", "1.0"])", "t");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->id, "V");
  EXPECT_EQ(v->version_number, "1.0");
  EXPECT_EQ(v->downloads, 0u);

  // One bad element fails the whole list.
  EXPECT_FALSE(parse_modrinth_version_list(R"([{"id":"a"},{"downloads":-1}])", "t"));
  // Whitespace around the document is accepted, while a second value after it, as in "[] []"
  // below, is an error.
  auto list = parse_modrinth_version_list(" [ {\"id\":\"a\"} ] \n", "t");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_FALSE(parse_modrinth_version_list(R"([] [])", "t"));

  auto map = parse_modrinth_version_map(R"({"AA": {"id": "1"}, "bb": {"id": "2"}})", "t");
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);
  // The checksum key comes back as sent, without a change to lower case, and in first place as in
  // the body.
  EXPECT_EQ((*map)[0].first, "AA");
  EXPECT_FALSE(parse_modrinth_version_map(R"({"AA": {"id": 1}})", "t"));
}

TEST(DependencyRecord, WrittenWithAllFourKeysAndReadBack) {
  Dependency d{.project_id = "P", .dependency_type = "incompatible"};
  const auto json = modrinth_dependency_json(d);
  // Compares the exact text, so a change in key order or a dropped null shows up here.
  EXPECT_EQ(*core::json::write_compact(json, "t"),
            R"({"version_id":null,"project_id":"P","file_name":null,"dependency_type":"incompatible"})");
  // Reading the nulls back gives absent members again, so the round trip ends in an equal record.
  auto back = core::json::read_value(json, "t", read_modrinth_dependency);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
}

TEST(ProjectRecord, DefaultsNullsAndSubRecords) {
  auto empty = parse_modrinth_project("{}", "t");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Project{});

  // "team" isn't a field of Project, so its content is skipped even with a null among the members.
  // The downloads value is 2^64 - 1, the largest that fits the member, and must arrive without
  // rounding.
  auto p = parse_modrinth_project(R"({
    "ID": "skipped", "slug": "s", "additional_categories": null, "gallery": null, "donation_urls": null,
    "icon_url": null, "wiki_url": null, "organization": null, "license": null,
    "team": {"members": [{"user": {"id": 1}}, null]},
    "downloads": 18446744073709551615, "project_type": "plugin"
  })", "t");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->id, "");
  EXPECT_EQ(p->slug, "s");
  EXPECT_FALSE(p->license);
  EXPECT_EQ(p->downloads, 18446744073709551615ull);
  EXPECT_EQ(p->project_type, "plugin");

  auto sub = parse_modrinth_project(R"({
    "license": {"id": "MIT", "url": null},
    "gallery": [{"url": "g", "ordering": -3}],
    "donation_urls": [{"id": "patreon", "platform": "Patreon", "url": "https://p"}]
  })", "t");
  ASSERT_TRUE(sub) << sub.error().to_string();
  ASSERT_TRUE(sub->license);
  // The missing name reads as an empty string and the null url as absent.
  EXPECT_EQ(*sub->license, (License{"MIT", "", std::nullopt}));
  ASSERT_EQ(sub->gallery.size(), 1u);
  EXPECT_EQ(sub->gallery[0], (GalleryItem{.url = "g", .ordering = -3}));
  ASSERT_EQ(sub->donation_urls.size(), 1u);
  // The donation link's "id" has no member to go to and is skipped.
  EXPECT_EQ(sub->donation_urls[0], (DonationUrl{"Patreon", "https://p"}));

  auto arr = parse_modrinth_project(R"(["id1", "slug1"])", "t");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->id, "id1");
  EXPECT_EQ(arr->slug, "slug1");
}

TEST(ProjectRecord, WhatFailsAProject) {
  // A repeated key fails even when both values are the same. 1.0 is refused for followers although
  // it is a whole number, and 9223372036854775808 is one more than a signed 64-bit ordering can
  // hold. The null cases inside gallery, license and donation_urls show that a fault in a nested
  // record fails the whole project.
  const char* bad[] = {
      R"({"id": "a", "id": "a"})",
      R"({"body": null})",
      R"({"status": null})",
      R"({"client_side": null})",
      R"({"downloads": -1})",
      R"({"followers": 1.0})",
      R"({"gallery": [null]})",
      R"({"gallery": [{"featured": null}]})",
      R"({"categories": ["a", null]})",
      R"({"license": {"id": null}})",
      R"({"donation_urls": [{"url": null}]})",
      R"({"gallery": [{"ordering": 9223372036854775808}]})",
      "null",
      "\"p\"",
      "7",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_modrinth_project(text, "t")) << text;
  std::string too_long = "[";
  for (int i = 0; i < 27; ++i) too_long += i ? ",null" : "\"x\"";
  EXPECT_FALSE(parse_modrinth_project(too_long + "]", "t"));
  auto dup = parse_modrinth_project(R"({"id": "a", "id": "b"})", "t");
  EXPECT_NE(json_error(dup.error()).find("duplicate field `id`"), std::string::npos);
  // A bare null is not an empty project: the message must name the struct that was expected.
  auto typed = parse_modrinth_project("null", "t");
  EXPECT_NE(json_error(typed.error()).find("expected struct Project"), std::string::npos);
  // Two bulk records fail together.
  EXPECT_FALSE(parse_modrinth_project_list(R"([{"id":"a"},{"body":null}])", "t"));
}

}  // namespace
}  // namespace varu::content
