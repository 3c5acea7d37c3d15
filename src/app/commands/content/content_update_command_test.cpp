/*
 * Tests checking for updates and applying them, against a fake Modrinth that knows files by their
 * SHA-1 and a fake file host that serves the new ones. The usual path is to write a linked file,
 * offer a newer version for its hash, run a command and then compare the answer, the folder and
 * the content.json index. Most update tests wait for the task's final record first, because the
 * files change while the task runs. The failure tests also check how far an update got before it
 * stopped.
 */
#include "app/commands/content/content_update_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "app/commands/content/content_command_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/listing.h"
#include "content/content/open_target.h"
#include "content/modrinth/client.h"
#include "core/util/hash.h"
#include "core/util/time.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/http_server.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using content::testing::FakeCdn;
using content::testing::FakeVersion;
using json = nlohmann::json;

std::string sha1_of(std::string_view bytes) {
  return core::digest_hex(core::digest_of_bytes(core::HashKind::Sha1, bytes));
}

// Works on one instance, "f". Its helpers build on each other: linked() puts a known file in
// place, offer() publishes a newer version for its hash, and updatable() does both for a mod.
class ContentUpdates : public testing::ContentCommandFixture {
 protected:
  content::ContentTarget target() { return content_target("f"); }
  std::filesystem::path game_dir() { return target().game_dir; }
  json index() {
    // Parsed without exceptions, so unreadable text gives a discarded value rather than a throw.
    // The file is read afresh each time, which lets a test compare before and after.
    return json::parse(varu::testing::TempDir::read(target().meta_dir / "content.json"), nullptr, false);
  }

  // A file in `folder` that Modrinth knows as `version` (of type `type`).
  std::string linked(const std::string& folder, const std::string& name, const std::string& bytes,
                     const FakeVersion& version) {
    write_file(game_dir() / folder / name, bytes);
    const std::string sha1 = sha1_of(bytes);
    // Registered under the hash of the bytes just written, since that hash is how the file is
    // matched to its version.
    modrinth.add_version(version.id, version.json(), {sha1});
    return sha1;
  }
  static FakeVersion version(const std::string& id, const std::string& project, const std::string& date,
                             const std::string& type = "release") {
    return FakeVersion{.id = id, .project = project, .game_versions = {"1.21"}, .type = type, .date = date};
  }
  // What Modrinth offers for `sha1`: version `id` of `project`, published
  // at `date`, with the files served by the file host.
  void offer(const std::string& sha1, const std::string& id, const std::string& project,
             const std::vector<FakeCdn::File>& files, const std::string& date = "2024-06-01T00:00:00Z") {
    FakeVersion v = version(id, project, date);
    v.files = json::array();
    // The file host numbers its files from 0 in the order they are served. Tests that override
    // "/files/0" or "/files/1" depend on the order of their offer() calls.
    for (const FakeCdn::File& f : files) v.files.push_back(cdn.serve(f));
    // Keyed by the hash of the old file, not of the new one: the question is what replaces the
    // file that is there.
    modrinth.add_update(sha1, v.json());
  }
  // A linked mod `name` ("{name} old") of version `id`0, offered `id`1 as
  // `new_name` ("{new_name} new").
  std::string updatable(const std::string& name, const std::string& id, const std::string& new_name) {
    // updatable("a.jar", "a", "a2.jar") writes "a.jar" holding "a.jar old" as version "a0", then
    // offers "a1" with the file "a2.jar" holding "a2.jar new".
    const std::string sha1 = linked("mods", name, name + " old", version(id + "0", id, "2024-01-01T00:00:00Z"));
    offer(sha1, id + "1", id, {{.filename = new_name, .bytes = new_name + " new"}});
    return sha1;
  }
  testing::Reply update(const std::vector<std::string>& files, const std::string& kind = "mod") {
    return call("content_update", {{"instanceId", "f"}, {"kind", kind}, {"files", files}});
  }
  // The update's final record.
  json run_update(const std::vector<std::string>& files, const std::string& kind = "mod") {
    auto r = update(files, kind);
    // EXPECT rather than ASSERT, which can only be used in a function returning void. A refused
    // call therefore gives back a null value and doesn't wait for a task that isn't there.
    EXPECT_TRUE(r.ok) << r.text;
    return r.ok ? ended(r.value["id"].get<std::string>()) : json();
  }
  std::string read(const std::string& folder, const std::string& name) {
    return varu::testing::TempDir::read(game_dir() / folder / name);
  }
  bool exists(const std::string& folder, const std::string& name) {
    return std::filesystem::exists(game_dir() / folder / name);
  }
  testing::Reply check(const std::string& kind) {
    return call("content_check_updates", {{"instanceId", "f"}, {"kind", kind}});
  }
  // The pointer leads into `list` and is valid only as long as the list lives. It is null for a
  // file that isn't listed, and the tests use it without asking, so they name files that must be
  // there.
  static const json* item(const json& list, const std::string& file) {
    for (const json& i : list)
      if (i.value("file", "") == file) return &i;
    return nullptr;
  }
};

