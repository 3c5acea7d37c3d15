/*
 * Checks the reading, writing and keying of template records, on text in memory and on files in a
 * temporary folder. Two builders supply one record with every member set and one with only the
 * plain ones; templates_text turns a map of them into text, and parse_templates must give an equal
 * map back. Malformed texts go straight to the parser, where a single fault has to empty the
 * result. The last test compares the writer's text with a committed sample, so a change to the
 * format shows even when reader and writer still agree with each other.
 */
#include "dev/templates/template_record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

// Every member differs from its default, so a member that the writer or the reader forgets makes
// the round trip unequal. A new field of TemplateRecord needs a value here to be covered in the
// same way.
TemplateRecord full_record() {
  return TemplateRecord{.minecraft = "1.21.4",
                        .instance_id = "dev-clients-1-21-4-demo",
                        .loader_version = "0.16.10",
                        .steward_sha1 = "aa",
                        .mods = {ModFile{.file = "fabric-api.jar", .sha1 = "bb"}},
                        .mods_hash = "0123456789ab",
                        .data_version = 4189,
                        .optimized = 3,
                        .workspace = "demo",
                        .modrinth = {"sodium"},
                        .jars = {ModFile{.file = "mine.jar", .sha1 = "cc"}},
                        .updated_at = "2026-12-29T10:00:00Z"};
}

// Leaves the three optional members empty, the lists empty and optimized at 0. The text made from
// it therefore shows which of these are written even so.
TemplateRecord bare_record() {
  return TemplateRecord{.minecraft = "1.21.4",
                        .instance_id = "dev-clients-1-21-4",
                        .steward_sha1 = "aa",
                        .mods_hash = "0123456789ab",
                        .updated_at = "2026-12-29T10:00:00Z"};
}

TEST(TemplateRecords, KeysInByteOrderAndOptionalMembersOnlyWhenGiven) {
  // The entries are listed in the opposite order to the expected text. The map sorts them: both
  // keys begin with "1.2", then '0' comes before '1', so "1.20.6+demo" is written first. That key
  // also differs from the record's own version, 1.21.4, and the record still reads back: the key
  // isn't checked against the record.
  const TemplateMap map = {{"1.21.4", bare_record()}, {"1.20.6+demo", full_record()}};
  auto text = templates_text(map);
  ASSERT_TRUE(text.has_value());
  // The second record shows the difference between empty and absent: "mods" appears as [] and
  // "optimized" as 0, while loaderVersion, dataVersion, workspace, modrinth and jars have no line
  // at all.
  EXPECT_EQ(*text,
            "{\n"
            "  \"1.20.6+demo\": {\n"
            "    \"minecraft\": \"1.21.4\",\n    \"instanceId\": \"dev-clients-1-21-4-demo\",\n"
            "    \"loaderVersion\": \"0.16.10\",\n    \"stewardSha1\": \"aa\",\n"
            "    \"mods\": [\n      {\n        \"file\": \"fabric-api.jar\",\n        \"sha1\": \"bb\"\n      }\n    ],\n"
            "    \"modsHash\": \"0123456789ab\",\n    \"dataVersion\": 4189,\n    \"optimized\": 3,\n"
            "    \"workspace\": \"demo\",\n    \"modrinth\": [\n      \"sodium\"\n    ],\n"
            "    \"jars\": [\n      {\n        \"file\": \"mine.jar\",\n        \"sha1\": \"cc\"\n      }\n    ],\n"
            "    \"updatedAt\": \"2026-12-29T10:00:00Z\"\n"
            "  },\n"
            "  \"1.21.4\": {\n"
            "    \"minecraft\": \"1.21.4\",\n    \"instanceId\": \"dev-clients-1-21-4\",\n    \"stewardSha1\": \"aa\",\n"
            "    \"mods\": [],\n    \"modsHash\": \"0123456789ab\",\n    \"optimized\": 0,\n"
            "    \"updatedAt\": \"2026-12-29T10:00:00Z\"\n"
            "  }\n"
            "}");
  // The defaulted operator== compares member by member, so this covers every field of both records
  // as well as the keys.
  EXPECT_EQ(parse_templates(*text), map);
  EXPECT_EQ(*templates_text({}), "{}");
  EXPECT_EQ(template_key(bare_record()), "1.21.4");
  EXPECT_EQ(template_key(full_record()), "1.21.4+demo");
}

