/*
 * Tests the scanner, the version mapping and the Forge list builder on plain values, then
 * forge_versions through a fake maven server and a cache in a temporary folder. The fixture points
 * every source address at the fake, and each test sets the replies before it asks. Since fetched
 * documents stay fresh in the cache, tests that change a reply for an address already asked delete
 * the "meta" folder first. Request counts and recorded paths show when the network was left alone.
 */
#include "game/forge/versions.h"

#include <gtest/gtest.h>

#include "core/http/cache_test_support.h"
#include "game/install/loader_versions.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/temp_dir.h"

namespace varu::game::forge {
namespace {

// The order of the members matters: http_ is built from dir_'s path, so dir_ must come before it,
// and http_ is destroyed before the folder is. sources_ points to http_ and is valid only as long
// as the fixture lives.
class ForgeVersions : public ::testing::Test {
 protected:
  ForgeVersions() : http_{core::shared_http_client(), dir_.path() / "meta"} {
    sources_.http = &http_;
    sources_.forge_maven = fake_.forge_maven();
    sources_.neoforge_maven = fake_.neoforge_maven();
    sources_.forge_files = fake_.forge_files();
  }
  std::vector<std::string> versions(const std::vector<ForgeVersionEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.version);
    return out;
  }
  std::vector<std::string> recommended(const std::vector<ForgeVersionEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list)
      if (e.recommended) out.push_back(e.version);
    return out;
  }

  varu::testing::TempDir dir_;
  varu::testing::FakeLoaders fake_;
  core::Http http_;
  LoaderSources sources_;
};

TEST(MavenMetadataVersions, ScansVersionElementsAsText) {
  // The empty element is dropped, the one inside <latest> counts like the others, and the unclosed
  // " 2" at the end is ignored.
  EXPECT_EQ(maven_metadata_versions("<a><version>\n  1.20.1-47.2.0 \t</version><version></version>"
                                    "<latest><version>x&amp;y</version></latest><version> 2"),
            (std::vector<std::string>{"1.20.1-47.2.0", "x&amp;y"}));
  // "<versions>" must not be read as an opening tag, and the repeated "a" stays, because removing
  // duplicates isn't the scanner's job.
  EXPECT_EQ(maven_metadata_versions("<versions><version>a</version><version>a</version>"),
            (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(maven_metadata_versions("<metadata><versioning/></metadata>").empty());
  // The tag without its ">" must not match.
  EXPECT_TRUE(maven_metadata_versions("not xml at all <version").empty());
  // Unicode white space is trimmed too.
  EXPECT_EQ(maven_metadata_versions("<version>\xC2\xA0" "1.0\xE2\x80\x83</version>"), (std::vector<std::string>{"1.0"}));
}

TEST(NeoForgeMinecraftVersion, MapsVersionSchemes) {
  // Covers both number schemes, the "0." form, the "+" suffix and the refusals. "1.20.1-47.1.3"
  // shows that a Forge-style text isn't recognised as such: its numbers 1, 20 and 1 pass as the
  // three-number form and give "1.1.20", which isn't the 1.20.1 a user would ask for.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"20.2.86", "1.20.2"},         {"21.0.10-beta", "1.21"},
      {"21.1.77", "1.21.1"},         {"26.1.0.3", "26.1"},
      {"26.1.2.5-beta", "26.1.2"},   {"26.1.0.0-alpha.1+snapshot-1", "26.1-snapshot-1"},
      {"0.25w14craftmine.3-beta", "25w14craftmine"}, {"20.2", std::nullopt},
      {"1.20.1-47.1.3", "1.1.20"},   {"26.1.0", std::nullopt},
      {"21.1.1.1", std::nullopt},    {"0", std::nullopt},
      {"0.", std::nullopt},          {"a.b.c", std::nullopt},
      {"4294967296.1.1", std::nullopt}, {"21.1.1+x", "1.21.1-x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(neoforge_minecraft_version(in), out) << in;
}

TEST(ForgeBuildList, PicksBuildsAndMarksTheRecommendedOne) {
  // Eight texts leave three builds: the repeated 47.2.0 and its "-beta" form collapse into the
  // first, 1.19.4 belongs elsewhere, "1.20.1" has no dash and "1.20.1-" has an empty build.
  const std::vector<std::string> meta = {"1.20.1-47.2.0", "1.20.1-47.1.106", "1.20.1-47.2.0", "1.19.4-45.1.0",
                                         "1.20.1",        "1.20.1-",         "1.20.1-47.1.99", "1.20.1-47.2.0-beta"};
  // In turn: "recommended" beats "latest", "latest" serves when it is alone, a promoted build that
  // isn't listed gives the newest, and so does an empty map.
  const std::pair<std::map<std::string, std::string>, const char*> cases[] = {
      {{{"1.20.1-recommended", "47.1.106"}, {"1.20.1-latest", "47.2.0"}}, "47.1.106"},
      {{{"1.20.1-latest", "47.1.106"}}, "47.1.106"},
      {{{"1.20.1-recommended", "99.9.9"}}, "47.2.0"},
      {{}, "47.2.0"},
  };
  for (const auto& [promos, marked] : cases) {
    const auto list = forge_build_list(meta, "1.20.1", promos, Loader::Forge);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].version, "47.2.0");
    EXPECT_EQ(list[0].maven_version, "1.20.1-47.2.0");
    EXPECT_EQ(list[1].version, "47.1.106");  // numeric order: 106 > 99
    EXPECT_EQ(list[2].version, "47.1.99");
    for (const auto& e : list) {
      EXPECT_TRUE(e.stable);
      // Compares the flag on every entry, so a second marked build would fail as well as a missing
      // one.
      EXPECT_EQ(e.recommended, e.version == marked) << e.version;
      EXPECT_EQ(e.group, "net.minecraftforge");
      EXPECT_EQ(e.loader, Loader::Forge);
    }
  }
  // The trailing "-1.7.10" must not end up in the build.
  EXPECT_EQ(forge_build_list({"1.7.10-10.13.4.1614-1.7.10"}, "1.7.10", {}, Loader::Forge)[0].version, "10.13.4.1614");
  EXPECT_TRUE(forge_build_list({"1.19-41.0.1"}, "1.20.1", {}, Loader::Forge).empty());
}

TEST_F(ForgeVersions, ForgeListFromMavenAndPromotions) {
  fake_.forge_metadata({"1.20.1-47.2.0", "1.20.1-47.1.106", "1.19.4-45.1.0"});
  // The extra "homepage" member checks that unknown members of the document don't make it
  // unreadable. The promoted build is deliberately the older one, so falling back to the newest
  // would show up.
  fake_.promotions({.body = R"({"homepage":"x","promos":{"1.20.1-recommended":"47.1.106"}})"});
  auto list = forge_versions(sources_, "1.20.1", Loader::Forge);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(versions(*list), (std::vector<std::string>{"47.2.0", "47.1.106"}));
  EXPECT_EQ(recommended(*list), (std::vector<std::string>{"47.1.106"}));

  // The general entry point must give the same builds and order; the two flags are stable and
  // recommended.
  auto info = loader_versions_for(sources_, "1.20.1", Loader::Forge);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (std::vector<LoaderVersionInfo>{{"47.2.0", true, false}, {"47.1.106", true, true}}));
}

