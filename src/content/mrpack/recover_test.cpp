/*
 * Tests hashing a pack file, linking hashes to Modrinth versions, planning pack downloads, and the
 * whole periodic run over a set of instances. Requests go to a fake Modrinth that is filled per
 * test and counts what it was asked, so the tests can also prove that a request was not made. The
 * tests of the run write instance configs and records to a temporary data folder, start the run,
 * then read the same files again to see what changed. Captured log text shows which path a run
 * took.
 */
#include "content/mrpack/recover.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/modrinth/modrinth_test_support.h"
#include "content/mrpack/download_jobs.h"
#include "content/mrpack/mrpack_test_support.h"
#include "core/util/fs.h"
#include "game/instance/instance_config.h"
#include "game/state/game.h"
#include "tests/support/log_capture.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varu::testing::TempDir;

TEST(PackFileSha1, HashesTheWholeFileOrNamesIt) {
  TempDir dir;
  const std::string big(600'000, 'x');  // past two read chunks
  // 600,000 bytes need at least three reads of 262,144, the last one partly filled, so hashing the
  // stale end of the buffer would show here.
  EXPECT_EQ(*pack_file_sha1(dir.write("big.mrpack", big)), testing::sha1_hex(big));
  // With an empty file the loop ends at its first read, and the result is the SHA-1 of no bytes.
  EXPECT_EQ(*pack_file_sha1(dir.write("empty.mrpack", "")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const auto missing = pack_file_sha1(dir / "none.mrpack");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::IoError>()->path, dir / "none.mrpack");
}

class Recover : public ModrinthTest {};

TEST_F(Recover, LinksOnlyHashesOfModpackFiles) {
  const std::string pack(40, 'a'), jar(40, 'b');
  // Builds a version with two files, the first under an unrelated hash, so a match has to be found
  // past the first entry.
  const auto version = [](std::string id, std::string sha1, std::string filename) {
    return json{{"id", id},
                {"project_id", "proj-" + id},
                {"version_number", "1"},
                {"files", json::array({json{{"url", "https://cdn.modrinth.com/x"},
                                            {"filename", "other.txt"},
                                            {"hashes", {{"sha1", std::string(40, 'c')}}},
                                            {"size", 1}},
                                       json{{"url", "https://cdn.modrinth.com/y"},
                                            {"filename", filename},
                                            {"hashes", {{"sha1", sha1}}},
                                            {"size", 1}}})}}
        .dump();
  };
  // The version gives its hash in capitals while the lookup uses lowercase. The link must still be
  // found, and under the lowercase key.
  fake_.add_version("PV", version("PV", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "pack.mrpack"), {pack});
  fake_.add_version("JV", version("JV", jar, "mod.jar"), {jar});
  // Three outcomes in one call: a pack file, a file that matches but is a jar, and a hash the fake
  // doesn't know. Just the first gives a link; the other two are left out without an error.
  const auto got = recover_modpack_record(client(), {pack, jar, std::string(40, 'd')});
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->at(pack), (PackLink{"proj-PV", "PV"}));

  const std::size_t before = fake_.total_requests();
  EXPECT_TRUE(recover_modpack_record(client(), {})->empty());
  EXPECT_EQ(fake_.total_requests(), before);  // no request for no hashes
}

TEST(PackFileDownloadJob, TakesEveryUrlTheSizeAndTheStrongerDigest) {
  TempDir dir;
  varu::testing::LogCapture log(dir, "varu_content::mrpack=info");
  // Both digests are in capitals and both are set. The job takes the SHA-512 and not the SHA-1,
  // and its digest prints in lowercase.
  PackFile both{"mods/a.jar", 5, std::string(40, 'A'), std::string(128, 'B'), false, {"https://a", "https://b"}};
  auto job = pack_file_download_job(both, "/g/mods/a.jar");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->urls, both.urls);
  EXPECT_EQ(job->size, 5u);
  EXPECT_EQ(core::digest_hex(*job->digest), std::string(128, 'b'));
  PackFile sha1_only{"mods/b.jar", 0, std::string(40, 'a'), std::nullopt, false, {"https://a"}};
  // With no SHA-512 the job falls back to SHA-1 and logs that, naming the file. The earlier job
  // for `a.jar` must not have logged it.
  job = pack_file_download_job(sha1_only, "/g/mods/b.jar");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->size);  // size 0: no size check
  EXPECT_EQ(job->digest->kind(), core::HashKind::Sha1);
  EXPECT_EQ(log.count("mods/b.jar has no SHA-512 in the pack, checking its SHA-1"), 1u);
  EXPECT_EQ(log.count("mods/a.jar has no SHA-512"), 0u);
  // "zz" isn't hex, so building the job fails as invalid input before anything is downloaded.
  sha1_only.sha1 = "zz";
  EXPECT_TRUE(pack_file_download_job(sha1_only, "x").error().is<core::InvalidInputError>());

  // Staged jobs: the k-th planned download is staging file k, and the folder starts empty.
  dir.write("staging/old", "left from a failed update");
  // The first number of each pair picks the pack file and the text is its path. File 0 is planned
  // twice, and each plan still gets its own place: the third goes to `staging/2`.
  const auto staged = staged_download_jobs(dir / "staging", {{1, "mods/b.jar"}, {0, "mods/a.jar"}, {0, "x"}},
                                           {both, PackFile{"mods/b.jar", 1, std::string(40, 'a'), {}, false, {}}});
  ASSERT_TRUE(staged) << staged.error().to_string();
  ASSERT_EQ(staged->size(), 3u);
  EXPECT_EQ((*staged)[2].dest, (dir / "staging" / "2").string());
  EXPECT_FALSE(fs::exists(dir / "staging" / "old"));
}

