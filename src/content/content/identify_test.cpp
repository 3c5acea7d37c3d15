/*
 * Runs identification against a fake Modrinth server, with a temporary instance and a clock moved
 * by hand. The usual path is to put files on disk, register versions by hash, call `identify` and
 * then read the saved index and the recorded requests. Some tests seed the index between runs to
 * start from a state such as a link without a hash. The two pure steps, choosing and hashing, are
 * tested on their own first.
 */
#include "content/content/identify.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/async/manual_clock.h"
#include "content/content/listing.h"
#include "content/modrinth/modrinth_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::FakeModrinth;
using varu::testing::Reply;

constexpr std::uint64_t kNow = 1'800'000'000;

// Has one incompatible and one required dependency, so a stored link with a single incompatible
// record shows that the required one was filtered out. `extra` is spliced in before the closing
// brace and must begin with a comma when it isn't empty. Doubled braces are fmt escapes for single
// ones.
std::string version_json(const std::string& id, const std::string& project, const std::string& extra = "") {
  return fmt::format(R"({{"id":"{}","project_id":"{}","version_number":"1.{}","version_type":"release",)"
                     R"("date_published":"2024-01-01T00:00:00Z","dependencies":[)"
                     R"({{"project_id":"X","dependency_type":"incompatible"}},)"
                     R"({{"project_id":"Y","dependency_type":"required"}}]{}}})",
                     id, project, id, extra);
}

class Identify : public ModrinthTest {
 protected:
  ContentTarget target = icon_cache_dir(core::Paths{dir_.path()}, "i", "1.20.1", game::Loader::Fabric, std::nullopt);
  fs::path index_path = content_index_path(target.meta_dir);
  // Miss times come from the calendar time, the second argument, so a run stores exactly `kNow`
  // until a test advances the clock.
  core::async::ManualClock clock{core::async::Clock::time_point{} + std::chrono::hours(1000),
                                 std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};

  fs::path put(const std::string& rel, const std::string& bytes) { return dir_.write("instances/i/minecraft/" + rel, bytes); }
  core::Status identify(std::vector<ContentFolder> folders = {kContentFolders.begin(), kContentFolders.end()}) {
    return content_identify(target, client(), folders, {}, &clock);
  }
  Index index() const { return load_content_index(index_path); }
  // The hashes sent in the given request, counted from 0; empty when there were fewer requests.
  std::vector<std::string> asked(std::size_t request = 0) {
    const auto requests = fake_.requests("/v2/version_files");
    if (request >= requests.size()) return {};
    return FakeModrinth::string_array(nlohmann::json::parse(requests[request].body)["hashes"].dump());
  }
};

TEST(IdentifyChoice, WhoIsAskedAndWithWhichHash) {
  const Identified link{.project_id = "P", .version_id = "V"};
  struct Case {
    const char* name;
    IndexEntry entry;
    std::optional<std::optional<std::string>> want;
  };
  // Becomes an outer optional that holds an empty inner one, meaning "look it up, but hash the
  // file first". A bare `std::nullopt` in the table is an empty outer optional, meaning "don't
  // look it up".
  const std::optional<std::string> hash_it;
  // The limit is inclusive: 3600 s elapsed still waits, 3601 s asks. A miss in the future counts
  // as 0 s elapsed instead of wrapping around in the unsigned subtraction. A link is tested before
  // the miss time, so "linked without hash" is hashed even though it was missed just now.
  const Case cases[] = {
      {"new", {}, hash_it},
      {"hashed, never asked", {.sha1 = "s"}, std::optional<std::string>("s")},
      {"linked", {.sha1 = "s", .modrinth = link}, std::nullopt},
      {"linked without hash", {.modrinth = link, .missed_at = kNow}, hash_it},
      {"missed just now", {.sha1 = "s", .missed_at = kNow}, std::nullopt},
      {"missed 3600 s ago", {.sha1 = "s", .missed_at = kNow - 3600}, std::nullopt},
      {"missed 3601 s ago", {.sha1 = "s", .missed_at = kNow - 3601}, std::optional<std::string>("s")},
      {"missed in the future", {.sha1 = "s", .missed_at = kNow + 99999}, std::nullopt},
      {"missed without hash", {.missed_at = kNow}, hash_it},
  };
  for (const Case& c : cases) EXPECT_EQ(identify_choice(c.entry, kNow), c.want) << c.name;
}