// Three outcomes are told apart: a newer version gives an object, a linked file with nothing newer
// gives null, and a file without a link has no `update` key at all.
TEST_F(ContentUpdates, ChecksTheKindsLinkedFilesAndListsThem) {
  const std::string a = linked("mods", "a.jar", "a-bytes", version("a1", "A", "2024-01-01T00:00:00Z"));
  const std::string b = linked("mods", "b.jar", "b-bytes", version("b1", "B", "2024-01-01T00:00:00Z"));
  write_file(game_dir() / "mods" / "own.jar", "not on Modrinth");
  const std::string pack = linked("resourcepacks", "p.zip", "pack", version("p1", "P", "2024-01-01T00:00:00Z"));
  modrinth.add_update(a, version("a2", "A", "2024-02-01T00:00:00Z").json());
  modrinth.add_update(b, version("b1", "B", "2024-01-01T00:00:00Z").json());  // its own version: nothing newer

  // Taken before the check, so that the recorded checkedAt can be shown to come from this run.
  const std::uint64_t before = core::now_unix_secs();
  auto r = check("mod");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 3u) << r.text;
  EXPECT_EQ(item(r.value, "a.jar")->at("update"), (json{{"versionId", "a2"}, {"versionNumber", "v-a2"}}));
  EXPECT_TRUE(item(r.value, "b.jar")->at("update").is_null()) << r.text;
  EXPECT_FALSE(item(r.value, "own.jar")->contains("update")) << r.text;

  // One update request, for the two linked mods; the resource pack is not asked about.
  const auto asked = modrinth.requests("/v2/version_files/update");
  ASSERT_EQ(asked.size(), 1u);
  const json body = json::parse(asked[0].body);
  EXPECT_EQ(body["loaders"], json::array({"fabric"}));
  EXPECT_EQ(body["game_versions"], json::array({"1.21"}));
  // Only the number of hashes is compared, so their order in the request is left open.
  EXPECT_EQ(body["hashes"].size(), 2u);
  EXPECT_EQ(body.dump().find(pack), std::string::npos);

  const json files = index()["files"];
  EXPECT_GE(files["mods/a.jar"]["update"]["checkedAt"].get<std::uint64_t>(), before);
  EXPECT_EQ(files["mods/a.jar"]["update"]["available"]["versionId"], "a2");
  // The index leaves `available` out when nothing is newer, while the answer above writes the
  // whole `update` as null.
  EXPECT_FALSE(files["mods/b.jar"]["update"].contains("available"));
  EXPECT_FALSE(files["mods/own.jar"].contains("update"));
  // Only the mods folder has been checked so far, so the pack has no entry in the index yet.
  EXPECT_FALSE(files.contains("resourcepacks/p.zip")) << files.dump();

  // The resource pack check asks about the pack alone, with the packs' loaders.
  ASSERT_TRUE(check("resourcepack").ok);
  // Index 1 is the second request, as the mod check above sent the first.
  const json pack_body = json::parse(modrinth.requests("/v2/version_files/update").at(1).body);
  EXPECT_EQ(pack_body["hashes"], json::array({pack}));
  EXPECT_EQ(pack_body["loaders"], json::array({"minecraft", "vanilla", "canvas"}));

  // A second check replaces what the first recorded.
  modrinth.add_update(b, version("b2", "B", "2024-03-01T00:00:00Z").json());
  modrinth.add_update(a, version("a1", "A", "2024-01-01T00:00:00Z").json());
  auto again = check("mod");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(item(again.value, "a.jar")->at("update").is_null()) << again.text;
  EXPECT_EQ(item(again.value, "b.jar")->at("update")["versionId"], "b2");
}

