/*
 * Runs profile fetches against a fake loader service and calls the version check and the digest
 * directly. A fetch needs two replies set up, the version list and then the profile, because the
 * list is checked first. The failure tests pin error kinds, codes and messages, and the recorded
 * request paths show which calls reached the service.
 */
#include "game/loaders/loader_profile.h"

#include <gtest/gtest.h>

#include "tests/support/fake_loaders.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

// "inheritsFrom" has to equal the Minecraft version the test asks for, or the fetch rejects the
// profile.
constexpr const char* kProfile = R"({"id":"fabric-loader-0.16.10-1.21.4","inheritsFrom":"1.21.4",
  "releaseTime":"2024-01-01T00:00:00Z","time":"2024-01-01T00:00:00Z","type":"release",
  "mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",
  "libraries":[{"name":"net.fabricmc:fabric-loader:0.16.10","url":"https://maven.fabricmc.net/"}]})";

// Gives each test its own cache folder and fake service. The member order matters: `http_` is
// built from the path of `dir_`, and `sources_` keeps a pointer to `http_`, so each must be
// declared after what it uses.
class LoaderProfiles : public ::testing::Test {
 protected:
  LoaderProfiles() : http_{core::shared_http_client(), dir_.path() / "meta"} {
    sources_.http = &http_;
    sources_.fabric_meta = fake_.fabric_base();
    sources_.quilt_meta = fake_.quilt_base();
  }
  varu::testing::TempDir dir_;
  varu::testing::FakeLoaders fake_;
  core::Http http_;
  LoaderSources sources_;
};

// Returns the area part of an error. Any other kind is recorded as a test failure and gives a
// static empty value, so the caller still has something to read. The reference points into the
// error passed in, so with a temporary it is good only within the same expression.
const core::AreaError& area(const core::CoreError& e) {
  static const core::AreaError none{};
  const auto* a = e.get<core::AreaError>();
  EXPECT_NE(a, nullptr) << e.to_string();
  return a ? *a : none;
}

TEST_F(LoaderProfiles, FetchesTheFabricProfileWithItsDigest) {
  fake_.fabric_loaders("1.21.4", {{"0.16.10", true, "1.21.4"}});
  fake_.fabric_profile("1.21.4", "0.16.10", {.body = kProfile});
  auto p = fetch_loader_profile(sources_, "1.21.4", "0.16.10", Loader::Fabric);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->profile.id, "fabric-loader-0.16.10-1.21.4");
  EXPECT_EQ(p->digest, loader_profile_digest(kProfile));
  EXPECT_EQ(p->digest.size(), 40u);
  // The list request comes first, so the profile request is the last path recorded.
  EXPECT_EQ(fake_.paths().back(), "/fabric/v2/versions/loader/1.21.4/0.16.10/profile/json");
  // A day's freshness: the second fetch asks for nothing.
  const auto before = fake_.paths().size();
  // Both answers are still fresh, the list for 1800 s and the profile for 86400 s, so neither is
  // requested again.
  ASSERT_TRUE(fetch_loader_profile(sources_, "1.21.4", "0.16.10", Loader::Fabric));
  EXPECT_EQ(fake_.paths().size(), before);
}

// No version list is set up and "1" is no listed version: the loader kind alone must decide,
// before any lookup.
TEST_F(LoaderProfiles, LoadersWithoutProfilesFailWithoutRequests) {
  const std::pair<Loader, const char*> cases[] = {{Loader::Vanilla, "Vanilla has no loader profile."},
                                                  {Loader::Forge, "Forge installs through its installer."},
                                                  {Loader::NeoForge, "NeoForge installs through its installer."}};
  for (const auto& [loader, message] : cases) {
    auto r = fetch_loader_profile(sources_, "1.21.4", "1", loader);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<core::InvalidInputError>());
    EXPECT_EQ(r.error().get<core::InvalidInputError>()->message, message);
  }
  EXPECT_TRUE(fake_.paths().empty());
}

