/*
 * Drives `content_check_updates` on one instance against a fake Modrinth server. A test puts files
 * on disk, registers their SHA-1 and, where wanted, a newer version, then compares the reply, the
 * saved `content.json` or the number of requests sent. The two JSON forms differ: a checked file
 * with nothing newer has a null `update` in the reply, while its saved `update` just lacks
 * `available`.
 */
#include "app/commands/content_update_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/commands/content_command_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/listing.h"
#include "content/content/open_target.h"
#include "content/modrinth/client.h"
#include "core/util/hash.h"
#include "tests/support/fake_modrinth.h"

namespace varu::app {
namespace {

using content::testing::FakeVersion;
using json = nlohmann::json;

std::string sha1_of(std::string_view bytes) {
  return core::digest_hex(core::digest_of_bytes(core::HashKind::Sha1, bytes));
}

class ContentUpdates : public testing::ContentCommandFixture {
 protected:
  content::ContentTarget target() {
    return content::content_target_for_instance(paths, "f", *game::read_config(paths, "f"));
  }
  std::filesystem::path game_dir() { return target().game_dir; }
  json index() {
    return json::parse(varu::testing::TempDir::read(target().meta_dir / "content.json"), nullptr, false);
  }

  // A file in `folder` that Modrinth knows as `version` (of type `type`).
  std::string linked(const std::string& folder, const std::string& name, const std::string& bytes,
                     const FakeVersion& version) {
    write_file(game_dir() / folder / name, bytes);
    const std::string sha1 = sha1_of(bytes);
    // The fake knows a version by the SHA-1 of the bytes, so two files in one test need different
    // contents to count as different mods.
    modrinth.add_version(version.id, version.json(), {sha1});
    return sha1;
  }
  static FakeVersion version(const std::string& id, const std::string& project, const std::string& date,
                             const std::string& type = "release") {
    return FakeVersion{.id = id, .project = project, .game_versions = {"1.21"}, .type = type, .date = date};
  }
  testing::Reply check(const std::string& kind) {
    return call("content_check_updates", {{"instanceId", "f"}, {"kind", kind}});
  }
  // Null when the file isn't listed; otherwise it points into `list`, which must outlive it.
  static const json* item(const json& list, const std::string& file) {
    for (const json& i : list)
      if (i.value("file", "") == file) return &i;
    return nullptr;
  }
};

TEST_F(ContentUpdates, ChecksTheKindsLinkedFilesAndListsThem) {
  const std::string a = linked("mods", "a.jar", "a-bytes", version("a1", "A", "2024-01-01T00:00:00Z"));
  const std::string b = linked("mods", "b.jar", "b-bytes", version("b1", "B", "2024-01-01T00:00:00Z"));
  write_file(game_dir() / "mods" / "own.jar", "not on Modrinth");
  const std::string pack = linked("resourcepacks", "p.zip", "pack", version("p1", "P", "2024-01-01T00:00:00Z"));
  modrinth.add_update(a, version("a2", "A", "2024-02-01T00:00:00Z").json());
  modrinth.add_update(b, version("b1", "B", "2024-01-01T00:00:00Z").json());  // its own version: nothing newer

  // Taken before the call because times are whole seconds: the check may fall in the same one,
  // hence the greater-or-equal test below.
  const std::uint64_t before = core::now_unix_secs();
  auto r = check("mod");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 3u) << r.text;
  EXPECT_EQ(item(r.value, "a.jar")->at("update"), (json{{"versionId", "a2"}, {"versionNumber", "v-a2"}}));
  EXPECT_TRUE(item(r.value, "b.jar")->at("update").is_null()) << r.text;
  // No `update` key at all means the file was never checked, unlike b.jar's null.
  EXPECT_FALSE(item(r.value, "own.jar")->contains("update")) << r.text;

  // One update request, for the two linked mods; the resource pack is not asked about.
  const auto asked = modrinth.requests("/v2/version_files/update");
  ASSERT_EQ(asked.size(), 1u);
  const json body = json::parse(asked[0].body);
  EXPECT_EQ(body["loaders"], json::array({"fabric"}));
  EXPECT_EQ(body["game_versions"], json::array({"1.21"}));
  // Two hashes for three mods: own.jar has no link and so is no candidate.
  EXPECT_EQ(body["hashes"].size(), 2u);
  EXPECT_EQ(body.dump().find(pack), std::string::npos);

  const json files = index()["files"];
  EXPECT_GE(files["mods/a.jar"]["update"]["checkedAt"].get<std::uint64_t>(), before);
  EXPECT_EQ(files["mods/a.jar"]["update"]["available"]["versionId"], "a2");
  EXPECT_FALSE(files["mods/b.jar"]["update"].contains("available"));
  EXPECT_FALSE(files["mods/own.jar"].contains("update"));
  // The identification is limited to the folder asked for, so the pack never got an entry.
  EXPECT_FALSE(files.contains("resourcepacks/p.zip")) << files.dump();