// The file is listed but has no link, so no version can be asked for.
TEST_F(ContentUpdates, AKindWithoutLinkedFilesAsksForNoVersion) {
  write_file(game_dir() / "shaderpacks" / "own.zip", "mine");
  auto r = check("shaderpack");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_FALSE(r.value[0].contains("update"));
  EXPECT_EQ(modrinth.count("/v2/version_files/update"), 0u);
  // Without linked files a check answers exactly what a plain listing does, byte for byte.
  EXPECT_EQ(r.text, call("content_list", {{"instanceId", "f"}, {"kind", "shaderpack"}}).text);
}

// An answer belongs to the bytes that were asked about, not to the name, so the new "a.jar" must
// not inherit the result of the old one.
TEST_F(ContentUpdates, AFileReplacedDuringTheCheckGetsNothingFromIt) {
  const std::string a = linked("mods", "a.jar", "a-bytes", version("a1", "A", "2024-01-01T00:00:00Z"));
  const std::string newer = version("a2", "A", "2024-02-01T00:00:00Z").json();
  // While Modrinth answers, the user puts another file under the same name
  // and the folder is listed.
  modrinth.server().route("/v2/version_files/update", [this, a, newer](const varu::testing::RecordedRequest&) {
    write_file(game_dir() / "mods" / "a.jar", "another file, longer than the first");
    EXPECT_TRUE(content::content_list(target(), content::ContentFolder::Mods));
    // Still keyed by the old file's hash, just as it was asked.
    return varu::testing::Reply{.body = json{{a, json::parse(newer)}}.dump(), .content_type = "application/json"};
  });
  auto r = check("mod");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(modrinth.count("/v2/version_files/update"), 1u);
  // The key must be missing altogether; null would claim that the new file was checked and is
  // current.
  EXPECT_FALSE(item(r.value, "a.jar")->contains("update")) << r.text;
  EXPECT_FALSE(index()["files"]["mods/a.jar"].contains("update"));
}

// The number of requests follows the release channels and not the files, so 500 mods must not mean
// 500 requests.
TEST_F(ContentUpdates, FiveHundredModsInThreeChannelsAreThreeRequests) {
  const char* const types[] = {"release", "beta", "alpha"};
  for (int i = 0; i < 500; ++i) {
    const std::string id = fmt::format("m{}", i);
    // i % 3 spreads the mods over the channels: 167 release, 167 beta and 166 alpha.
    const std::string sha1 = linked("mods", id + ".jar", "bytes of " + id,
                                    version(id + "v1", id, "2024-01-01T00:00:00Z", types[i % 3]));
    // Picks 0, 50, 100 and so on up to 450, ten mods in all. They fall into all three channels (0
    // is release, 50 alpha, 100 beta), so the total below is right only if all three answers are
    // used.
    if (i % 50 == 0) modrinth.add_update(sha1, version(id + "v2", id, "2024-06-01T00:00:00Z").json());
  }
  auto r = check("mod");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 500u);
  EXPECT_EQ(modrinth.count("/v2/version_files/update"), 3u);
  int offered = 0;
  // Each true adds 1. Mods that were checked and are current hold null and add nothing.
  for (const json& i : r.value) offered += i.contains("update") && !i["update"].is_null();
  EXPECT_EQ(offered, 10);
}