// A version of project `project` whose one file is `filename` with `sha1`.
std::string pack_version(const std::string& id, const std::string& project, const std::string& date,
                         const std::string& sha1, const std::string& filename = "pack.mrpack") {
  // The version number is the id with "n-" before it, so an update to `V2` is expected to show as
  // "n-V2" and the two can't be mixed up unnoticed.
  return json{{"id", id},
              {"project_id", project},
              {"version_number", "n-" + id},
              {"version_type", "release"},
              {"date_published", date},
              {"loaders", {"fabric"}},
              {"files", json::array({json{{"url", "https://cdn.modrinth.com/" + id},
                                          {"filename", filename},
                                          {"primary", true},
                                          {"hashes", {{"sha1", sha1}}},
                                          {"size", 1}}})}}
      .dump();
}

// A data folder with a game on top of it, plus helpers that write instances and records and
// register packs on the fake Modrinth. Tests call the helpers first and `run()` last, as the run
// reads what they wrote.
class Rebuild : public ModrinthTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, then the data folders are created for the configs that
    // `add` writes.
    ModrinthTest::SetUp();
    ASSERT_TRUE(core::ensure_data_layout(paths));
  }
  fs::path state_dir(const std::string& id) const { return paths.instance_dir(id) / ".varu"; }
  // A source of `std::nullopt` stands for an instance that isn't tied to any pack yet. `check` set
  // to false turns off its update check; otherwise the setting keeps its default.
  void add(const std::string& id, std::optional<game::InstanceSource> source, bool check = true) {
    game::InstanceConfig config = game::new_instance_config("Instance " + id, "1.21");
    config.source = std::move(source);
    if (!check) config.settings.check_pack_updates = false;
    ASSERT_TRUE(game::write_config_blocking(paths, id, config));
  }
  // Leaving out `link` gives the state the run looks for: a record with a hash but no link.
  // Passing no hash gives a record that can't be looked up.
  void add_record(const std::string& id, std::optional<std::string> sha1, std::optional<PackLink> link = {}) {
    PackRecord record;
    record.info.name = "Pack of " + id;
    record.info.version_id = "1.0";
    record.info.game_version = "1.21";
    record.source_sha1 = std::move(sha1);
    record.link = std::move(link);
    ASSERT_TRUE(write_pack_record(state_dir(id), record));
  }
  // Project `project`'s installed version `id` (pack hash `sha1`), with `next`
  // as the newer one its hash lookup answers.
  void serve_pack(const std::string& project, const std::string& id, const std::string& sha1, const std::string& next) {
    // The first call answers the lookup that links a hash to a version, the second the search for
    // something newer than that hash. The newer version is dated two months later and has a file
    // hash of its own.
    fake_.add_version(id, pack_version(id, project, "2026-01-01T00:00:00Z", sha1), {sha1});
    fake_.add_update(sha1, pack_version(next, project, "2026-03-01T00:00:00Z", std::string(40, 'f')));
  }
  std::optional<game::InstanceSource> source_of(const std::string& id) const {
    // Reads the config from disk, so a change held just in memory would not pass.
    return game::read_config(paths, id)->source;
  }
  core::Result<std::vector<PackUpdate>> run() { return rebuild_modpack_record(game, client()); }

  // `paths` has to stay declared before `game`, because members are initialised in declaration
  // order and `game` is created from it.
  core::Paths paths{dir_ / "data"};
  std::shared_ptr<game::Game> game = game::Game::create(game::GameOptions{.paths = paths});
  // Hashes that differ in their digit let a request body be traced back to the instances behind
  // it.
  const std::string h_imported = std::string(40, '1'), h_jar = std::string(40, '2'), h_linked = std::string(40, '3'),
                    h_off = std::string(40, '4'), h_followed = std::string(40, '5');
};