TEST_F(LoaderProfiles, UnknownAndIncompatibleVersions) {
  fake_.quilt_loaders("1.21", {"0.26.0"});
  // Near misses of the listed 0.26.0: a trailing space, a letter O for the last zero, and a
  // version that isn't there. Versions are matched as exact text, with no trimming.
  for (const char* v : {"0.26.0 ", "0.26.O", "0.25.0"}) {
    auto r = fetch_loader_profile(sources_, "1.21", v, Loader::Quilt);
    ASSERT_FALSE(r);
    EXPECT_EQ(area(r.error()).said.code, "loader_version_unknown") << v;
    EXPECT_EQ(area(r.error()).said.params[0].value, core::ParamValue(std::string("Quilt")));
  }

  // The "0.0.0" intermediary is what brings the minimum loader version into play.
  const std::vector<FabricVersionEntry> marked{{"0.18.5", true, false, "0.0.0"}};
  auto old = check_fabric_loader_version(marked, "1.21.9", "0.17.0");
  ASSERT_FALSE(old);
  EXPECT_EQ(area(old.error()).said.code, "loader_incompatible");
  EXPECT_EQ(area(old.error()).said.english, "Fabric Loader 0.17.0 can't run Minecraft 1.21.9. Use 0.18.4 or newer.");
  EXPECT_EQ(area(old.error()).said.params,
            (core::Params{{"version", std::string("0.17.0")}, {"minecraft", std::string("1.21.9")},
                          {"min", std::string("0.18.4")}}));
  // Equal to the minimum is not below it, so this version is merely unknown, not incompatible.
  auto newer = check_fabric_loader_version(marked, "1.21.9", "0.18.4");
  EXPECT_EQ(area(newer.error()).said.code, "loader_version_unknown");
  EXPECT_EQ(area(newer.error()).said.english, "Fabric Loader 0.18.4 doesn't exist for Minecraft 1.21.9.");
  // Without a "0.0.0" entry the minimum doesn't apply, so even 0.1.0 is reported as unknown.
  const std::vector<FabricVersionEntry> plain{{"0.18.5", true, false, "1.21.4"}};
  EXPECT_EQ(area(check_fabric_loader_version(plain, "1.21.4", "0.1.0").error()).said.code, "loader_version_unknown");
  EXPECT_TRUE(check_fabric_loader_version(plain, "1.21.4", "0.18.5"));
}

TEST_F(LoaderProfiles, ProfileFailures) {
  // All four versions are listed, so each gets past the list check and fails on its profile: a
  // 404, a wrong parent, no parent, and an id of the wrong type.
  fake_.quilt_loaders("1.21.4", {"0.1", "0.2", "0.3", "0.4"});
  fake_.quilt_profile("1.21.4", "0.1", {.status = 404});
  fake_.quilt_profile("1.21.4", "0.2", {.body = R"({"id":"q","inheritsFrom":"1.21.3"})"});
  fake_.quilt_profile("1.21.4", "0.3", {.body = R"({"id":"q"})"});
  fake_.quilt_profile("1.21.4", "0.4", {.body = R"({"id":7})"});

  EXPECT_EQ(area(fetch_loader_profile(sources_, "1.21.4", "0.1", Loader::Quilt).error()).said.code,
            "loader_unavailable");
  const std::pair<const char*, const char*> inherits[] = {{"0.2", R"(profile inherits from Some("1.21.3"), not 1.21.4)"},
                                                          {"0.3", "profile inherits from None, not 1.21.4"}};
  for (const auto& [version, reason] : inherits) {
    auto r = fetch_loader_profile(sources_, "1.21.4", version, Loader::Quilt);
    ASSERT_FALSE(r);
    const auto* bad = r.error().get<core::InvalidDataError>();
    ASSERT_NE(bad, nullptr) << r.error().to_string();
    EXPECT_EQ(bad->reason, reason);
    EXPECT_EQ(bad->what, fake_.quilt_base() + "/versions/loader/1.21.4/" + version + "/profile/json");
  }
  // This body has no parent either, so the `JsonError` shows that parsing comes before the
  // inheritance check.
  auto broken = fetch_loader_profile(sources_, "1.21.4", "0.4", Loader::Quilt);
  ASSERT_FALSE(broken);
  ASSERT_TRUE(broken.error().is<core::JsonError>());
  EXPECT_EQ(broken.error().get<core::JsonError>()->context,
            fake_.quilt_base() + "/versions/loader/1.21.4/0.4/profile/json");
}

TEST(LoaderProfileDigest, IgnoresTimeStampsSpacingAndKeyOrder) {
  const std::string base = loader_profile_digest(R"({"id":"a","libraries":[{"name":"x","url":"u"}],"time":"1"})");
  // Differs from the first text in spacing, in key order at both levels, and in which time stamp
  // it holds; none of these may change the digest.
  EXPECT_EQ(base, loader_profile_digest(R"({ "releaseTime":"2", "libraries":[{"url":"u","name":"x"}], "id":"a" })"));
  EXPECT_NE(base, loader_profile_digest(R"({"id":"a","libraries":[{"name":"y","url":"u"}]})"));
  // Nested time stamps count.
  EXPECT_NE(loader_profile_digest(R"({"a":{"time":"1"}})"), loader_profile_digest(R"({"a":{"time":"2"}})"));
  // Not JSON: the digest of null.
  EXPECT_EQ(loader_profile_digest("not json"), loader_profile_digest("null"));
  // A fixed value pins the canonical form itself: comparing digests with each other would not
  // notice if every one of them changed.
  EXPECT_EQ(loader_profile_digest("{}"), "bf21a9e8fbc5a3846fb05b4fa0859e0917b2202f");  // SHA-1 of "{}"
}

}  // namespace
}  // namespace varu::game