TEST(HashCandidates, KnownHashesUnreadAndFailuresWithout) {
  varu::testing::TempDir dir;
  std::vector<IdentifyCandidate> in;
  // File i holds i bytes, so the first one is empty and must still get both digests.
  for (int i = 0; i < 20; ++i) {
    const fs::path p = dir.write(fmt::format("f{}.jar", i), std::string(static_cast<std::size_t>(i), 'x'));
    in.push_back({{.name = p.filename().string(), .key = "mods/" + p.filename().string(), .path = p}, std::nullopt});
  }
  // There is no file at this path, which doesn't matter because a known SHA-1 returns before any
  // read.
  in.push_back({{.key = "mods/known.jar", .path = dir / "missing-but-known.jar"}, std::string(40, 'a')});
  in.push_back({{.key = "mods/gone.jar", .path = dir / "gone.jar"}, std::nullopt});
  const auto out = hash_candidates(in);
  ASSERT_EQ(out.size(), in.size());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(out[i].hashes);
    EXPECT_EQ(out[i].item, in[i].item);
    EXPECT_EQ(out[i].hashes->sha1, core::sha1_hex(std::string(static_cast<std::size_t>(i), 'x')));
    EXPECT_EQ(out[i].hashes->sha512.size(), 128u);
  }
  // Both lack hashes for different reasons: number 20 was skipped for its known SHA-1, number 21
  // couldn't be read.
  EXPECT_FALSE(out[20].hashes);
  EXPECT_FALSE(out[21].hashes);
}

