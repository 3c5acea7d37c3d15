/*
 * Pins the behaviour of the settings record from JSON text to disk: defaults, both written forms,
 * reading rules with exact error texts, normalisation, patches and file loading. The text tests
 * hand the reader a base record, `kDefaults`, and compare whole records or messages, so a changed
 * word or column fails a case. `full_record` is the opposite of the defaults and shows up a field
 * that a writer or reader drops. The file tests share a fixture with a temporary folder and
 * separate two outcomes: bad content is moved aside and defaults are returned, while something
 * that can't be read as a file is an `IoError`.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>

#include "base/unique_fd.h"
#include "core/log.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

using nlohmann::ordered_json;
using varu::testing::TempDir;

// A total of 16384 MB gives a memory default of 4096, the number the compact text below expects.
// The tests copy this record before they change anything.
const Settings kDefaults = default_settings(16384);

// A record with every field away from its default.
Settings full_record() {
  // Because this starts from the defaults, a field added to `Settings` but not set here keeps its
  // default, and the round trip would not notice if it were lost.
  Settings s = kDefaults;
  s.default_memory_mb = 3072;
  // The keys go in as 17, 8, 21 and come out of the numeric map as 8, 17, 21. Sorted as text they
  // would be 17, 21, 8, and the indented form checked below would differ.
  s.java_overrides = {{17, "/opt/jdk17/bin/java"}, {8, "/opt/jdk8/bin/java"}, {21, "/opt/jdk21/bin/java"}};
  s.concurrent_downloads = 8;
  s.keep_launcher_open = KeepLauncherOpen::Stay;
  s.discord_presence = false;
  s.discord_show_server = false;
  s.discord_show_skin = false;
  s.show_snapshots = true;
  // Quotes and a newline must be escaped in JSON, so this value survives a round trip only if both
  // directions handle escapes.
  s.language = "fr \"quoted\"\n";
  s.default_resolution = Resolution{1280, 720};
  // The default is unset, written as null, so an explicit false is a different value.
  s.usage_data = false;
  s.show_varu_games = false;
  s.muted_news = {"a", "b"};
  s.dev_mode = true;
  s.close_to_tray = false;
  s.boost = false;
  s.varu_look = false;
  s.fast_start = false;
  s.theme = Theme::Dark;
  s.api_env = ApiEnv::Staging;
  s.pre_launch_command = "echo pre";
  s.wrapper_command = "prime-run";
  s.post_exit_command = "echo é";
  // `B` has an empty value, which is still an entry and must come back as one.
  s.env = {{"A", "1"}, {"B", ""}};
  s.dedicated_gpu = true;
  s.gamemode = true;
  s.mangohud = true;
  s.clean_server_packs = false;
  return s;
}

// On success this returns the marker `<read>`, so a text that is accepted against expectation
// fails the comparison with a readable message instead of asking for an error that isn't there.
std::string read_error(std::string_view text) {
  auto r = read_settings(text, kDefaults);
  return r ? "<read>" : r.error().text();
}

TEST(Settings, DefaultsAndTheMemoryDefault) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint32_t memory;
  };
  // The expected value is a quarter of the total, held between 2048 and 6144 and cut down to a
  // multiple of 512: 12000 / 4 = 3000 becomes 2560, and 20000 / 4 = 5000 becomes 4608. 65536 hits
  // the upper limit, and an unknown total gives 4096.
  for (auto c : {Case{16384, 4096}, Case{12000, 2560}, Case{20000, 4608}, Case{8192, 2048}, Case{65536, 6144},
                 Case{std::nullopt, 4096}}) {
    EXPECT_EQ(default_memory_mb(c.total), c.memory) << c.total.value_or(0);
  }
  const Settings d = default_settings(std::nullopt);
  EXPECT_EQ(d.concurrent_downloads, 24u);
  EXPECT_EQ(d.language, "system");
  EXPECT_TRUE(d.discord_presence && d.close_to_tray && d.boost && d.clean_server_packs);
  // For the optional fields this asks whether a value is present: an unset `usage_data` passes, a
  // stored false would not.
  EXPECT_FALSE(d.usage_data || d.default_resolution || d.wrapper_command);
  // Normalising must leave the defaults as they are, or loading a file that holds them could give
  // a different record than loading no file at all.
  EXPECT_EQ(normalise_settings(kDefaults), kDefaults);
}

TEST(Settings, WrittenFormsKeepTheKeyOrderAndNulls) {
  const std::string compact = *write_settings(kDefaults);
  // Comparing text rather than parsed JSON pins the key order and shows that unset fields are
  // written as null, not left out.
  EXPECT_EQ(compact,
            R"({"defaultMemoryMb":4096,"javaOverrides":{},"concurrentDownloads":24,"keepLauncherOpen":"hide",)"
            R"("discordPresence":true,"discordShowServer":true,"discordShowSkin":true,"showSnapshots":false,)"
            R"("language":"system","defaultResolution":null,"usageData":null,"showVaruGames":true,"mutedNews":[],)"
            R"("devMode":false,"closeToTray":true,"boost":true,"varuLook":true,"fastStart":true,"theme":"system",)"
            R"("apiEnv":"production","preLaunchCommand":null,"wrapperCommand":null,"postExitCommand":null,"env":[],)"
            R"("dedicatedGpu":false,"gamemode":false,"mangohud":false,"cleanServerPacks":true})");

  // The start, two nested pieces and the end are enough to fix the two-space indent, the numeric
  // order of the Java keys and the absence of a newline after the last brace.
  const std::string pretty = *write_settings_file(full_record());
  EXPECT_TRUE(pretty.starts_with("{\n  \"defaultMemoryMb\": 3072,\n  \"javaOverrides\": {\n"
                                 "    \"8\": \"/opt/jdk8/bin/java\",\n    \"17\": \"/opt/jdk17/bin/java\",\n"
                                 "    \"21\": \"/opt/jdk21/bin/java\"\n  },\n"))
      << pretty;
  EXPECT_NE(pretty.find("  \"defaultResolution\": {\n    \"width\": 1280,\n    \"height\": 720\n  },\n"),
            std::string::npos);
  EXPECT_NE(pretty.find("  \"env\": [\n    {\n      \"name\": \"A\",\n      \"value\": \"1\"\n    },\n"),
            std::string::npos);
  EXPECT_TRUE(pretty.ends_with("\n  \"cleanServerPacks\": false\n}")) << pretty;
}

TEST(Settings, RoundTripThroughBothForms) {
  const Settings s = full_record();
  // The braced list holds its own copies of both strings for the whole loop, so the reference
  // stays valid.
  for (const std::string& text : {*write_settings(s), *write_settings_file(s)}) {
    auto back = read_settings(text, kDefaults);
    // The streamed text is evaluated only when the check fails, so `error()` isn't called on a
    // result that holds a record.
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
  // The array form: values in field order, missing trailing ones default.
  auto arr = read_settings(R"([1024, {"17": "j"}, 3])", kDefaults);
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->default_memory_mb, 1024u);
  EXPECT_EQ(arr->java_overrides.at(17), "j");
  EXPECT_EQ(arr->concurrent_downloads, 3u);
  // `theme` lies past the third element, so it comes from the base record handed to the reader.
  EXPECT_EQ(arr->theme, Theme::System);
}

TEST(Settings, ReadingRules) {
  // A case either reads or fails with exactly this text. Numbers must be JSON integers that fit
  // u32: 24.0 is refused although its value is whole, and 4294967296 is one above the largest u32.
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  };
  // Columns count from 1 and point at the last character of the token at fault: in `{"theme":
  // "blue"}` the value ends at column 16. A repeated field is reported at the end of its second
  // key, and a missing one at the closing brace of its object, the first place where the lack is
  // certain.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"unknownKey": {"x": [1, 2]}, "unknownKey": 1})", ""},
      {R"({"theme": {"dark": null}, "keepLauncherOpen": "close", "apiEnv": "local"})", ""},
      {R"({"usageData": null, "defaultResolution": null, "wrapperCommand": null})", ""},
      {R"({"defaultResolution": [800, 600], "env": [["K", "V"]]})", ""},
      {R"({"javaOverrides": {"17": "a", "17": "b"}})", ""},
      {R"({"concurrentDownloads": 24.0})", "invalid type: floating point `24.0`, expected u32 at line 1 column 28"},
      {R"({"defaultMemoryMb": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"defaultMemoryMb": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"theme": "blue"})",
       "unknown variant `blue`, expected one of `system`, `dark`, `light` at line 1 column 16"},
      {R"({"theme": null})", "invalid type: null, expected string or map at line 1 column 14"},
      {R"({"boost": null})", "invalid type: null, expected a boolean at line 1 column 14"},
      {R"({"env": [], "env": []})", "duplicate field `env` at line 1 column 17"},
      {R"({"javaOverrides": {"java17": "x"}})",
       "invalid value: expected key to be a number in quotes at line 1 column 27"},
      {R"({"javaOverrides": {"017": "x"}})", "invalid value: expected key to be a number in quotes at line 1 column 24"},
      {R"({"javaOverrides": {"-1": "x"}})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"javaOverrides": {" 17": "x"}})", "invalid value: expected key to be a number in quotes at line 1 column 24"},
      {R"({"javaOverrides": {"17": 17}})", "invalid type: integer `17`, expected a string at line 1 column 27"},
      {R"({"defaultResolution": {"width": 1}})", "missing field `height` at line 1 column 34"},
      {R"({"defaultResolution": {"width": 1, "width": 2, "height": 3}})",
       "duplicate field `width` at line 1 column 42"},
      {R"({"defaultResolution": "big"})",
       "invalid type: string \"big\", expected struct Resolution at line 1 column 27"},
      {R"({"env": [{"name": "A"}]})", "missing field `value` at line 1 column 22"},
      {R"({"env": [7]})", "invalid type: integer `7`, expected struct EnvVar at line 1 column 10"},
      {R"({"mutedNews": "x"})", "invalid type: string \"x\", expected a sequence at line 1 column 17"},
      {R"("settings")", "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"theme\": \"dark\"", "EOF while parsing an object at line 1 column 16"},
  };
  // Java keys must be plain decimal numbers inside the quotes. "017" and " 17" are refused as not
  // being numbers, while "-1" is recognised as a number and then refused for its range, hence the
  // different message.
  for (const auto& c : cases) {
    if (c.error.empty()) {
      auto r = read_settings(c.text, kDefaults);
      EXPECT_TRUE(r) << c.text << ": " << r.error().text();
    } else {
      EXPECT_EQ(read_error(c.text), c.error) << c.text;
    }
  }
  // Repeats are treated in three ways: unknown keys may repeat, a known field may not, and inside
  // the `javaOverrides` map the later entry wins.
  EXPECT_EQ(read_settings(R"({"javaOverrides": {"17": "a", "17": "b"}})", kDefaults)->java_overrides.at(17), "b");

  // The array form holds at most the 28 values.
  const ordered_json object = settings_to_json(full_record());
  // Taking the values in written order works only while the writer and the array reader agree on
  // the field order. A field moved in just one of them breaks the comparison below.
  ordered_json values = ordered_json::array();
  for (const auto& [key, value] : object.items()) values.push_back(value);
  EXPECT_EQ(*read_settings(values.dump(), kDefaults), full_record());
  values.push_back(1);
  // This 28 is the length of the compared prefix, not the number of values. The line and column
  // are left out because they depend on the dumped text.
  EXPECT_EQ(read_error(values.dump()).substr(0, 28), "trailing characters at line ");
  // A value that is already parsed has no text position, so the surplus is reported by count: 28
  // values plus the one pushed make 29.
  EXPECT_EQ(read_settings_value(values, kDefaults).error().text(),
            "invalid length 29, expected fewer elements in array");
}

TEST(Settings, ApiEnvValues) {
  struct Case {
    std::string_view value;
    std::optional<ApiEnv> env;  // none: refused
    std::string_view error_start;
  };
  // A name is accepted as a string or as a map with that one name and null as its content. Names
  // are case-sensitive, and a map with two names is refused even if both are known.
  const Case cases[] = {
      {R"("staging")", ApiEnv::Staging, ""},
      {R"({"staging": null})", ApiEnv::Staging, ""},
      {R"({"local":null})", ApiEnv::Local, ""},
      {R"("production")", ApiEnv::Production, ""},
      {R"("Staging")", std::nullopt, "unknown variant `Staging`, expected one of `production`, `staging`, `local`"},
      {R"({"dev": null})", std::nullopt, "unknown variant `dev`, expected one of `production`, `staging`, `local`"},
      {R"(null)", std::nullopt, "invalid type: null, expected string or map"},
      {R"({"staging": 1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"({"staging": null, "local": null})", std::nullopt, "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    const std::string text = "{\"apiEnv\": " + std::string(c.value) + "}";
    auto r = read_settings(text, kDefaults);
    if (c.env) {
      ASSERT_TRUE(r) << text << ": " << r.error().text();
      EXPECT_EQ(r->api_env, *c.env) << text;
    } else {
      ASSERT_FALSE(r) << text;
      // `rfind` with start 0 can match only at the beginning, so this is a prefix test. The
      // position after the message isn't fixed here.
      EXPECT_EQ(r.error().text().rfind(c.error_start, 0), 0u) << r.error().text();
    }
  }
  // Absent is production; a staging value is written back as it was.
  EXPECT_EQ(read_settings("{}", kDefaults)->api_env, ApiEnv::Production);
  const auto staging = read_settings(R"({"apiEnv": {"staging": null}})", kDefaults);
  ASSERT_TRUE(staging);
  // The map form isn't preserved: `{"staging": null}` is written as the plain name.
  EXPECT_EQ(settings_to_json(*staging).at("apiEnv"), "staging");
}

TEST(Settings, Normalisation) {
  Settings s = kDefaults;
  s.default_memory_mb = 300;
  s.concurrent_downloads = 0;
  // A blank path drops its entry, but a path with text in it keeps its outer spaces, unlike the
  // commands below, which are trimmed.
  s.java_overrides = {{17, " \t"}, {21, " /jdk "}};
  // A no-break space followed by ordinary spaces counts as blank, so the blank test covers Unicode
  // spaces. The U+3000 after the command below is trimmed likewise.
  s.language = "\u00A0  ";
  // One zero side is enough to drop the whole resolution.
  s.default_resolution = Resolution{0, 720};
  s.pre_launch_command = "  run me\u3000";
  s.wrapper_command = "   ";
  Settings n = normalise_settings(s);
  EXPECT_EQ(n.default_memory_mb, 512u);
  EXPECT_EQ(n.concurrent_downloads, 1u);
  EXPECT_EQ(n.java_overrides, (std::map<std::uint32_t, std::string>{{21, " /jdk "}}));
  EXPECT_EQ(n.language, "system");
  EXPECT_FALSE(n.default_resolution);
  EXPECT_EQ(n.pre_launch_command, "run me");
  EXPECT_FALSE(n.wrapper_command);

  // 65 is one past the upper limit of 64. The 512 set below sits exactly on the memory floor and
  // must stay, and a language with text in it keeps its spaces.
  s.concurrent_downloads = 65;
  s.language = " fr ";
  s.default_memory_mb = 512;
  n = normalise_settings(s);
  EXPECT_EQ(n.concurrent_downloads, 64u);
  EXPECT_EQ(n.language, " fr ");
  EXPECT_EQ(n.default_memory_mb, 512u);
}

TEST(Settings, CleanEnvVars) {
  // Names are trimmed before duplicates are looked for, so " A " and "A" are the same variable and
  // the later value 4 wins. An empty or blank name, a name with "=" or NUL and a value with NUL
  // each drop the entry. The explicit lengths matter, because a string built from the bare literal
  // would stop at the NUL.
  const std::vector<EnvVar> in = {{" A ", "1"}, {"B=C", "2"}, {"", "3"}, {"A", "4"}, {"D", "5"},
                                  {std::string("N\0L", 3), "x"}, {"E", std::string("v\0", 2)}, {" ", "6"}};
  EXPECT_EQ(clean_env_vars(in), (std::vector<EnvVar>{{"A", "4"}, {"D", "5"}}));
}

// Lays the JSON text `text` over `s`.
Status patch(Settings& s, std::string_view text) {
  const auto doc = json::Document::parse(text);
  EXPECT_TRUE(doc) << text;
  return apply_settings_patch(s, doc->root());
}

TEST(Settings, Patches) {
  Settings s = kDefaults;
  // null is refused as a whole patch, though it is a valid value for some fields inside one.
  for (const char* bad : {"[]", "null", R"("x")", "3"}) {
    auto r = patch(s, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<InvalidInputError>()->message, "Settings must be an object.");
  }

  ASSERT_TRUE(patch(s, "{}"));
  EXPECT_EQ(s, kDefaults);

  // `boost` is fine on its own, yet it must not be applied either: a patch takes effect as a whole
  // or not at all.
  auto theme_null = patch(s, R"({"theme": null, "boost": false})");
  ASSERT_FALSE(theme_null);
  EXPECT_EQ(theme_null.error().get<InvalidInputError>()->message,
            "Invalid settings: invalid type: null, expected string or map.");
  EXPECT_EQ(s, kDefaults);  // unchanged on failure

  auto bad_key = patch(s, R"({"javaOverrides": {"java17": "x"}})");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().get<InvalidInputError>()->message,
            "Invalid settings: invalid value: expected key to be a number in quotes.");

  // Stores an entry under 8 first, so that the next patch can show whether it is replaced or
  // merged into.
  ASSERT_TRUE(patch(s, R"({"javaOverrides": {"8": "/j8"}})"));
  // The patched record is normalised as well: the blank path, the zero width and the blank
  // language fall away, and the wrapper command is trimmed. The unknown key is ignored.
  ASSERT_TRUE(patch(
      s, R"({"javaOverrides": {"17": " ", "21": "/j21"}, "defaultResolution": {"width": 0,
         "height": 720}, "language": "   ", "wrapperCommand": "  gamemoderun  ", "usageData": false,
         "notASetting": 1})"));
  // The merge is one level deep: the patch's javaOverrides replaces the stored map.
  EXPECT_EQ(s.java_overrides, (std::map<std::uint32_t, std::string>{{21, "/j21"}}));
  EXPECT_FALSE(s.default_resolution);
  EXPECT_EQ(s.language, "system");
  EXPECT_EQ(s.wrapper_command, "gamemoderun");
  // Comparing with false demands a stored false, since an empty optional doesn't equal it.
  EXPECT_EQ(s.usage_data, false);

  // An explicit null clears a field, whereas a field the patch doesn't name keeps its value.
  ASSERT_TRUE(patch(s, R"({"usageData": null, "defaultResolution": [1, 2]})"));
  EXPECT_FALSE(s.usage_data);
  EXPECT_EQ(s.default_resolution, (Resolution{1, 2}));

  // A key the patch gives twice keeps its last value.
  ASSERT_TRUE(patch(s, R"({"language": "fr", "theme": "dark", "language": "de"})"));
  EXPECT_EQ(s.language, "de");
}

// GoogleTest builds a new fixture object for each test, so each one gets its own folder and no
// settings file carries over.
class SettingsFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "settings.json"; }
  std::filesystem::path aside() const { return dir_ / "settings.json.corrupt"; }
  TempDir dir_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsWithoutWriting) {
  auto s = load_settings_file(dir_.path(), kDefaults);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, kDefaults);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, SaveThenLoadRepairs) {
  Settings s = full_record();
  ASSERT_TRUE(save_settings_file(dir_.path(), s));
  EXPECT_EQ(TempDir::read(file()), *write_settings_file(s));
  EXPECT_EQ(*load_settings_file(dir_.path(), kDefaults), s);

  // Both numbers are readable but out of range, so the load corrects them to 64 and 512 instead of
  // treating the file as damaged.
  dir_.write("settings.json", R"({"concurrentDownloads": 100, "defaultMemoryMb": 300, "unknown": true})");
  auto repaired = load_settings_file(dir_.path(), kDefaults);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->concurrent_downloads, 64u);
  EXPECT_EQ(repaired->default_memory_mb, 512u);
  // The repair stays in memory until the next save.
  EXPECT_NE(TempDir::read(file()).find("100"), std::string::npos);
}

TEST_F(SettingsFile, DamagedFileIsSetAside) {
  log::Config logging;
  logging.file = dir_ / "test.log";
  logging.to_stderr = false;
  ASSERT_TRUE(log::configure(logging));
  // With the plain name already taken, numbering starts at 2.
  dir_.write("settings.json.corrupt", "older");
  // Each damaged file is kept beside the earlier ones, none replaced.
  struct Case {
    std::string damaged;
    std::string aside;
  } cases[] = {{"", "settings.json.corrupt-2"},
               {"   \n", "settings.json.corrupt-3"},
               {R"({"theme": "blue"})", "settings.json.corrupt-4"},
               {R"({"env": [], "env": []})", "settings.json.corrupt-5"},
               {"{\"boost\": tr", "settings.json.corrupt-6"},
               {R"({"concurrentDownloads": 24.0})", "settings.json.corrupt-7"},
               // A file far larger than any settings file is damaged too, and isn't read.
               {"[" + std::string(2u << 20, '['), "settings.json.corrupt-8"}};
  // The order of the cases matters, as each leaves its set-aside file behind and so pushes the
  // next to a higher number: the third case, "blue", lands on 4. The last text is 1 + 2097152
  // brackets long, from `2u << 20`.
  for (const auto& c : cases) {
    dir_.write("settings.json", c.damaged);
    auto s = load_settings_file(dir_.path(), kDefaults);
    ASSERT_TRUE(s) << c.aside;
    EXPECT_EQ(*s, kDefaults) << c.aside;
    EXPECT_FALSE(std::filesystem::exists(file())) << c.aside;
    EXPECT_EQ(TempDir::read(dir_ / c.aside), c.damaged) << c.aside;
  }
  EXPECT_EQ(TempDir::read(aside()), "older");
  log::reset();
  const std::string log_text = TempDir::read(dir_ / "test.log");
  EXPECT_NE(log_text.find(" WARN varu_core::settings: " + file().string() +
                          " is corrupt, using defaults: unknown variant `blue`, expected one of `system`, `dark`, "
                          "`light` at line 1 column 16\n"),
            std::string::npos);
  // The second log line names the new place, so a user can find the old content again.
  EXPECT_NE(log_text.find(" WARN varu_core::settings: " + file().string() + " set aside as " +
                          (dir_ / "settings.json.corrupt-4").string() + "\n"),
            std::string::npos);
}

TEST_F(SettingsFile, UnreadableFileIsAnIoError) {
  // A folder where the file should be can't be read as a file.
  std::filesystem::create_directory(file());
  auto unreadable = load_settings_file(dir_.path(), kDefaults);
  ASSERT_FALSE(unreadable);
  ASSERT_TRUE(unreadable.error().is<IoError>());
  EXPECT_EQ(unreadable.error().get<IoError>()->path, file());
}

// A folder takes up the name just as a file does, so the damaged file moves on to the suffix 2.
TEST_F(SettingsFile, FolderUnderTheSetAsideNameIsKept) {
  dir_.write("settings.json.corrupt/keep", "x");
  dir_.write("settings.json", "{");
  auto r = load_settings_file(dir_.path(), kDefaults);
  ASSERT_TRUE(r);
  EXPECT_EQ(TempDir::read(dir_ / "settings.json.corrupt/keep"), "x");
  EXPECT_EQ(TempDir::read(dir_ / "settings.json.corrupt-2"), "{");
}

// Anything but a regular file in the settings file's place is unreadable,
// at once: a FIFO must not hang the start waiting for a writer.
TEST_F(SettingsFile, NonRegularFileIsAnIoErrorWithoutBlocking) {
  // `make` puts one kind of object in the settings file's place. Its return type is void, which
  // the ASSERT macros inside the lambdas need.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"folder", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a fifo",
       [this](const auto& p) {
         ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
         std::filesystem::create_symlink(dir_ / "pipe", p);
       }},
      {"socket",
       [](const auto& p) {
         const base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // The strict comparison leaves room for the terminating NUL that `strcpy` adds.
         ASSERT_LT(p.native().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, p.c_str());
         // Binding creates the socket's entry in the folder, and the entry stays after the
         // descriptor is closed on return.
         ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
       }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(file());
    // Removing the link above doesn't touch its target, so the pipe is removed separately.
    std::filesystem::remove_all(dir_ / "pipe");
    c.make(file());
    // The load runs on its own thread, because a blocking open could otherwise not be timed out.
    auto r = std::async(std::launch::async, [&] { return load_settings_file(dir_.path(), kDefaults); });
    if (r.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let a reader stuck on the FIFO go before failing.
      const auto fifo = c.name == "fifo" ? file() : dir_ / "pipe";
      // The destructor of a future from `std::async` waits for its thread, so leaving with a stuck
      // reader would hang the test. Opening the write end lets the reader's open return, and
      // closing it at once gives end of file. `O_NONBLOCK` makes this open fail rather than wait
      // if there is no reader.
      base::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << c.name << " blocked the load";
    }
    auto got = r.get();
    ASSERT_FALSE(got) << c.name;
    ASSERT_TRUE(got.error().is<IoError>()) << c.name;
    EXPECT_EQ(got.error().get<IoError>()->path, file()) << c.name;
    // Unlike damaged content, an object that isn't a regular file is not moved aside.
    EXPECT_FALSE(std::filesystem::exists(aside())) << c.name;
  }
}

}  // namespace
}  // namespace varu::core