TEST_F(Rebuild, FollowsImportedPacksModrinthKnowsAndSearchesThemInTheSameRun) {
  varu::testing::LogCapture log(dir_, "varu_launcher_lib::commands::modpack=info");
  serve_pack("P", "V1", h_followed, "V2");
  serve_pack("Q", "W1", h_imported, "W2");
  fake_.add_version("J1", pack_version("J1", "M", "2026-01-01T00:00:00Z", h_jar, "mod.jar"), {h_jar});
  // This pack and the next are served although the run should not ask for them. Were one looked up
  // by mistake, it would be found and would show in the updates.
  serve_pack("L", "L1", h_linked, "L2");
  serve_pack("O", "O1", h_off, "O2");

  add("followed", game::SourceModrinth{"P", "V1"});
  // Same pack and version as "followed", so the check setting alone explains why it is absent from
  // the result.
  add("followed-off", game::SourceModrinth{"P", "V1"}, false);
  add("imported", std::nullopt);
  add_record("imported", h_imported);
  add("jar", std::nullopt);  // its hash is a mod's file on Modrinth
  add_record("jar", h_jar);
  add("linked", std::nullopt);  // unlinked by the player: never looked up
  add_record("linked", h_linked, PackLink{"L", "L1"});
  add("no-hash", std::nullopt);
  add_record("no-hash", std::nullopt);
  add("imported-off", std::nullopt, false);
  add_record("imported-off", h_off);
  // It has a source, though not a Modrinth one, so it is neither followed nor looked up in spite
  // of the hash in its record.
  add("other-launcher", game::SourceImport{"other"});
  add_record("other-launcher", h_off);
  add("plain", std::nullopt);

  const auto got = run();
  ASSERT_TRUE(got) << got.error().to_string();
  // "followed" comes first because it was collected while going over the instances; "imported"
  // joined after the lookup. Both are searched in the one run.
  EXPECT_EQ(*got, (std::vector<PackUpdate>{{"followed", "V1", "V2", "n-V2"}, {"imported", "W1", "W2", "n-W2"}}));

  // Only the two unlinked hashes were looked up, in one request.
  const auto lookups = fake_.requests("/v2/version_files");
  ASSERT_EQ(lookups.size(), 1u);
  auto hashes = json::parse(lookups[0].body)["hashes"].get<std::vector<std::string>>();
  // The order of hashes in the request isn't part of what is tested, so they are sorted before
  // comparing.
  std::ranges::sort(hashes);
  EXPECT_EQ(hashes, (std::vector<std::string>{h_imported, h_jar}));

  // The imported instance follows its version: its record's link first,
  // every other key kept, then its source.
  EXPECT_EQ(source_of("imported"), game::InstanceSource(game::SourceModrinth{"Q", "W1"}));
  const auto record = read_pack_record(state_dir("imported"));
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->link, (PackLink{"Q", "W1"}));
  // Adding the link rewrites the whole record, so the hash and name are checked to have survived
  // it.
  EXPECT_EQ((*record)->source_sha1, h_imported);
  EXPECT_EQ((*record)->info.name, "Pack of imported");
  for (const std::string id : {"jar", "no-hash", "imported-off", "plain"}) EXPECT_FALSE(source_of(id)) << id;
  // The jar's hash was found on Modrinth, but under a file name that isn't a pack's, so its record
  // stays without a link.
  EXPECT_FALSE((*read_pack_record(state_dir("jar")))->link);
  EXPECT_EQ(log.count("imported: its modpack file is Modrinth's Q W1: following it"), 1u) << log.text();
}