TEST_F(Identify, HitsAndMissesAreStoredAndMissesWaitAnHour) {
  put("mods/known.jar", "known bytes");
  put("mods/unknown.jar", "unknown bytes");
  put("resourcepacks/pack.zip", "pack bytes");
  fs::create_directories(target.game_dir / "resourcepacks/folder-pack");
  const std::string known = core::sha1_hex("known bytes");
  fake_.add_version("V1", version_json("V1", "P1"), {known});
  // An empty slug beside a filled title shows that the two are taken over independently.
  fake_.add_project("P1", "", R"({"id":"P1","slug":"","title":"Known Mod"})");

  ASSERT_TRUE(identify()) << "first";
  const Index after = index();
  const IndexEntry& hit = after.files.at("mods/known.jar");
  EXPECT_EQ(hit.sha1, known);
  EXPECT_EQ(hit.sha512->size(), 128u);
  ASSERT_TRUE(hit.modrinth);
  EXPECT_EQ(hit.modrinth->project_id, "P1");
  EXPECT_EQ(hit.modrinth->version_id, "V1");
  EXPECT_EQ(hit.modrinth->slug, std::nullopt);  // empty slugs are left out
  EXPECT_EQ(hit.modrinth->title, "Known Mod");
  ASSERT_EQ(hit.modrinth->incompatible.size(), 1u);
  EXPECT_EQ(hit.missed_at, std::nullopt);
  for (const char* key : {"mods/unknown.jar", "resourcepacks/pack.zip"}) {
    const IndexEntry& miss = after.files.at(key);
    EXPECT_TRUE(miss.sha1) << key;
    EXPECT_FALSE(miss.modrinth) << key;
    EXPECT_EQ(miss.missed_at, kNow) << key;
  }
  // Two jars and the zip.
  EXPECT_EQ(asked().size(), 3u);  // the pack folder is never asked about
  EXPECT_EQ(fake_.count("/v2/projects"), 1u);

  // Within the hour nothing is asked; at 3601 s the misses are asked with
  // their stored hashes.
  clock.advance(std::chrono::seconds(3600));
  ASSERT_TRUE(identify());
  EXPECT_EQ(fake_.count("/v2/version_files"), 1u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(identify());
  ASSERT_EQ(fake_.count("/v2/version_files"), 2u);
  // Only the two misses: known.jar now has a link and a SHA-1, so it is no candidate.
  EXPECT_EQ(asked(1).size(), 2u);
  // A repeated miss stores the new time, so the wait starts over from here.
  EXPECT_EQ(index().files.at("mods/unknown.jar").missed_at, kNow + 3601);
}

TEST_F(Identify, AStoredHashIsAskedWithoutReadingTheFile) {
  put("mods/a.jar", "bytes");
  // Listing creates the index entry that the test then edits.
  ASSERT_TRUE(content_list(target, ContentFolder::Mods));
  Index seeded = index();
  seeded.files.at("mods/a.jar").sha1 = std::string(40, 'A');  // not the file's, and upper case
  // One second past the wait, so the entry is due.
  seeded.files.at("mods/a.jar").missed_at = kNow - 3601;
  ASSERT_TRUE(write_content_index(seeded, index_path));
  fake_.add_version("V", version_json("V", "P"), {std::string(40, 'a')});
  ASSERT_TRUE(identify({ContentFolder::Mods}));
  // The request has the stored hash in lower case, which is neither the file's real hash nor the
  // text as stored. The link below shows that storing the answer lowers the case as well.
  EXPECT_EQ(asked(), std::vector<std::string>{std::string(40, 'a')});
  const Index now_index = index();
  const IndexEntry& entry = now_index.files.at("mods/a.jar");
  ASSERT_TRUE(entry.modrinth);
  EXPECT_EQ(entry.missed_at, std::nullopt);
}

TEST_F(Identify, ALinkedFileWithoutHashIsHashedAndKeepsItsLink) {
  put("mods/a.jar", "bytes");
  ASSERT_TRUE(content_list(target, ContentFolder::Mods));
  Index seeded = index();
  // A link with no SHA-1 makes the file a candidate for hashing.
  seeded.files.at("mods/a.jar").modrinth = Identified{.project_id = "OLD", .version_id = "OLDV"};
  ASSERT_TRUE(write_content_index(seeded, index_path));
  ASSERT_TRUE(identify({ContentFolder::Mods}));
  const Index now_index = index();
  const IndexEntry& entry = now_index.files.at("mods/a.jar");
  EXPECT_EQ(entry.sha1, core::sha1_hex("bytes"));
  ASSERT_TRUE(entry.modrinth);
  EXPECT_EQ(entry.modrinth->project_id, "OLD");
  // The server knows no version for this hash. A miss sets only the time and leaves an existing
  // link as it was.
  EXPECT_EQ(entry.missed_at, kNow);
  // Linked and hashed now: never asked again.
  ASSERT_TRUE(identify({ContentFolder::Mods}));
  EXPECT_EQ(fake_.count("/v2/version_files"), 1u);
}

TEST_F(Identify, TwoIdenticalFilesAreAskedOnceAndBothLinked) {
  put("mods/a.jar", "same");
  put("mods/b.jar.disabled", "same");
  fake_.add_version("V", version_json("V", "P"), {core::sha1_hex("same")});
  ASSERT_TRUE(identify({ContentFolder::Mods}));
  // The lookup list holds the hash twice but the request carries it once. Both files are linked
  // since each entry finds the version through its own SHA-1.
  EXPECT_EQ(asked().size(), 1u);
  const Index after = index();
  EXPECT_EQ(after.files.at("mods/a.jar").modrinth->version_id, "V");
  EXPECT_EQ(after.files.at("mods/b.jar.disabled").modrinth->version_id, "V");
}

TEST_F(Identify, AFailingTitleFetchIsOnlyLogged) {
  // The message is logged at debug level, so the capture has to include that level.
  varu::testing::LogCapture log(dir_, "varu_content::content=debug");
  put("mods/a.jar", "bytes");
  fake_.add_version("V", version_json("V", "P"), {core::sha1_hex("bytes")});
  fake_.server().route("/v2/projects", [](const varu::testing::RecordedRequest&) {
    return Reply{.status = 400, .body = R"({"error":"bad","description":"no"})", .content_type = "application/json"};
  });
  ASSERT_TRUE(identify({ContentFolder::Mods}));
  const Index now_index = index();
  const IndexEntry& entry = now_index.files.at("mods/a.jar");
  ASSERT_TRUE(entry.modrinth);
  // The version lookup had already succeeded, so the link is stored, only without the names.
  EXPECT_EQ(entry.modrinth->title, std::nullopt);
  EXPECT_EQ(entry.modrinth->slug, std::nullopt);
  EXPECT_EQ(log.count("couldn't fetch project names: "), 1u);
}

TEST_F(Identify, AFileChangedBetweenTheHoldsGetsNothing) {
  const fs::path jar = put("mods/a.jar", "old bytes");
  put("mods/b.jar", "other");
  fake_.add_version("V", version_json("V", "P"), {core::sha1_hex("old bytes"), core::sha1_hex("other")});
  // While the lookup is under way the file is replaced and listed again.
  auto replaced_once = [jar, target = target, inner = true](const varu::testing::RecordedRequest&) mutable {
    // Only the first request swaps the file; the flag is kept in the lambda's own state, hence
    // `mutable`.
    if (inner) {
      inner = false;
      { std::ofstream(jar, std::ios::binary) << "new, longer bytes"; }
      // The inner braces close the stream, so the new bytes are written out before this listing.
      // It updates the entry while `content_identify` is between its two holds of the lock.
      EXPECT_TRUE(content_list(target, ContentFolder::Mods));
    }
    // The answer still includes the old content's hash, so a match alone would link a.jar to the
    // wrong version.
    return Reply{.status = 200,
                 .body = fmt::format(R"({{"{}":{},"{}":{}}})", core::sha1_hex("old bytes"), version_json("V", "P"),
                                     core::sha1_hex("other"), version_json("V", "P")),
                 .content_type = "application/json"};
  };
  fake_.server().route("/v2/version_files", replaced_once);
  ASSERT_TRUE(identify({ContentFolder::Mods}));
  const Index after = index();
  const IndexEntry& changed = after.files.at("mods/a.jar");
  // The size went from 9 to 17 bytes, so the entry no longer matches the candidate even if the
  // file times were equal.
  EXPECT_EQ(changed.size, fs::file_size(jar));
  EXPECT_FALSE(changed.sha1);
  EXPECT_FALSE(changed.modrinth);
  EXPECT_FALSE(changed.missed_at);
  // The mismatch skips one entry, not the whole run.
  EXPECT_TRUE(after.files.at("mods/b.jar").modrinth);
}

TEST_F(Identify, ThousandAndOneFilesTakeThreeRequestsAndA429MidwayStoresNothing) {
  // Each file has different bytes, so no two hashes are merged and all 1001 must be asked about.
  for (int i = 0; i < 1001; ++i) put(fmt::format("mods/m{}.jar", i), fmt::format("jar {}", i));
  // The first request is answered, the second is refused until the client
  // gives up: the run fails and stores nothing of its lookup.
  fake_.route("/v2/version_files", {Reply{.status = 200, .body = "{}", .content_type = "application/json"},
                                    Reply{.status = 429, .headers = {{"Retry-After", "1"}}}});
  const auto failed = identify({ContentFolder::Mods});
  ASSERT_FALSE(failed);
  EXPECT_EQ(code_of(failed.error()), "modrinth_rate_limited") << failed.error().to_string();
  const Index refreshed = index();
  EXPECT_EQ(refreshed.files.size(), 1001u);  // the refresh was saved
  for (const auto& [key, entry] : refreshed.files) {
    // The files were hashed, but digests are saved only in the second hold of the lock, which a
    // failed lookup never reaches.
    ASSERT_FALSE(entry.sha1) << key;
    ASSERT_FALSE(entry.missed_at) << key;
  }

  fake_.route("/v2/version_files", {Reply{.status = 200, .body = "{}", .content_type = "application/json"}});
  // Drops the failed run's requests, so the count and the `asked` positions below start at 0.
  fake_.server().clear_requests();
  ASSERT_TRUE(identify({ContentFolder::Mods}));
  EXPECT_EQ(fake_.count("/v2/version_files"), 3u);
  // The batches together carry each hash once, with none lost at a boundary.
  EXPECT_EQ(asked(0).size() + asked(1).size() + asked(2).size(), 1001u);
  // An empty answer is a valid one and marks every file as missed.
  for (const auto& [key, entry] : index().files) ASSERT_EQ(entry.missed_at, kNow) << key;
}

TEST_F(Identify, NothingToAskSendsNothingAndWritesNothing) {
  ASSERT_TRUE(identify());
  EXPECT_EQ(fake_.total_requests(), 0u);
  // With no files the refresh changes nothing, so the index is not saved, and the empty candidate
  // list ends the run before the second hold.
  EXPECT_FALSE(fs::exists(index_path));
}

}  // namespace
}  // namespace varu::content