// An optional member may be null or left out, with the same result. Here loaderVersion, workspace
// and dataVersion are null, while modrinth, jars and optimized are missing and keep their
// defaults. The unknown member holds a nested object and array, which the reader has to skip as a
// whole.
TEST(TemplateRecords, AbsentOptionalMembersReadAsNone) {
  const TemplateMap map = parse_templates(R"({"1.21.4": {"minecraft": "1.21.4", "instanceId": "i",
      "stewardSha1": "s", "mods": [], "modsHash": "h", "updatedAt": "t", "loaderVersion": null,
      "workspace": null, "dataVersion": null, "unknown": {"x": [1]}}})");
  // A failed parse gives an empty map, on which at() below would throw; the assertion ends the
  // test first.
  ASSERT_EQ(map.size(), 1u);
  const TemplateRecord& r = map.at("1.21.4");
  EXPECT_FALSE(r.loader_version || r.data_version || r.workspace);
  EXPECT_TRUE(r.modrinth.empty() && r.jars.empty());
  EXPECT_EQ(r.optimized, 0u);
}

TEST(TemplateRecords, OneFaultLosesTheWholeFile) {
  const std::string good = R"("minecraft": "1.21.4", "instanceId": "i", "stewardSha1": "s", "mods": [],
      "modsHash": "h", "updatedAt": "t")";
  // A complete record that stands before the faulty one in six of the cases. An empty result then
  // proves that a record already read is dropped too, not just the one with the fault.
  const std::string other = R"("1.20.1": {)" + good + "}, ";
  // Both numbers are one past the largest value of their field: 4294967295 for the unsigned 32-bit
  // optimized and 9223372036854775807 for the signed 64-bit dataVersion. The null for modrinth
  // fails because it is a plain list, unlike the optional members, which accept null. The last two
  // cases have no object at the top level at all.
  const std::string cases[] = {
      "{" + other + R"("1.21.4": {"minecraft": "1.21.4", "instanceId": "i", "stewardSha1": "s", "mods": [],
          "modsHash": "h"}})",                                                             // no updatedAt
      "{" + other + R"("1.21.4": {)" + good + R"(, "modsHash": "again"}})",               // a key twice in a record
      "{" + other + R"("1.21.4": {)" + good + R"(, "optimized": 4294967296}})",           // beyond 32 bits
      "{" + other + R"("1.21.4": {)" + good + R"(, "dataVersion": 9223372036854775808}})",  // beyond 64 bits
      "{" + other + R"("1.21.4": {)" + good + R"(, "modrinth": null}})",
      "{" + other + R"("1.21.4": {)" + good + "}} x",                                    // trailing text
      "[]",
      "",
  };
  for (const std::string& text : cases) EXPECT_TRUE(parse_templates(text).empty()) << text;
  // A key repeated at the top level keeps its later record.
  const TemplateMap twice = parse_templates(R"({"1.21.4": {)" + good + R"(}, "1.21.4": {)" + good +
                                            R"(, "optimized": 7}})");
  ASSERT_EQ(twice.size(), 1u);
  // The first record leaves optimized at 0 and the second sets 7, so 7 shows that the later one
  // replaced the earlier.
  EXPECT_EQ(twice.at("1.21.4").optimized, 7u);
}