TEST_F(Rebuild, ALookupThatFailsChangesNothingAndTheSearchStillRuns) {
  varu::testing::LogCapture log(dir_, "varu_launcher_lib::commands::modpack=info");
  serve_pack("P", "V1", h_followed, "V2");
  serve_pack("Q", "W1", h_imported, "W2");
  add("followed", game::SourceModrinth{"P", "V1"});
  add("imported", std::nullopt);
  add_record("imported", h_imported);
  // Just the hash lookup is refused with 403. The update search uses another route and still gets
  // its answer.
  fake_.route("/v2/version_files", {varu::testing::Reply{.status = 403, .body = "{}"}});

  const auto got = run();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, (std::vector<PackUpdate>{{"followed", "V1", "V2", "n-V2"}}));
  EXPECT_FALSE(source_of("imported"));
  EXPECT_FALSE((*read_pack_record(state_dir("imported")))->link);
  EXPECT_EQ(log.count("modpack files not looked up on Modrinth: "), 1u) << log.text();
  // The one INFO line is the failed lookup, so no line about following an instance was logged.
  EXPECT_EQ(log.count("INFO"), 1u) << log.text();
}

TEST_F(Rebuild, ADamagedRecordOfAnInstanceWithoutSourceFailsTheRun) {
  serve_pack("P", "V1", h_followed, "V2");
  add("followed", game::SourceModrinth{"P", "V1"});
  add("damaged", std::nullopt);
  // JSON cut off after a key: the file exists but can't be parsed, which differs from having no
  // record.
  ASSERT_TRUE(core::write_atomic(state_dir("damaged") / "modpack.json", "{\"name\": "));
  // A damaged record of a followed instance isn't read at all.
  add("damaged-followed", game::SourceModrinth{"P", "V1"});
  ASSERT_TRUE(core::write_atomic(state_dir("damaged-followed") / "modpack.json", "["));

  const auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(code_of(got.error()), "modpack_record_unreadable") << got.error().to_string();
  // The run stops while still sorting the instances, before the lookup and the update search, so
  // nothing was requested, not even for "followed".
  EXPECT_EQ(fake_.total_requests(), 0u);

  fs::remove(state_dir("damaged") / "modpack.json");  // mended: the next run goes through
  const auto again = run();
  ASSERT_TRUE(again) << again.error().to_string();
  // The two updates belong to "followed" and "damaged-followed", whose record is still broken.
  // "damaged" now has no record and adds nothing.
  EXPECT_EQ(again->size(), 2u);
}

}  // namespace
}  // namespace varu::content
