/*
 * Tests how an instance record is read from and written to JSON, both as text and through
 * instance.json on disk. The cases run from a bare record through a full one to lenient and
 * refused input. Most go through parse, which names the document "instance.json", so the error
 * cases can check that this name reaches the error. The last part compares records built in code
 * with committed sample files in both directions, so a change to the written format shows up there
 * even when reader and writer still agree with each other.
 */
#include "game/instance/instance_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

core::Result<InstanceConfig> parse(std::string_view text) { return parse_instance_config(text, "instance.json"); }

// Only name and gameVersion are given, so every other value checked here is a default. The exact
// text also fixes which members are written even at their default (formatVersion, loader,
// createdAt, playtimeSeconds, settings) and that the absent optional ones leave no key behind.
TEST(InstanceConfig, MinimalRecordTakesDefaultsAndWritesAlwaysMembers) {
  auto c = parse(R"({"name":"A","gameVersion":"1.20.1"})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->format_version, 1u);
  EXPECT_EQ(c->loader, InstanceLoader{});
  EXPECT_EQ(c->created_at, "");
  EXPECT_EQ(c->playtime_seconds, 0u);
  EXPECT_EQ(c->settings, InstanceSettings{});
  EXPECT_FALSE(c->source);
  auto text = write_instance_config(*c);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"name\": \"A\",\n"
            "  \"gameVersion\": \"1.20.1\",\n"
            "  \"loader\": {\n"
            "    \"kind\": \"vanilla\"\n"
            "  },\n"
            "  \"createdAt\": \"\",\n"
            "  \"playtimeSeconds\": 0,\n"
            "  \"settings\": {}\n"
            "}");
}