TEST(TemplateRecords, WrittenPrivatelyAndReadBack) {
  testing::TempDir dir;
  const auto file = dir / "dev/clients/templates.json";
  // Neither the file nor its folders exist yet, which must read as empty. The write below then has
  // to create dev/clients itself.
  EXPECT_TRUE(load_templates(file).empty());
  const TemplateMap map = {{"1.21.4+demo", full_record()}};
  ASSERT_TRUE(write_templates(file, map).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits: a regular
  // file's 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_templates(file), map);
  // A folder in the file's place: the write's own error.
  std::filesystem::create_directories(dir / "taken/templates.json/x");
  // The path is a folder that holds another folder, so no file can take its place. The write
  // reports this through its status, while the load that follows turns the same obstacle into an
  // empty map.
  EXPECT_FALSE(write_templates(dir / "taken/templates.json", map).has_value());
  EXPECT_TRUE(load_templates(dir / "taken/templates.json").empty());
}

// A templates.json as the writer wrote it when it was committed: a template
// with every optional member and two mod lists, one with none, written again
// byte for byte and read back to the map.
TEST(TemplateRecords, CommittedFileReadsAndWritesBackUnchanged) {
  // The keys are in byte order, not version order: "1.21.4" is a prefix of "1.21.4+survival-pack"
  // and comes first, and "1.8.9" is last because '8' is greater than '2'.
  const TemplateMap map = {
      {"1.21.4",
       TemplateRecord{.minecraft = "1.21.4",
                      .instance_id = "dev-clients-1-21-4",
                      .loader_version = "0.16.10",
                      .steward_sha1 = "3f786850e387550fdab836ed7e6dc881de23001b",
                      .mods = {ModFile{.file = "fabric-api-0.119.2+1.21.4.jar",
                                       .sha1 = "89e6c98d92887913cadf06b2adb97f26cde4849b"},
                               ModFile{.file = "steward-client-2.3.0.jar",
                                       .sha1 = "2b66fd261ee5c6cfc8de7fa466bab600bcfe4f69"}},
                      .mods_hash = "4b1f0c2e9a7d",
                      .data_version = 4189,
                      .optimized = 2,
                      .updated_at = "2026-12-29T10:00:00Z"}},
      {"1.21.4+survival-pack",
       TemplateRecord{.minecraft = "1.21.4",
                      .instance_id = "dev-clients-1-21-4-survival-pack",
                      .loader_version = "0.16.10",
                      .steward_sha1 = "3f786850e387550fdab836ed7e6dc881de23001b",
                      .mods = {ModFile{.file = "fabric-api-0.119.2+1.21.4.jar",
                                       .sha1 = "89e6c98d92887913cadf06b2adb97f26cde4849b"}},
                      .mods_hash = "9c0e77d1a2b3",
                      .data_version = 4189,
                      .optimized = 2,
                      .workspace = "survival-pack",
                      .modrinth = {"sodium", "lithium"},
                      .jars = {ModFile{.file = "survival-hud-1.0.0.jar",
                                       .sha1 = "e9d71f5ee7c92d6dc9e92ffdad17b8bd49418f98"}},
                      .updated_at = "2026-12-30T08:15:42Z"}},
      {"1.8.9",
       TemplateRecord{.minecraft = "1.8.9",
                      .instance_id = "dev-clients-1-8-9",
                      .steward_sha1 = "3f786850e387550fdab836ed7e6dc881de23001b",
                      .mods_hash = "000000000000",
                      .updated_at = "2026-12-28T23:59:59Z"}},
  };
  auto written = templates_text(map);
  ASSERT_TRUE(written.has_value());
  const std::string sample =
      core::json::testing::committed_sample("src/dev/templates/testdata/templates.json", *written);
  // The two comparisons catch different changes: this one a change in what the writer produces,
  // the next one a reader that no longer understands the committed text.
  EXPECT_EQ(*written, sample);
  EXPECT_EQ(parse_templates(sample), map);
}

}  // namespace
}  // namespace varu::dev
