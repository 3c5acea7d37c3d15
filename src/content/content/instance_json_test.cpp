/*
 * Pins which instance.json shapes are accepted, what target each gives, and which kind of error
 * the others give. The first test passes text straight to instance_json_target, so no file is
 * needed; the second goes through instance_json_read with a real data folder to cover the path
 * lookup and the file errors.
 */
#include "content/content/instance_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

TEST(InstanceJson, ShapesOfTheRecord) {
  struct Case {
    std::string text;
    game::Loader loader;
    std::optional<std::string> version;
  };
  // Covers the loader missing, null, as text and as an object, with unknown members ignored at
  // both levels. "Fabric " checks case and trimming, the empty name means Vanilla, and a version
  // of two spaces comes out unset, just like null or no version.
  const Case read[] = {
      {R"({"gameVersion":"1.20.1"})", game::Loader::Vanilla, std::nullopt},
      {R"( {"gameVersion":"1.20.1","loader":null,"name":"x","settings":{"a":[1]}} )", game::Loader::Vanilla,
       std::nullopt},
      {R"({"gameVersion":"1.20.1","loader":"Fabric"})", game::Loader::Fabric, std::nullopt},
      {R"({"gameVersion":"1.20.1","loader":"Fabric "})", game::Loader::Fabric, std::nullopt},
      {R"({"gameVersion":"1.20.1","loader":""})", game::Loader::Vanilla, std::nullopt},
      {R"({"loader":{"kind":"neoforge","version":"21.0.1","x":1},"gameVersion":"1.20.1"})", game::Loader::NeoForge,
       "21.0.1"},
      {R"({"gameVersion":"1.20.1","loader":{"kind":"neoforge","version":"  "}})", game::Loader::NeoForge,
       std::nullopt},
      {R"({"gameVersion":"1.20.1","loader":{"kind":"forge","version":null}})", game::Loader::Forge, std::nullopt},
      {R"({"gameVersion":"1.20.1","loader":{"kind":"quilt"}})", game::Loader::Quilt, std::nullopt},
  };
  const core::Paths paths{"/data"};
  for (const Case& c : read) {
    auto t = instance_json_target(paths, "i", c.text, "/data/instances/i/instance.json");
    ASSERT_TRUE(t) << c.text << ": " << t.error().to_string();
    EXPECT_EQ(t->game_version, "1.20.1");
    EXPECT_EQ(t->loader, c.loader) << c.text;
    EXPECT_EQ(t->loader_version, c.version) << c.text;
    EXPECT_EQ(t->java_major, std::nullopt);
    EXPECT_EQ(t->cache_dir, fs::path("/data/cache"));
  }

  const std::string untagged = "data did not match any variant of untagged enum LoaderJson";
  // The first three fail inside the loader and share one message, whatever the cause. The rest
  // fail on the record or the document around it; the list form is refused even though its values
  // are in member order.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"gameVersion":"1.20.1","loader":{"version":"1"}})", untagged},
      {R"({"gameVersion":"1.20.1","loader":5})", untagged},
      {R"({"gameVersion":"1.20.1","loader":["fabric"]})", untagged},
      {R"({"name":"x"})", "missing field `gameVersion`"},
      {R"({"gameVersion":"1.20.1","gameVersion":"1.21"})", "duplicate field `gameVersion`"},
      {R"(["1.20.1","fabric"])", "invalid type"},
      {R"({"gameVersion":"1.20.1"} x)", "trailing characters"},
  };
  for (const auto& [text, said] : refused) {
    auto t = instance_json_target(paths, "i", text, "/data/instances/i/instance.json");
    ASSERT_FALSE(t) << text;
    const auto* j = t.error().get<core::JsonError>();
    ASSERT_NE(j, nullptr) << text << ": " << t.error().to_string();
    EXPECT_EQ(j->context, "/data/instances/i/instance.json");
    EXPECT_NE(t.error().to_string().find(said), std::string::npos) << t.error().to_string();
  }

  // The name "rift" fits the expected shape, so parsing succeeds and the failure comes from the
  // name lookup: InvalidDataError rather than JsonError, with the path in its what member.
  auto rift = instance_json_target(paths, "i", R"({"gameVersion":"1","loader":"rift"})", "/p/instance.json");
  ASSERT_FALSE(rift);
  ASSERT_NE(rift.error().get<core::InvalidDataError>(), nullptr);
  EXPECT_EQ(rift.error().get<core::InvalidDataError>()->what, "/p/instance.json");
  EXPECT_EQ(rift.error().get<core::InvalidDataError>()->reason, "unknown loader \"rift\"");
}

TEST(InstanceJson, ReadsTheInstanceFolderOfTheId) {
  TempDir dir;
  const core::Paths paths{dir.path()};
  // The id "a/b" contains a slash and is looked up in the _invalid folder, while the target keeps
  // the id as given.
  dir.write("instances/_invalid/instance.json", R"({"gameVersion":"1.21","loader":"quilt"})");
  auto t = instance_json_read(paths, "a/b");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, "a/b");
  EXPECT_EQ(t->meta_dir, dir / "instances/_invalid/.varu");
  EXPECT_EQ(t->game_dir, dir / "instances/_invalid/minecraft");
  EXPECT_EQ(t->loader, game::Loader::Quilt);

  auto missing = instance_json_read(paths, "gone");
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().get<core::NotFoundError>(), nullptr);
  EXPECT_EQ(missing.error().get<core::NotFoundError>()->what, "The instance \"gone\"");

  // A directory named instance.json exists but can't be read as a file, so the result must be
  // IoError and not NotFoundError.
  fs::create_directories(dir / "instances/d/instance.json");
  auto folder = instance_json_read(paths, "d");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().get<core::IoError>(), nullptr);
}

}  // namespace
}  // namespace varu::content
