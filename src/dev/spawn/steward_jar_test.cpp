/*
 * Checks which jar, or which error, comes out for each source the settings can name, with a fake
 * GitHub standing behind the release. A test writes jars or release data, changes the settings
 * through the bench and then asks for a jar; the number of release requests shows whether the
 * network source was used. Errors are compared by code, user message and detail, so rewording one
 * in the code means changing it here as well.
 */
#include "dev/spawn/steward_jar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/command_error.h"
#include "core/util/hash.h"
#include "dev/sources/sources_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::SourcesBench;
using varu::testing::FakeAsset;
using varu::testing::FakeGithub;
using varu::testing::Reply;

// The release test sets no repository, so it works only while this equals the one the settings
// hold by default.
constexpr std::string_view kRepo = "varu-launcher/steward";

// An error of another kind gives its full text, so a failed comparison shows what really came
// back.
std::string code_of(const core::CoreError& e) {
  if (const auto* a = e.get<core::AreaError>()) return a->said.code;
  return e.to_string();
}

// GoogleTest builds a new fixture for each test, so settings, cached files and request counts
// don't carry over from one to the next.
class StewardJar : public ::testing::Test {
 protected:
  SourcesBench bench;

  // Takes a new settings snapshot on each call, so a change made through the bench between two
  // calls counts for the second.
  core::Result<fs::path> jar(std::string_view minecraft) {
    return steward_client_jar(*bench.manager->net(), dev_settings_snapshot(*bench.manager), bench.dev_home(),
                              minecraft);
  }
  std::size_t release_requests() { return bench.github.count(FakeGithub::release_path(std::string(kRepo))); }
};

TEST_F(StewardJar, TheJarSettingDecides) {
  const fs::path named = bench.dir.write("jars/steward-client-2.0+1.21.4.jar", "client");
  // The blanks around the path must be trimmed away: the result and the error detail below are
  // both compared with the bare path.
  bench.settings({{"stewardClientJar", "  " + named.string() + " "}});
  EXPECT_EQ(*jar("1.21.4"), named);
  auto other = jar("1.21.5");
  ASSERT_FALSE(other);
  EXPECT_EQ(code_of(other.error()), "steward_client_version");
  EXPECT_EQ(core::error_user_message(other.error()),
            "The Steward client jar set in the dev settings is for Minecraft 1.21.4, not 1.21.5.");
  EXPECT_EQ(core::error_detail(other.error()), named.string());

  const fs::path plain = bench.dir.write("jars/steward-client.jar", "client");
  bench.settings({{"stewardClientJar", plain.string()}});
  EXPECT_EQ(*jar("1.21.5"), plain);  // no version in the name: any version

  bench.settings({{"stewardClientJar", (bench.dir / "jars/gone.jar").string()}});
  auto gone = jar("1.21.4");
  ASSERT_FALSE(gone);
  EXPECT_EQ(code_of(gone.error()), "steward_client_missing");
  EXPECT_EQ(core::error_user_message(gone.error()), "The Steward client jar set in the dev settings doesn't exist.");
  // Covers the two failures above as well: neither a wrong version nor a missing file fell back to
  // the release.
  EXPECT_EQ(release_requests(), 0u);
}

TEST_F(StewardJar, TheFolderSettingsBestJar) {
  // For 1.21.5 the folder holds three jars, of which the sources and the server jar must be passed
  // over. The 1.21.6 jar lies in a per-version subproject, so the search has to reach below the
  // top build folder.
  for (const char* rel : {"steward/build/libs/steward-client-2.0+1.21.4.jar",
                          "steward/build/libs/steward-client-2.0+1.21.5.jar",
                          "steward/build/libs/steward-client-2.0+1.21.5-sources.jar",
                          "steward/build/libs/steward-server-2.0+1.21.5.jar",
                          "steward/versions/1.21.6/build/libs/steward-client-2.0+1.21.6.jar"})
    bench.dir.write(rel, "jar");
  // Blanks are no jar setting.
  bench.settings({{"stewardClientJar", "  "}, {"stewardClientDir", (bench.dir / "steward").string()}});
  EXPECT_EQ(*jar("1.21.5"), bench.dir / "steward/build/libs/steward-client-2.0+1.21.5.jar");
  EXPECT_EQ(*jar("1.21.6"), bench.dir / "steward/versions/1.21.6/build/libs/steward-client-2.0+1.21.6.jar");
  auto none = jar("1.20.1");
  ASSERT_FALSE(none);
  EXPECT_EQ(code_of(none.error()), "steward_client_missing");
  EXPECT_EQ(core::error_user_message(none.error()),
            "The Steward folder set in the dev settings has no client jar for Minecraft 1.20.1.");
  // The detail names the folder as set, not the folders searched below it.
  EXPECT_EQ(core::error_detail(none.error()),
            (bench.dir / "steward").string() + ": no steward-*+1.20.1.jar here nor in its build/libs folders");

  // The version the settings name when nothing else does.
  EXPECT_EQ(*client_version_from_steward(dev_settings_snapshot(*bench.manager)), "1.21.6");
}

TEST_F(StewardJar, TheVersionFromTheSettings) {
  DevSettings settings;
  auto none = client_version_from_steward(settings);
  ASSERT_FALSE(none);
  EXPECT_EQ(code_of(none.error()), "dev_client_version");
  EXPECT_EQ(core::error_user_message(none.error()),
            "Say which Minecraft version the clients run (`version`): the target isn't a dev server and no Steward "
            "client jar says.");
  settings.steward_client_jar = "/nowhere/steward-client+1.21.4.jar";  // the name alone counts
  EXPECT_EQ(*client_version_from_steward(settings), "1.21.4");
  settings.steward_client_jar = "/nowhere/steward-client.jar";  // no version: the folder setting next
  // The folder isn't set either, so both local sources are used up and the error comes back.
  EXPECT_FALSE(client_version_from_steward(settings));
}

