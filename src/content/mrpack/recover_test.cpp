#include "content/mrpack/recover.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/modrinth/modrinth_test_support.h"
#include "content/mrpack/download_jobs.h"
#include "content/mrpack/mrpack_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varu::testing::TempDir;

TEST(PackFileSha1, HashesTheWholeFileOrNamesIt) {
  TempDir dir;
  const std::string big(600'000, 'x');  // past two read chunks
  EXPECT_EQ(*pack_file_sha1(dir.write("big.mrpack", big)), testing::sha1_hex(big));
  EXPECT_EQ(*pack_file_sha1(dir.write("empty.mrpack", "")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const auto missing = pack_file_sha1(dir / "none.mrpack");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::IoError>()->path, dir / "none.mrpack");
}

class Recover : public ModrinthTest {};

TEST_F(Recover, LinksOnlyHashesOfModpackFiles) {
  const std::string pack(40, 'a'), jar(40, 'b');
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
  fake_.add_version("PV", version("PV", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "pack.mrpack"), {pack});
  fake_.add_version("JV", version("JV", jar, "mod.jar"), {jar});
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
  PackFile both{"mods/a.jar", 5, std::string(40, 'A'), std::string(128, 'B'), false, {"https://a", "https://b"}};
  auto job = pack_file_download_job(both, "/g/mods/a.jar");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->urls, both.urls);
  EXPECT_EQ(job->size, 5u);
  EXPECT_EQ(core::digest_hex(*job->digest), std::string(128, 'b'));
  PackFile sha1_only{"mods/b.jar", 0, std::string(40, 'a'), std::nullopt, false, {"https://a"}};
  job = pack_file_download_job(sha1_only, "/g/mods/b.jar");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->size);  // size 0: no size check
  EXPECT_EQ(job->digest->kind(), core::HashKind::Sha1);
  EXPECT_EQ(log.count("mods/b.jar has no SHA-512 in the pack, checking its SHA-1"), 1u);
  EXPECT_EQ(log.count("mods/a.jar has no SHA-512"), 0u);
  sha1_only.sha1 = "zz";
  EXPECT_TRUE(pack_file_download_job(sha1_only, "x").error().is<core::InvalidInputError>());

  // Staged jobs: the k-th planned download is staging file k, and the folder starts empty.
  dir.write("staging/old", "left from a failed update");
  const auto staged = staged_download_jobs(dir / "staging", {{1, "mods/b.jar"}, {0, "mods/a.jar"}, {0, "x"}},
                                           {both, PackFile{"mods/b.jar", 1, std::string(40, 'a'), {}, false, {}}});
  ASSERT_TRUE(staged) << staged.error().to_string();
  ASSERT_EQ(staged->size(), 3u);
  EXPECT_EQ((*staged)[2].dest, (dir / "staging" / "2").string());
  EXPECT_FALSE(fs::exists(dir / "staging" / "old"));
}

}  // namespace
}  // namespace varu::content