TEST_F(ContentUpdates, AFailedLookupIsTheAnswerAndRecordsNothing) {
  linked("mods", "a.jar", "a-bytes", version("a1", "A", "2024-01-01T00:00:00Z"));
  // Only the update lookup fails. Matching the file to its version uses another route and still
  // works.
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
  // An unknown kind is refused while the arguments are read and answers with a plain string; an
  // unknown instance gets as far as the handler and answers with a code.
  EXPECT_TRUE(bad_kind.value.is_string()) << bad_kind.text;
  EXPECT_EQ(modrinth.total_requests(), 0u);
}

// Follows one file through two updates in a row, from "a-1.0.jar" to "a-1.1.jar" to "a-1.2.jar".
TEST_F(ContentUpdates, AnUpdateSwapsTheFileKeepsTheOldOneAndRecordsTheNewVersion) {
  // The project is published too, because the index entry checked below takes its slug and title
  // from it.
  modrinth.add_project("a", "alpha", json{{"id", "a"}, {"slug", "alpha"}, {"title", "Alpha"}}.dump());
  const std::string old_sha1 = updatable("a-1.0.jar", "a", "a-1.1.jar");
  // No check has run before this: the job finds the newer version itself and doesn't depend on one
  // recorded earlier.
  auto r = update({"a-1.0.jar"});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["kind"], "content_update");
  EXPECT_EQ(r.value["title"], (json{{"code", "update"}, {"params", {{"name", "a-1.0.jar"}}}}));
  EXPECT_EQ(r.value["instanceId"], "f");
  // An update by file name can span several projects, so its record names none.
  EXPECT_FALSE(r.value.contains("projectId"));
  const json done = ended(r.value["id"].get<std::string>());
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(done["stage"]["code"], "replacingFiles");

  EXPECT_EQ(read("mods", "a-1.1.jar"), "a-1.1.jar new");
  EXPECT_EQ(read("mods", "a-1.0.jar.old"), "a-1.0.jar old");
  EXPECT_FALSE(exists("mods", "a-1.0.jar"));
  // The staging folder used for the download is gone once the files are in place.
  EXPECT_FALSE(std::filesystem::exists(target().meta_dir / "staging"));
  const json files = index()["files"];
  ASSERT_TRUE(files.contains("mods/a-1.1.jar")) << files.dump();
  // The entry moves to the new name; one left under the old name would describe a file that is no
  // longer there.
  EXPECT_FALSE(files.contains("mods/a-1.0.jar"));
  const json entry = files["mods/a-1.1.jar"];
  EXPECT_EQ(entry["size"], std::string("a-1.1.jar new").size());
  EXPECT_EQ(entry["sha1"], sha1_of("a-1.1.jar new"));
  EXPECT_TRUE(entry.contains("sha512"));
  EXPECT_EQ(entry["modrinth"]["versionId"], "a1");
  EXPECT_EQ(entry["modrinth"]["slug"], "alpha");
  EXPECT_EQ(entry["modrinth"]["title"], "Alpha");
  EXPECT_EQ(entry["replaced"], "a-1.0.jar.old");
  // A placed file carries no update claim until a check runs.
  EXPECT_FALSE(entry.contains("update"));
  EXPECT_FALSE(entry.contains("meta"));

  // The next update of the file deletes the backup the first one left.
  offer(sha1_of("a-1.1.jar new"), "a2", "a", {{.filename = "a-1.2.jar", .bytes = "a-1.2.jar new"}},
        "2024-09-01T00:00:00Z");
  EXPECT_EQ(run_update({"a-1.1.jar"})["state"], "done");
  // One backup is kept, not a growing chain: the entry's `replaced` name tells which one to
  // delete.
  EXPECT_FALSE(exists("mods", "a-1.0.jar.old"));
  EXPECT_EQ(read("mods", "a-1.1.jar.old"), "a-1.1.jar new");
  EXPECT_EQ(read("mods", "a-1.2.jar"), "a-1.2.jar new");
  EXPECT_EQ(index()["files"]["mods/a-1.2.jar"]["replaced"], "a-1.1.jar.old");
}