TEST(InstanceConfig, FullRecordRoundTripsInDeclaredOrder) {
  InstanceConfig c = new_instance_config("Survival \"é\"\x01", "1.21", {Loader::NeoForge, "21.0.1"});
  c.format_version = 7;
  c.icon = "grass";
  c.group = "Friends";
  c.source = SourceModrinth{"AANobbMI", "v1"};
  c.last_played_at = "2025-01-01T00:00:00Z";
  c.last_server = "play.example.org";
  // The largest unsigned 64-bit value. A reader or writer that passed through double or a signed
  // integer would change it, and the comparison at the end would fail.
  c.playtime_seconds = 18446744073709551615ull;
  c.settings.memory_mb = 4096;
  c.settings.resolution = core::Resolution{1280, 720};
  c.settings.loading_screen = LoadingScreen::Varu;
  c.settings.env = std::vector<core::EnvVar>{{"A", "1"}, {"B", ""}};
  c.settings.check_pack_updates = false;
  c.imported_from = ImportedFrom{"prism", "/p", "x", "/p/x", "2024-01-01T00:00:00Z"};
  auto text = write_instance_config(c);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"name\": \"Survival \\\"é\\\"\\u0001\""), std::string::npos) << *text;
  EXPECT_EQ(text->back(), '}');
  // Members follow a fixed written order, not the order of assignment above: source comes before
  // createdAt, and inside settings memoryMb comes before resolution.
  EXPECT_LT(text->find("\"source\""), text->find("\"createdAt\""));
  EXPECT_LT(text->find("\"memoryMb\""), text->find("\"resolution\""));
  auto back = parse(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(InstanceConfig, SourceThatDoesNotDecodeIsDropped) {
  // Each value is valid JSON but no usable source: an unknown kind, a modrinth source with no
  // version, a launcher of the wrong type, null, an array, a bare string and a repeated kind. The
  // record must still load, with the source empty, so one bad source doesn't cost the user the
  // instance.
  for (std::string_view source : {R"({"kind":"curseforge"})", R"({"kind":"modrinth","projectId":"p"})",
                                  R"({"kind":"import","launcher":3})", R"(null)", R"([1,2])", R"("modrinth")",
                                  R"({"kind":"import","kind":"import","launcher":"x"})"}) {
    std::string text = std::string(R"({"name":"A","gameVersion":"1","source":)") + std::string(source) + "}";
    auto c = parse(text);
    ASSERT_TRUE(c) << source << ": " << c.error().to_string();
    EXPECT_FALSE(c->source) << source;
  }
  // The counterpart that does decode: kind may come after the members that depend on it, and an
  // extra key inside the source is ignored.
  auto ok = parse(R"({"source":{"launcher":"prism","extra":1,"kind":"import"},"name":"A","gameVersion":"1"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->source, InstanceSource(SourceImport{"prism"}));
}

TEST(InstanceConfig, LenientReadsOfOldRecords) {
  // Tolerated here: null for an optional member, an unknown key with nested content, the largest
  // 32-bit formatVersion, an env entry without a value, and a loading screen given as an object
  // with a single key instead of a string.
  auto c = parse(
      R"({"name":"A","gameVersion":"1","icon":null,"unknown":{"x":[1]},"formatVersion":4294967295,)"
      R"("settings":{"env":[{"name":"X"}],"memoryMb":null,"loadingScreen":{"varu":null}}})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_FALSE(c->icon);
  EXPECT_EQ(c->format_version, 4294967295u);
  ASSERT_TRUE(c->settings.env);
  EXPECT_EQ((*c->settings.env)[0], (core::EnvVar{"X", ""}));
  EXPECT_FALSE(c->settings.memory_mb);
  EXPECT_EQ(c->settings.loading_screen, LoadingScreen::Varu);
  auto text = write_instance_config(*c);
  ASSERT_TRUE(text);
  // Unknown keys are not carried along, so reading and rewriting a record loses them. The env
  // value that was missing comes back as an explicit empty string.
  EXPECT_EQ(text->find("unknown"), std::string::npos);
  EXPECT_NE(text->find("\"value\": \"\""), std::string::npos);

  // An empty env list is a different value from no env at all, and the writer has to keep that
  // difference.
  auto empty_env = parse(R"({"name":"A","gameVersion":"1","settings":{"env":[]}})");
  ASSERT_TRUE(empty_env);
  EXPECT_NE(write_instance_config(*empty_env)->find("\"env\": []"), std::string::npos);
}

TEST(InstanceConfig, UnreadableRecordsAreJsonErrorsWithPosition) {
  // Unlike a source that merely fails to decode, these reject the whole record. The source with a
  // trailing comma belongs here because it breaks the JSON syntax itself. The others include
  // missing or repeated members, a kind in the wrong letter case, a negative and a fractional
  // playtime, 4294967296 (one past the 32-bit maximum), text after the end, and null for members
  // that don't accept it.
  const char* cases[] = {
      R"({"gameVersion":"1"})",
      R"({"name":"A"})",
      R"({"name":"A","gameVersion":"1","loader":{"kind":"Fabric"}})",
      R"({"name":"A","gameVersion":"1","loader":{"version":"1"}})",
      R"({"name":"A","gameVersion":"1","source":{"kind":"import",}})",
      R"({"name":"A","gameVersion":"1","settings":{"resolution":{"width":1}}})",
      R"({"name":"A","gameVersion":"1","playtimeSeconds":-1})",
      R"({"name":"A","gameVersion":"1","playtimeSeconds":1.5})",
      R"({"name":"A","gameVersion":"1","settings":{"memoryMb":4294967296}})",
      R"({"name":"A","name":"B","gameVersion":"1"})",
      R"({"name":"A","gameVersion":"1"} x)",
      R"({"name":"A","gameVersion":"1","settings":null})",
      R"({"name":"A","gameVersion":"1","createdAt":null})",
      R"({"name":"A","gameVersion":"1","settings":{"loadingScreen":"Varu"}})",
  };
  for (const char* text : cases) {
    auto c = parse(text);
    ASSERT_FALSE(c) << text;
    // The error must be a JsonError that carries the document name and a message with the line, so
    // a user can find the damage in the file.
    const auto* j = c.error().get<core::JsonError>();
    ASSERT_TRUE(j) << text << ": " << c.error().to_string();
    EXPECT_EQ(j->context, "instance.json");
    EXPECT_NE(j->source.text.find("line"), std::string::npos) << j->source.text;
  }
}

TEST(InstanceConfig, ReadsAndWritesTheFile) {
  testing::TempDir dir;
  core::Paths paths{dir.path()};
  auto missing = read_config(paths, "a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(core::error_code(missing.error()), "instance_not_found");
  EXPECT_EQ(core::error_detail(missing.error()), "a");

  // An unsafe id is looked up in "_invalid" and still reports the id asked for.
  auto dots = read_config(paths, "..");
  ASSERT_FALSE(dots);
  EXPECT_EQ(core::error_detail(dots.error()), "..");
  EXPECT_EQ(instance_json_path(paths, ".."), dir.path() / "instances/_invalid/instance.json");

  InstanceConfig c = new_instance_config("A", "1.20.1");
  // Nothing above has made a folder for "a", so this also shows that write_config creates what it
  // needs.
  ASSERT_TRUE(write_config(paths, "a", c));
  auto back = read_config(paths, "a");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);

  // A folder where the file should be is an Io error, not "not found".
  std::filesystem::create_directories(dir.path() / "instances/b/instance.json");
  auto folder = read_config(paths, "b");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is<core::IoError>());
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

// instance.json files as the writer wrote them when they were committed read
// back to the record and write back byte for byte: every member given, each
// source kind, and a bare record.
TEST(InstanceConfigFile, CommittedFilesReadAndWriteBackUnchanged) {
  InstanceConfig full = new_instance_config("Survival \"é\"", "1.21.1", {Loader::NeoForge, "21.1.77"});
  full.format_version = 2;
  full.created_at = "2026-03-04T05:06:07Z";
  full.icon = "grass";
  full.group = "Friends";
  full.source = SourceModrinth{"AANobbMI", "tFw0iWAk"};
  full.last_played_at = "2026-03-05T10:00:00Z";
  full.last_server = "play.example.org:25565";
  full.playtime_seconds = 98765;
  // Designated initializers must follow the declaration order of InstanceSettings, so reordering
  // its fields means reordering this list too.
  full.settings = InstanceSettings{.memory_mb = 6144,
                                   .java_path = "/usr/lib/jvm/java-21/bin/java",
                                   .jvm_args = "-XX:+UseG1GC",
                                   .resolution = core::Resolution{1920, 1080},
                                   .fullscreen = true,
                                   .loading_screen = LoadingScreen::Neutral,
                                   .sync_settings = false,
                                   .pre_launch_command = "echo pre",
                                   .wrapper_command = "prime-run",
                                   .post_exit_command = "echo post",
                                   .env = std::vector<core::EnvVar>{{"A", "1"}, {"EMPTY", ""}},
                                   .dedicated_gpu = true,
                                   .gamemode = false,
                                   .mangohud = true,
                                   .check_pack_updates = false};
  full.imported_from = ImportedFrom{"prism", "/home/u/.local/share/PrismLauncher", "Pack", "/data/instances/pack",
                                   "2026-03-04T05:06:07Z"};

  // A loader with a kind but no version, which must stay without one after the round trip.
  InstanceConfig imported = new_instance_config("Imported", "1.20.1", {Loader::Fabric, std::nullopt});
  imported.created_at = "2025-12-31T23:59:59Z";
  imported.source = SourceImport{"multimc"};
  imported.settings.loading_screen = LoadingScreen::Varu;
  // Set but empty, so the sample covers "env": [] as distinct from a missing env.
  imported.settings.env = std::vector<core::EnvVar>{};

  InstanceConfig optimized = new_instance_config("Optimized", "1.21.4", {Loader::Fabric, "0.16.9"});
  optimized.created_at = "2026-01-01T00:00:00Z";
  optimized.source = SourceVaruOptimized{3};
  optimized.settings.memory_mb = 2048;

  InstanceConfig bare = new_instance_config("Bare", "1.8.9");
  // Set explicitly so that the sample doesn't depend on what new_instance_config puts there.
  bare.created_at = "";

  const std::pair<const char*, InstanceConfig> cases[] = {
      {"src/game/instance/testdata/instance_full.json", full},
      {"src/game/instance/testdata/instance_imported.json", imported},
      {"src/game/instance/testdata/instance_optimized.json", optimized},
      {"src/game/instance/testdata/instance_bare.json", bare},
  };
  for (const auto& [file, record] : cases) {
    auto written = write_instance_config(record);
    ASSERT_TRUE(written) << file;
    const std::string text = core::json::testing::committed_sample(file, *written);
    auto back = parse(text);
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    // The two checks cover different breaks. This one fails when the reader misunderstands the
    // committed text, the next when the writer no longer produces the same bytes.
    EXPECT_EQ(*back, record) << file;
    EXPECT_EQ(write_instance_config(*back).value(), text) << file;
  }
}

}  // namespace
}  // namespace varu::game