TEST_F(StewardJar, TheLatestReleasesClientJar) {
  // The server and sources jars are listed ahead of the client's, so taking the first asset that
  // mentions 1.21.4 would fail the content check below.
  bench.github.release(std::string(kRepo), "v2.0",
                       {{"steward-server-2.0+1.21.4.jar", "server"},
                        {"steward-client-2.0+1.21.4-sources.jar", "sources"},
                        {"steward-client-2.0+1.21.4.jar", "client"},
                        {"steward-client-2.0+1.21.5.jar", "other", std::string()}});  // no digest
  auto got = jar("1.21.4");
  ASSERT_TRUE(got) << got.error().to_string();
  // The cached file keeps the asset's own name, so jars for different Minecraft versions lie side
  // by side.
  EXPECT_EQ(*got, bench.dev_home() / "cache/mods/steward-client-2.0+1.21.4.jar");
  EXPECT_EQ(varu::testing::TempDir::read(*got), "client");
  auto sized = jar("1.21.5");  // checked by its size alone
  ASSERT_TRUE(sized) << sized.error().to_string();
  EXPECT_EQ(varu::testing::TempDir::read(*sized), "other");
  EXPECT_EQ(release_requests(), 1u);  // two spawns within 600 s: one fetch

  auto missing = jar("1.20.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing.error()), "steward_client_missing");
  EXPECT_EQ(core::error_user_message(missing.error()),
            "Steward's client mod wasn't found: set its jar or its build folder in the dev settings.");
  // The ".:" is no slip: the inner message ends in a full stop and is joined to its detail with ":
  // ".
  EXPECT_EQ(core::error_detail(missing.error()),
            "Steward's latest release has no client mod for Minecraft 1.20.1.: varu-launcher/steward v2.0");
}

TEST_F(StewardJar, ReleasesThatGiveNoJar) {
  struct Case {
    const char* what;
    Reply reply;
    std::string code;
    std::string detail_part;
  };
  // The fake API is on loopback, so plain http is allowed there, yet this asset's host isn't
  // loopback. Its size of 6 fits "client", which leaves the address as the reason for the refusal.
  const std::string elsewhere =
      R"({"tag_name":"v1","assets":[{"name":"steward-client-1+1.21.4.jar","size":6,)"
      R"("browser_download_url":"http://downloads.example/steward-client-1+1.21.4.jar"}]})";
  // Doubled braces come out of `fmt::format` as single ones. The release claims 99 bytes while the
  // route below serves the 6 of "client"; the address is the fake server's own, so the download
  // does begin.
  const std::string bad_size = fmt::format(
      R"({{"tag_name":"v1","assets":[{{"name":"steward-client-1+1.21.4.jar","size":99,"browser_download_url":"{}"}}]}})",
      bench.github.server().url("/file"));
  bench.github.route("/file", {Reply{.body = "client"}});
  const Case cases[] = {
      {"no assets", Reply{.body = R"({"tag_name":"v1"})", .content_type = "application/json"}, "steward_client_missing",
       "missing field `assets`"},
      {"no release", Reply{.status = 404}, "steward_client_missing",
       "Steward's release couldn't be fetched; set its jar in the dev settings.: "},
      {"an http asset elsewhere", Reply{.body = elsewhere, .content_type = "application/json"},
       "steward_client_missing", "http://downloads.example/steward-client-1+1.21.4.jar"},
      {"a download of another size", Reply{.body = bad_size, .content_type = "application/json"}, "size_mismatch",
       ""},
  };
  // `&c - cases` is the row's index, which gives the repositories varu-launcher/0 to
  // varu-launcher/3.
  for (const Case& c : cases) {
    // A repository of its own per case, so no cached copy answers.
    bench.settings({{"stewardRepo", fmt::format("varu-launcher/{}", &c - cases)}});
    const std::string repo_path = FakeGithub::release_path(fmt::format("varu-launcher/{}", &c - cases));
    bench.github.route(repo_path, {c.reply});
    auto got = jar("1.21.4");
    ASSERT_FALSE(got) << c.what;
    const auto* area = got.error().get<core::AreaError>();
    // Handled before the assertion on `area`, because a failed download comes back as its own
    // error type and not as an area error.
    if (c.code == "size_mismatch") {
      EXPECT_TRUE(got.error().is<core::SizeMismatchError>()) << c.what << ": " << got.error().to_string();
      continue;
    }
    ASSERT_TRUE(area) << c.what << ": " << got.error().to_string();
    EXPECT_EQ(area->said.code, c.code) << c.what;
    // Searches for a part only, since the detail joins the inner message with text from the failed
    // fetch.
    EXPECT_NE(core::error_detail(got.error()).value_or("").find(c.detail_part), std::string::npos)
        << c.what << ": " << core::error_detail(got.error()).value_or("");
  }
  // Both releases with an asset use this file name, so one check after the loop shows that neither
  // the refused address nor the wrong size left a jar in the cache.
  EXPECT_FALSE(fs::exists(bench.dev_home() / "cache/mods/steward-client-1+1.21.4.jar"));
}

}  // namespace
}  // namespace varu::dev