TEST_F(ContentUpdates, NamesOfTheSwappedFiles) {
  // One swap: the name before, the files of the offered version, and the names that the new and
  // the old file must end up with. In every case the first of `files` is the one expected on disk.
  struct Case {
    const char* old_name;
    std::vector<FakeCdn::File> files;
    const char* new_name;
    const char* backup;
  };
  const std::vector<Case> cases = {
      // A turned-off file stays turned off under its new name.
      {"x-1.0.jar.disabled", {{.filename = "x-1.1.jar", .bytes = "x new"}}, "x-1.1.jar.disabled",
       "x-1.0.jar.disabled.old"},
      // The same name: the old file is still kept.
      {"same.jar", {{.filename = "same.jar", .bytes = "same new"}}, "same.jar", "same.jar.old"},
      // No file marked primary: the first one.
      {"np-1.jar",
       {{.filename = "np-2.jar", .bytes = "np new", .primary = false},
        {.filename = "np-2-sources.jar", .bytes = "sources", .primary = false}},
       "np-2.jar", "np-1.jar.old"},
      // A Modrinth file name that can't stand in a folder is made safe.
      {"q-1.jar", {{.filename = "q:2?.jar", .bytes = "q new"}}, "q_2_.jar", "q-1.jar.old"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A project of its own for each case ("p0", "p1" and so on) keeps the version ids apart, as
    // all cases share one folder and one fake Modrinth.
    const std::string project = "p" + std::to_string(n++);
    const std::string sha1 =
        linked("mods", c.old_name, std::string(c.old_name) + " old", version(project + "0", project, "2024-01-01T00:00:00Z"));
    offer(sha1, project + "1", project, c.files);
    EXPECT_EQ(run_update({c.old_name})["state"], "done") << c.old_name;
    EXPECT_EQ(read("mods", c.new_name), c.files.front().bytes) << c.old_name;
    EXPECT_EQ(read("mods", c.backup), std::string(c.old_name) + " old") << c.old_name;
    const json files = index()["files"];
    ASSERT_TRUE(files.contains("mods/" + std::string(c.new_name))) << files.dump();
    // `replaced` holds the backup's bare name, without the folder that the index key carries.
    EXPECT_EQ(files["mods/" + std::string(c.new_name)]["replaced"], c.backup);
    // For "same.jar" the old and the new key are the same, so the entry must be there and this
    // check doesn't apply.
    if (std::string_view(c.old_name) != c.new_name) {
      EXPECT_FALSE(files.contains("mods/" + std::string(c.old_name)));
    }
  }
  // Only the chosen file of a version is placed, not the others that come with it.
  EXPECT_FALSE(exists("mods", "np-2-sources.jar"));
}

TEST_F(ContentUpdates, TitlesAndFilesWithNothingToUpdate) {
  updatable("a.jar", "a", "a2.jar");
  write_file(game_dir() / "mods" / "own.jar", "not on Modrinth");
  linked("mods", "current.jar", "current", version("c0", "C", "2024-01-01T00:00:00Z"));

  // Files without a link, without an update, or not there at all are passed over.
  auto several = update({"own.jar", "current.jar", "gone.jar", "a.jar"});
  ASSERT_TRUE(several.ok) << several.text;
  // The title counts all four names, although only "a.jar" has an update.
  EXPECT_EQ(several.value["title"], (json{{"code", "updateFiles"}, {"params", {{"count", 4}}}}));
  EXPECT_EQ(ended(several.value["id"].get<std::string>())["state"], "done");
  EXPECT_EQ(read("mods", "a2.jar"), "a2.jar new");
  EXPECT_EQ(read("mods", "own.jar"), "not on Modrinth");
  EXPECT_EQ(read("mods", "current.jar"), "current");

  // None: still a task through all three stages, done, with the index rewritten.
  std::filesystem::remove(target().meta_dir / "content.json");
  auto none = update({});
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.value["title"], (json{{"code", "updateFiles"}, {"params", {{"count", 0}}}}));
  const json done = ended(none.value["id"].get<std::string>());
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["stage"]["code"], "replacingFiles");
  EXPECT_TRUE(std::filesystem::exists(target().meta_dir / "content.json"));
}