TEST_F(ForgeVersions, UnreadablePromotionsRecommendTheNewest) {
  fake_.forge_metadata({"1.20.1-47.1.106", "1.20.1-47.2.0"});
  // Three ways to fail: an error status, a promotion that is a number, and a document that isn't
  // an object.
  const varu::testing::Reply replies[] = {{.status = 500}, {.body = R"({"promos":{"1.20.1-latest":7}})"},
                                          {.body = "[]"}};
  for (const auto& reply : replies) {
    // Without this, a copy stored in an earlier round could answer in place of the new reply.
    std::filesystem::remove_all(dir_.path() / "meta");
    fake_.promotions(reply);
    auto list = forge_versions(sources_, "1.20.1", Loader::Forge);
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(recommended(*list), (std::vector<std::string>{"47.2.0"}));
  }
}

TEST_F(ForgeVersions, RefusalsAndEmptyAnswers) {
  auto fabric = forge_versions(sources_, "1.20.1", Loader::Fabric);
  ASSERT_FALSE(fabric);
  ASSERT_TRUE(fabric.error().is<core::InvalidInputError>());
  EXPECT_EQ(fabric.error().get<core::InvalidInputError>()->message, "Fabric has no installer.");
  // The second one is a snapshot name, which compares as older than 1.5.2 and so gets the same
  // empty list.
  for (const char* old : {"1.5.1", "24w14a"}) {
    auto none = forge_versions(sources_, old, Loader::Forge);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  // Covers all three calls above: neither the refusal nor the old versions may cause a request.
  EXPECT_TRUE(fake_.paths().empty());

  fake_.forge_metadata_reply({.body = "<metadata></metadata>"});
  fake_.promotions({.body = "{}"});
  // Sits exactly on the limit, where the comparison gives 0 and the request goes out; the count
  // below proves that the empty list came from the document.
  auto empty = forge_versions(sources_, "1.5.2", Loader::Forge);  // 1.5.2 itself is asked for
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(fake_.server().count("/forge/net/minecraftforge/forge/maven-metadata.xml"), 1u);

  // The empty metadata just fetched would still be fresh and hide the next reply.
  std::filesystem::remove_all(dir_.path() / "meta");
  // The bytes FF FE are never valid UTF-8, so the decoding fails before the scan.
  fake_.forge_metadata_reply({.body = "<version>\xff\xfe</version>"});
  auto bad = forge_versions(sources_, "1.20.1", Loader::Forge);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<core::InvalidDataError>()) << bad.error().to_string();

  // Unlike missing promotions, missing metadata is an error for the caller.
  fake_.forge_metadata_reply({.status = 404});
  std::filesystem::remove_all(dir_.path() / "meta");
  auto missing = forge_versions(sources_, "1.20.1", Loader::Forge);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<core::NetworkError>());
}