  // A second check replaces what the first recorded.
  modrinth.add_update(b, version("b2", "B", "2024-03-01T00:00:00Z").json());
  // The answers swap: a.jar's newest is now its own version, so the a2 recorded before must go,
  // and b.jar gains b2.
  modrinth.add_update(a, version("a1", "A", "2024-01-01T00:00:00Z").json());
  auto again = check("mod");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(item(again.value, "a.jar")->at("update").is_null()) << again.text;
  EXPECT_EQ(item(again.value, "b.jar")->at("update")["versionId"], "b2");
}

TEST_F(ContentUpdates, AKindWithoutLinkedFilesAsksForNoVersion) {
  write_file(game_dir() / "shaderpacks" / "own.zip", "mine");
  auto r = check("shaderpack");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_FALSE(r.value[0].contains("update"));
  EXPECT_EQ(modrinth.count("/v2/version_files/update"), 0u);
  // The same text as the plain listing, so the check added nothing to it.
  EXPECT_EQ(r.text, call("content_list", {{"instanceId", "f"}, {"kind", "shaderpack"}}).text);
}

TEST_F(ContentUpdates, AFileReplacedDuringTheCheckGetsNothingFromIt) {
  const std::string a = linked("mods", "a.jar", "a-bytes", version("a1", "A", "2024-01-01T00:00:00Z"));
  const std::string newer = version("a2", "A", "2024-02-01T00:00:00Z").json();
  // While Modrinth answers, the user puts another file under the same name
  // and the folder is listed.
  modrinth.server().route("/v2/version_files/update", [&](const varu::testing::RecordedRequest&) {
    // Runs after the candidates were collected and before their results are recorded. The answer
    // still offers a2 for the old SHA-1, which the entry no longer has.
    write_file(game_dir() / "mods" / "a.jar", "another file, longer than the first");
    EXPECT_TRUE(content::content_list(target(), content::ContentFolder::Mods));
    return varu::testing::Reply{.body = json{{a, json::parse(newer)}}.dump(), .content_type = "application/json"};
  });
  auto r = check("mod");
  ASSERT_TRUE(r.ok) << r.text;
  // Shows that the handler ran, and with it the replacement; otherwise a missing `update` would
  // prove nothing.
  EXPECT_EQ(modrinth.count("/v2/version_files/update"), 1u);
  EXPECT_FALSE(item(r.value, "a.jar")->contains("update")) << r.text;
  EXPECT_FALSE(index()["files"]["mods/a.jar"].contains("update"));
}

TEST_F(ContentUpdates, FiveHundredModsInThreeChannelsAreThreeRequests) {
  // One request goes out per channel: `i % 3` splits the 500 files into 167 release, 167 beta and
  // 166 alpha.
  const char* const types[] = {"release", "beta", "alpha"};
  for (int i = 0; i < 500; ++i) {
    const std::string id = fmt::format("m{}", i);
    const std::string sha1 = linked("mods", id + ".jar", "bytes of " + id,
                                    version(id + "v1", id, "2024-01-01T00:00:00Z", types[i % 3]));
    // True for 0, 50 and so on up to 450, so ten files get an offer, spread over the three
    // channels: 0 is a release, 50 an alpha, 100 a beta.
    if (i % 50 == 0) modrinth.add_update(sha1, version(id + "v2", id, "2024-06-01T00:00:00Z").json());
  }
  auto r = check("mod");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 500u);
  EXPECT_EQ(modrinth.count("/v2/version_files/update"), 3u);
  int offered = 0;
  // `contains` has to come first, as indexing a const object with a missing key is undefined. Each
  // true adds 1.
  for (const json& i : r.value) offered += i.contains("update") && !i["update"].is_null();
  EXPECT_EQ(offered, 10);
}

TEST_F(ContentUpdates, AFailedLookupIsTheAnswerAndRecordsNothing) {
  linked("mods", "a.jar", "a-bytes", version("a1", "A", "2024-01-01T00:00:00Z"));
  // The error comes after the files were identified and before an update is recorded, so the index
  // shows which step got through.
  modrinth.route("/v2/version_files/update", {{.status = 400, .body = R"({"error":"x","description":"y"})"}});
  auto r = check("mod");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "modrinth_bad_request") << r.text;
  // The identification's link stays; no update was recorded.
  const json entry = index()["files"]["mods/a.jar"];
  EXPECT_TRUE(entry.contains("modrinth"));
  EXPECT_FALSE(entry.contains("update"));
}

TEST_F(ContentUpdates, AnUnknownInstanceOrKindIsRefused) {
  auto unknown = call("content_check_updates", {{"instanceId", "nope"}, {"kind", "mod"}});
  EXPECT_EQ(unknown.code(), "instance_not_found") << unknown.text;
  auto bad_kind = call("content_check_updates", {{"instanceId", "f"}, {"kind", "world"}});
  ASSERT_FALSE(bad_kind.ok);
  // A bad `kind` fails as an argument, with plain text where the unknown instance has a code.
  EXPECT_TRUE(bad_kind.value.is_string()) << bad_kind.text;
  // Both are refused before the identification, the first step that could reach Modrinth.
  EXPECT_EQ(modrinth.total_requests(), 0u);
}

}  // namespace
}  // namespace varu::app