// The names are a path with a folder, a device name reserved on Windows, the parent folder and a
// name ending in a dot. The call itself is accepted each time; the task is what fails.
TEST_F(ContentUpdates, ABadFileNameFailsTheTask) {
  for (const char* bad : {"a/b.jar", "con.jar", "..", "x.jar."}) {
    const json done = run_update({bad});
    EXPECT_EQ(done["state"], "failed") << bad;
    EXPECT_EQ(done["error"]["code"], "invalid_input") << bad << done.dump();
    EXPECT_TRUE(done["error"]["message"].get<std::string>().starts_with(fmt::format("Invalid file name \"{}\" (", bad)))
        << done.dump();
  }
  // None of the names led to a download.
  EXPECT_EQ(cdn.server.requests().size(), 0u);
}

// The first file's swap works and the second one's new name is already in use, which shows that
// swaps are made one by one and not undone together.
TEST_F(ContentUpdates, ANewNameTakenStopsAtThatFileAndLeavesTheIndexAlone) {
  updatable("a-1.jar", "a", "a-2.jar");
  updatable("b-1.jar", "b", "b-2.jar");
  write_file(game_dir() / "mods" / "b-2.jar", "someone else's");
  ASSERT_TRUE(check("mod").ok);  // links and lists them all first
  // Taken after the check, which itself writes the index; an earlier copy would differ for that
  // reason alone.
  const std::string before = varu::testing::TempDir::read(target().meta_dir / "content.json");

  const json done = run_update({"a-1.jar", "b-1.jar"});
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"]["code"], "content_name_taken") << done.dump();
  // The error names the new file that is in the way, not the "b-1.jar" that was asked for.
  EXPECT_EQ(done["error"]["params"]["file"], "b-2.jar");
  EXPECT_EQ(read("mods", "a-2.jar"), "a-2.jar new");  // the first stays swapped
  EXPECT_EQ(read("mods", "b-1.jar"), "b-1.jar old");
  EXPECT_EQ(read("mods", "b-2.jar"), "someone else's");
  // The file that couldn't be swapped still has its own name and leaves no backup.
  EXPECT_FALSE(exists("mods", "b-1.jar.old"));
  // The index matches byte for byte although "a-2.jar" is already in place: a run that stops
  // halfway doesn't write it.
  EXPECT_EQ(varu::testing::TempDir::read(target().meta_dir / "content.json"), before);
}

TEST_F(ContentUpdates, AFailedDownloadSwapsNothing) {
  updatable("a.jar", "a", "a2.jar");
  updatable("b.jar", "b", "b2.jar");
  updatable("c.jar", "c", "c2.jar");
  // updatable() served the files in the order a, b, c, so they are 0, 1 and 2. The route is set
  // afterwards, so that it replaces the working answer.
  cdn.server.route("/files/1", varu::testing::Reply{.status = 404});  // b's file
  ASSERT_TRUE(check("mod").ok);
  const std::string before = varu::testing::TempDir::read(target().meta_dir / "content.json");

  const json done = run_update({"a.jar", "b.jar", "c.jar"});
  EXPECT_EQ(done["state"], "failed") << done.dump();
  // The task stopped at the download stage, before the stage that replaces files. That is why a
  // and c are untouched, although their own downloads were fine.
  EXPECT_EQ(done["stage"]["code"], "downloadingUpdates");
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(read("mods", std::string(name) + ".jar"), std::string(name) + ".jar old");
    EXPECT_FALSE(exists("mods", std::string(name) + "2.jar")) << name;
    EXPECT_FALSE(exists("mods", std::string(name) + ".jar.old")) << name;
  }
  EXPECT_EQ(varu::testing::TempDir::read(target().meta_dir / "content.json"), before);
}