TEST_F(ForgeVersions, NeoForgeListsAndTheOldForgeArtifactOn1201) {
  // 21.3.1 and 20.2.86 map to 1.21.3 and 1.20.2 and must be left out. 21.1.100 before 21.1.77
  // needs a numeric comparison, as text would order them the other way.
  fake_.neoforge_metadata("neoforge", {"21.1.77", "21.1.100", "21.1.101-beta", "21.3.1", "20.2.86"});
  auto list = forge_versions(sources_, "1.21.1", Loader::NeoForge);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(versions(*list), (std::vector<std::string>{"21.1.101-beta", "21.1.100", "21.1.77"}));
  EXPECT_FALSE((*list)[0].stable);
  EXPECT_TRUE((*list)[1].stable);
  // The beta is the newest entry but is passed over for the newest stable one.
  EXPECT_EQ(recommended(*list), (std::vector<std::string>{"21.1.100"}));

  // Only betas now: both are listed and neither is recommended.
  fake_.neoforge_metadata("neoforge", {"21.4.0-beta", "21.4.1-beta"});
  std::filesystem::remove_all(dir_.path() / "meta");
  auto betas = forge_versions(sources_, "1.21.4", Loader::NeoForge);
  ASSERT_TRUE(betas);
  EXPECT_EQ(betas->size(), 2u);
  EXPECT_TRUE(recommended(*betas).empty());

  // 1.20.1: the old forge artifact's builds follow, without a request for
  // promotions.
  auto failing = forge_versions(sources_, "1.20.1", Loader::NeoForge);
  // The first document could be read, yet the call must fail and not return a list without the old
  // builds.
  ASSERT_FALSE(failing);  // the second document is missing
  fake_.neoforge_metadata("forge", {"1.20.1-47.1.3", "1.20.1-47.1.79"});
  auto old = forge_versions(sources_, "1.20.1", Loader::NeoForge);
  ASSERT_TRUE(old) << old.error().to_string();
  EXPECT_EQ(versions(*old), (std::vector<std::string>{"47.1.79", "47.1.3"}));
  EXPECT_EQ((*old)[0].group, "net.neoforged");
  EXPECT_EQ((*old)[0].artifact, "forge");
  EXPECT_EQ((*old)[0].loader, Loader::NeoForge);
  // With no promotions for NeoForge, the newest build is the marked one.
  EXPECT_EQ(recommended(*old), (std::vector<std::string>{"47.1.79"}));
  EXPECT_EQ(fake_.server().count("/files/net/minecraftforge/forge/promotions_slim.json"), 0u);

  // The artifact is "forge", but the group must still lead to the NeoForge maven.
  EXPECT_EQ(installer_maven_url(sources_, (*old)[0]),
            fake_.neoforge_maven() + "/net/neoforged/forge/1.20.1-47.1.79/forge-1.20.1-47.1.79-installer.jar");
  // The installer and its side file as the maven fake serves them.
  const std::string installer_path =
      "/neoforge/releases/net/neoforged/forge/1.20.1-47.1.79/forge-1.20.1-47.1.79-installer.jar";
  fake_.maven_file(installer_path, "installer bytes", std::string(40, 'c'));
  auto jar = core::send_checked(http_.client, core::HttpRequest{.url = installer_maven_url(sources_, (*old)[0])});
  ASSERT_TRUE(jar) << jar.error().to_string();
  EXPECT_EQ(jar->body, "installer bytes");
  // The checksum file lies at the installer's address with ".sha1" added.
  auto side = core::send_checked(http_.client, core::HttpRequest{.url = installer_maven_url(sources_, (*old)[0]) + ".sha1"});
  ASSERT_TRUE(side);
  EXPECT_EQ(side->body, std::string(40, 'c'));

  // Filled in by position, so the values must follow the order of the struct's fields.
  ForgeVersionEntry forge{"47.2.0", "1.20.1-47.2.0", "net.minecraftforge", "forge", true, true, Loader::Forge};
  EXPECT_EQ(installer_maven_url(sources_, forge),
            fake_.forge_maven() +
                "/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar");
}

TEST_F(ForgeVersions, OfflineWithAnOldCopyUsesIt) {
  fake_.forge_metadata({"1.20.1-47.2.0"});
  fake_.promotions({.body = "{}"});
  // Fills the cache while the server still runs.
  ASSERT_TRUE(forge_versions(sources_, "1.20.1", Loader::Forge));
  const std::string url = sources_.forge_maven + "/net/minecraftforge/forge/maven-metadata.xml";
  // Makes the stored metadata too old to be used without asking the server. The macro ends the
  // test if the helper hits a fatal failure, which by itself would only leave the helper.
  ASSERT_NO_FATAL_FAILURE(core::testing::age_cached_copy(http_, url));
  fake_.server().stop();
  // The refresh can't reach the stopped server, so the answer has to come from the aged copy and
  // not be a network error.
  auto list = forge_versions(sources_, "1.20.1", Loader::Forge);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(versions(*list), (std::vector<std::string>{"47.2.0"}));
}

}  // namespace
}  // namespace varu::game::forge