TEST_F(ContentUpdates, AFileNotServedSecurelyFailsBeforeAnyDownload) {
  updatable("a.jar", "a", "a2.jar");
  const std::string b = linked("mods", "b.jar", "b old", version("b0", "b", "2024-01-01T00:00:00Z"));
  FakeVersion plain = version("b1", "b", "2024-06-01T00:00:00Z");
  // Written by hand and not served by the file host, because the test needs an address with plain
  // http.
  plain.files = json::array({{{"url", "http://files.example.org/b2.jar"}, {"filename", "b2.jar"},
                              {"hashes", json::object()}, {"size", 5}, {"primary", true}}});
  modrinth.add_update(b, plain.json());
  const json done = run_update({"a.jar", "b.jar"});
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"]["code"], "content_insecure_url") << done.dump();
  EXPECT_EQ(done["error"]["message"], "This file isn't served over a secure connection.");
  // a.jar comes first and its own file is fine, yet it was not fetched: the addresses of all files
  // are checked before the first download.
  EXPECT_EQ(cdn.server.requests().size(), 0u);
  EXPECT_EQ(read("mods", "a.jar"), "a.jar old");
}

// Holds the download open with a condition variable, so the listing and the cancel both happen for
// certain while it is running.
TEST_F(ContentUpdates, TheListAnswersWhileTheDownloadIsHeldAndACancelSwapsNothing) {
  updatable("a.jar", "a", "a2.jar");
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, release = false;
  // Called by the test and also handed to the guard below. A second call does no harm, since the
  // flag simply stays true.
  const auto let_go = [&] {
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
  };
  // The fixture's file host stops before these go, the held answer let go.
  varu::testing::StopServerFirst stop_cdn_first{cdn.server, let_go};
  cdn.server.route("/files/0", [&](const varu::testing::RecordedRequest&) {
    std::unique_lock lock(m);
    reached = true;
    cv.notify_all();
    // The wait gives up the lock, so let_go can set the flag, and it has a time limit, so a test
    // that fails early doesn't hang the server.
    cv.wait_for(lock, varu::testing::timeouts::event(), [&] { return release; });
    return varu::testing::Reply{.body = "a2.jar new"};
  });
  auto r = update({"a.jar"});
  ASSERT_TRUE(r.ok) << r.text;
  {
    std::unique_lock lock(m);
    // Goes on only once the download has begun; a cancel sent earlier would test a task that
    // hadn't got that far.
    ASSERT_TRUE(cv.wait_for(lock, varu::testing::timeouts::event(), [&] { return reached; }));
  }
  auto listed = call("content_list", {{"instanceId", "f"}, {"kind", "mod"}});
  ASSERT_TRUE(listed.ok) << listed.text;
  // Just "a.jar": the file being downloaded doesn't appear in the list.
  EXPECT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(call("task_cancel", {{"taskId", r.value["id"].get<std::string>()}}).text, "null");
  // Released only after the cancel was accepted. The held answer then delivers the complete file,
  // so the cancel alone is what prevents the swap.
  let_go();
  const json done = ended(r.value["id"].get<std::string>());
  EXPECT_EQ(done["state"], "cancelled") << done.dump();
  EXPECT_FALSE(done.contains("error"));
  EXPECT_EQ(read("mods", "a.jar"), "a.jar old");
  EXPECT_FALSE(exists("mods", "a2.jar"));
}

}  // namespace
}  // namespace varu::app
