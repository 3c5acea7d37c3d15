/*
 * Checks the game command from parsed version documents through to the finished word list, and the
 * two text splitters on their own. Two sample documents, one with ruled lists and one with a
 * single argument text, go through the real parser, and a shared set of launch values completes
 * the input. Each test changes only the fields it's about. Whole lists are compared where order
 * matters, and tables of cases cover the edges of memory, quoting, variables and addresses.
 */
#include "game/launch/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "game/meta/version_json_read.h"

namespace varu::game::launch::command {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A document that doesn't parse marks the test as failed but doesn't stop it; the empty version
// returned lets the rest run without reading a missing value.
VersionJson version(const std::string& text) {
  auto v = parse_version_json(text, "test version");
  EXPECT_TRUE(v) << v.error().to_string();
  return v ? *v : VersionJson{};
}

// A new-style version: ruled JVM and game lists, quick play, a logging
// configuration, a default-user-jvm list.
const char* kNewStyle = R"({
  "id": "1.21.4", "type": "release", "mainClass": "net.minecraft.client.main.Main",
  "assetIndex": {"id": "19", "sha1": "a", "size": 1, "url": "u"},
  "javaVersion": {"component": "java-runtime-delta", "majorVersion": 17},
  "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}",
              "file": {"id": "client-1.21.2.xml", "sha1": "b", "size": 1, "url": "u"}, "type": "log4j2-xml"}},
  "arguments": {
    "jvm": [
      {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
      {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
      {"rules": [{"action": "allow", "os": {"name": "linux", "version": "(unclosed"}}], "value": "-Dbad.pattern=1"},
      "-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
      "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"
    ],
    "game": [
      "--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
      "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
      "--accessToken", "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
      "--userType", "${user_type}", "--versionType", "${version_type}", "--unknown", "${not_a_placeholder}",
      {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
      {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
       "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
      {"rules": [{"action": "allow", "features": {"has_quick_plays_support": true}}],
       "value": ["--quickPlayPath", "${quickPlayPath}"]},
      {"rules": [{"action": "allow", "features": {"is_quick_play_singleplayer": true}}],
       "value": ["--quickPlaySingleplayer", "${quickPlaySingleplayer}"]},
      {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}],
       "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]},
      {"rules": [{"action": "allow", "features": {"has_custom_resolution": "yes"}}], "value": "--not-a-boolean"}
    ],
    "default-user-jvm": [
      {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": ["-Xms256M", "-Xmx1G", "-XX:+UseG1GC"]}
    ]
  }
})";

// An old-style version: one minecraftArguments text, no JVM list.
const char* kOldStyle = R"({
  "id": "1.7.10", "mainClass": "net.minecraft.client.main.Main", "assets": "1.7.10",
  "minecraftArguments": "--username ${auth_player_name} --session ${auth_session} --version ${version_name} --gameDir ${game_directory} --assetsDir ${game_assets} --uuid ${auth_uuid} --accessToken ${auth_access_token} --userProperties ${user_properties} --userType ${user_type}"
})";

// Keeps a pointer to `v`, so the version must be a named variable that outlives the input. The
// session has neither an xuid nor a client id, which is what makes their flags disappear unless a
// test sets them.
CommandInput input_for(const VersionJson& v) {
  CommandInput in;
  in.rules = RuleContext{.os_name = "linux", .os_arch = "x86_64", .os_version = "6.1.0"};
  in.version = &v;
  in.java_path = "/java/bin/java";
  in.game_dir = "/data/instances/a/minecraft";
  in.natives_dir = "/data/instances/a/natives";
  in.classpath = {"/store/libraries/a.jar", "/store/libraries/b.jar", "/store/versions/v/v.jar"};
  in.library_dir = "/store/libraries";
  in.assets_root = "/store/assets";
  in.session = LaunchSession{.name = "Steve", .uuid = "uuid-1", .access_token = "secret-token", .user_type = "msa"};
  in.launcher_version = "0.3.0";
  in.memory_mb = 4096;
  in.java_major = 17;
  return in;
}

// Turns on nearly every option at once, so the full comparison fixes the place of each group of
// words. The rules for another system, for another architecture and with the broken pattern must
// leave no trace at the front of the list.
TEST(GameCommand, NewStyleVersion) {
  VersionJson v = version(kNewStyle);
  CommandInput in = input_for(v);
  in.log_config_path = "/store/assets/log_configs/client-1.21.2.xml";
  in.extra_jvm_args = {"-Dsecurity.rule=1"};
  in.resolution = Resolution{1280, 720};
  // The version supports quick play, so the address must arrive whole, with its port and query,
  // and no "--server" may be added.
  in.quick_play = QuickPlay{QuickPlayMultiplayer{"mc.example:25570?client=varu"}};
  in.fullscreen = true;
  GameCommand cmd = build(in);
  EXPECT_EQ(cmd.program, "/java/bin/java");
  EXPECT_EQ(cmd.work_dir, "/data/instances/a/minecraft");
  // The size shows up once, from the ruled entry. An unknown placeholder is passed on literally,
  // since it has no value to replace it.
  EXPECT_THAT(cmd.args,
              ElementsAreArray<std::string>({
                  "-Djava.library.path=/data/instances/a/natives", "-Dminecraft.launcher.brand=varu-launcher",
                  "-Dminecraft.launcher.version=0.3.0", "-cp",
                  "/store/libraries/a.jar:/store/libraries/b.jar:/store/versions/v/v.jar",
                  "-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8",
                  "-Dlog4j2.formatMsgNoLookups=true",
                  // default-user-jvm without its -Xmx, ours after its -Xms
                  "-Xms256M", "-Xmx4096M", "-XX:+UseG1GC",
                  "-Dlog4j.configurationFile=/store/assets/log_configs/client-1.21.2.xml", "-Dsecurity.rule=1",
                  "net.minecraft.client.main.Main",
                  "--username", "Steve", "--version", "1.21.4", "--gameDir", "/data/instances/a/minecraft",
                  "--assetsDir", "/store/assets", "--assetIndex", "19", "--uuid", "uuid-1", "--accessToken",
                  "secret-token",
                  // --clientId and --xuid are gone with their empty values
                  "--userType", "msa", "--versionType", "release", "--unknown", "${not_a_placeholder}",
                  "--width", "1280", "--height", "720", "--quickPlayPath",
                  "/data/instances/a/minecraft/quickPlay/log.json", "--quickPlayMultiplayer",
                  "mc.example:25570?client=varu", "--fullscreen"}));
}

// Covers what `build` adds for a version without lists: the built-in JVM words, the size flags and
// the split server address. Java 21 selects the newer encoding flags and, with no default list in
// the document, the heap is "-Xmx4096M" alone.
TEST(GameCommand, OldStyleVersion) {
  VersionJson v = version(kOldStyle);
  CommandInput in = input_for(v);
  in.java_major = 21;
  // Must show up as the value of "--assetsDir", because this version's text uses `${game_assets}`
  // and not `${assets_root}`.
  in.assets_virtual_dir = "/data/instances/a/resources";
  in.resolution = Resolution{854, 480};
  in.quick_play = QuickPlay{QuickPlayMultiplayer{"[::1]:25570"}};
  // The text never mentions the xuid, so setting one must not add a word.
  in.session.xuid = "xuid-1";
  GameCommand cmd = build(in);
  EXPECT_THAT(cmd.args,
              ElementsAreArray<std::string>({
                  "-Djava.library.path=/data/instances/a/natives", "-Dminecraft.launcher.brand=varu-launcher",
                  "-Dminecraft.launcher.version=0.3.0", "-cp",
                  "/store/libraries/a.jar:/store/libraries/b.jar:/store/versions/v/v.jar",
                  "-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8", "-Dlog4j2.formatMsgNoLookups=true",
                  "-Xmx4096M", "net.minecraft.client.main.Main", "--username", "Steve", "--session",
                  "token:secret-token:uuid-1", "--version", "1.7.10", "--gameDir", "/data/instances/a/minecraft",
                  "--assetsDir", "/data/instances/a/resources", "--uuid", "uuid-1", "--accessToken", "secret-token",
                  "--userProperties", "{}", "--userType", "msa", "--width", "854", "--height", "480", "--server",
                  "::1", "--port", "25570"}));
}

TEST(GameCommand, SingleplayerOnAVersionWithoutQuickPlayAddsNothing) {
  VersionJson v = version(kOldStyle);
  CommandInput in = input_for(v);
  in.quick_play = QuickPlay{QuickPlaySingleplayer{"World"}};
  GameCommand with = build(in);
  in.quick_play.reset();
  // Comparing with the same launch without quick play proves that nothing else changed either:
  // program, words and folder are equal.
  EXPECT_EQ(with, build(in));
}

// The counterpart to the full launch: a world in place of a server, a client id with text, and no
// size. The world's name has a space and must stay one word.
TEST(GameCommand, SingleplayerQuickPlayAndXuidWithText) {
  VersionJson v = version(kNewStyle);
  CommandInput in = input_for(v);
  in.quick_play = QuickPlay{QuickPlaySingleplayer{"My World"}};
  in.session.client_id = "client-1";
  GameCommand cmd = build(in);
  // Looks for the words as neighbours in the given order, so a flag with the wrong value behind it
  // doesn't pass. A run of one word simply tests for its presence.
  auto has = [&](std::vector<std::string> run) {
    return std::search(cmd.args.begin(), cmd.args.end(), run.begin(), run.end()) != cmd.args.end();
  };
  EXPECT_TRUE(has({"--quickPlaySingleplayer", "My World"}));
  EXPECT_TRUE(has({"--clientId", "client-1"}));
  EXPECT_FALSE(has({"--xuid"}));
  EXPECT_FALSE(has({"--quickPlayMultiplayer"}));
  EXPECT_FALSE(has({"--width"}));
  EXPECT_FALSE(has({"--demo"}));
  // Its rule asks for the text "yes" where a feature is true or false, so the entry doesn't apply.
  EXPECT_FALSE(has({"--not-a-boolean"}));
  EXPECT_FALSE(has({"-Dbad.pattern=1"}));  // a pattern that doesn't compile doesn't apply

  // A flag followed by more than the bare placeholder stays with its value.
  Placeholders values{{"auth_xuid", ""}};
  // Only an entry that is exactly the placeholder takes its flag with it. In the last of these
  // three checks the first word is a single "-", too short to count as a flag, so both words stay
  // and the second is empty.
  EXPECT_THAT(substitute_arguments({"--xuid", "x${auth_xuid}"}, values), ElementsAre("--xuid", "x"));
  EXPECT_THAT(substitute_arguments({"--xuid", "${auth_xuid}", "--next"}, values), ElementsAre("--next"));
  EXPECT_THAT(substitute_arguments({"-", "${auth_xuid}"}, values), ElementsAre("-", ""));
}

TEST(GameCommand, MemoryArguments) {
  VersionJson with_defaults = version(kNewStyle);
  VersionJson java21 = with_defaults;
  // Asks for Java 21 while its case runs 17, so the version's default list must be skipped. The
  // sample document has a `javaVersion`, which makes the access valid.
  java21.java_version->major_version = 21;
  VersionJson plain = version(kOldStyle);
  RuleContext linux{.os_name = "linux", .os_arch = "x86_64", .os_version = "6.1"};
  struct Case {
    const VersionJson* v;
    std::optional<std::string> user;
    std::uint32_t java;
    std::vector<std::string> want;
  };
  // In the first case 6G is 6144M, above the 4096M maximum, so the minimum comes down to 4096M. In
  // the second the user's own 2G stands and 512M fits below it. Blank user text must act exactly
  // like none, and a quoted word with a space must stay in one piece.
  const Case cases[] = {
      {&plain, "-Xms6G -XX:+UseG1GC", 17, {"-Xmx4096M", "-Xms4096M", "-XX:+UseG1GC"}},
      {&plain, "-Xmx2G -Xms512M", 17, {"-Xmx2G", "-Xms512M"}},
      {&with_defaults, "  \t ", 17, {"-Xms256M", "-Xmx4096M", "-XX:+UseG1GC"}},
      {&with_defaults, std::nullopt, 17, {"-Xms256M", "-Xmx4096M", "-XX:+UseG1GC"}},
      {&java21, std::nullopt, 17, {"-Xmx4096M"}},
      {&plain, std::nullopt, 8, {"-Xmx4096M"}},
      {&plain, "\"-Dname=a b\" -Xss2M", 17, {"-Xmx4096M", "-Dname=a b", "-Xss2M"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(memory_args(*c.v, linux, 4096, c.user, c.java), c.want) << c.user.value_or("(none)");
}

// Tests both sides of the change between Java 18 and 19, where a wrong comparison would show.
TEST(GameCommand, EncodingFlagsFollowTheJavaVersion) {
  VersionJson v = version(kOldStyle);
  CommandInput in = input_for(v);
  auto count = [](const GameCommand& c, std::string_view prefix) {
    return std::count_if(c.args.begin(), c.args.end(), [&](const std::string& a) { return a.starts_with(prefix); });
  };
  in.java_major = 18;
  // The prefix matches both the stdout and the stderr property, hence two.
  EXPECT_EQ(count(build(in), "-Dsun.std"), 2);
  EXPECT_EQ(count(build(in), "-Dfile.encoding"), 1);
  in.java_major = 19;
  EXPECT_EQ(count(build(in), "-Dsun.std"), 0);
  EXPECT_EQ(count(build(in), "-Dstdout.encoding"), 1);
}

// Runs without variables, so "$" must come through untouched everywhere, in quotes or not.
TEST(CommandWords, SplitsLikeAShellWithoutOne) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"a  b\tc", {"a", "b", "c"}},
      {"e\\ f", {"e\\", "f"}},
      {"'$HOME x' \"q\\\"uote\" \"back\\\\slash\" \"keep\\n\"", {"$HOME x", "q\"uote", "back\\slash", "keep\\n"}},
      {"a\"b c\"'d'", {"ab cd"}},
      {"'' \"\"", {"", ""}},
      {"'unclosed rest", {"unclosed rest"}},
      {"\"unclosed \\\"rest", {"unclosed \"rest"}},
      {"echo a;b|c $(x) `y`", {"echo", "a;b|c", "$(x)", "`y`"}},
      {"a\u00a0b\u3000c", {"a", "b", "c"}},  // Unicode white space separates too
      {"$X ${X}", {"$X", "${X}"}},           // no expansion without variables
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_words(c.text), c.want) << c.text;
}

TEST(CommandWords, ExpandsVariables) {
  ::setenv("VARU_WORDS_TEST_ENV", "from-env", 1);
  // "X" is defined twice to show that the later "1" wins over "0". "DIR" holds a space to show
  // that a value isn't split.
  Variables vars{{"X", "0"}, {"X", "1"}, {"DIR", "/a b/c"}};
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Single quotes and an escaped "$" suppress expansion. "$Xy" stays as written because the name
  // read is "Xy", not "X". The last row falls back to the process environment for one name and
  // finds nothing for the other.
  const Case cases[] = {
      {"\"$X\" '$X' ${X}y $Xy", {"1", "$X", "1y", "$Xy"}},
      {"run $DIR \"$DIR\"", {"run", "/a b/c", "/a b/c"}},  // values are not split again
      {"${DIR", {"${DIR"}},
      {"${1bad} ${} $ $1 a$", {"${1bad}", "${}", "$", "$1", "a$"}},
      {"\"\\$X\" $VARU_WORDS_TEST_ENV ${VARU_WORDS_TEST_MISSING}", {"$X", "from-env", "${VARU_WORDS_TEST_MISSING}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_words(c.text, &vars), c.want) << c.text;
  ::unsetenv("VARU_WORDS_TEST_ENV");
}

TEST(ServerAddress, Splits) {
  struct Case {
    const char* text;
    std::string host;
    std::uint16_t port;
  };
  // A port that doesn't fit 16 bits or isn't a number leaves the text whole, while behind brackets
  // the host is still taken out. A leading "+" is accepted as part of the number. Surrounding
  // blanks are trimmed first.
  const Case cases[] = {
      {"myserver", "myserver", 25565},
      {" myserver:25570 ", "myserver", 25570},
      {"myserver:abc", "myserver:abc", 25565},
      {"myserver:", "myserver:", 25565},
      {"myserver:70000", "myserver:70000", 25565},
      {"myserver:+80", "myserver", 80},
      {"[::1]:25570", "::1", 25570},
      {"[::1]", "::1", 25565},
      {"[::1]:x", "::1", 25565},
      {"::1", "::1", 25565},
      {"[::1", "[::1", 25565},  // no "]": an ordinary host with more than one ":"
  };
  for (const Case& c : cases) {
    // The message names the input text, as a failing row of a table can't be told from its line.
    auto [host, port] = split_server_address(c.text);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// The new document has a rule naming the feature in its game list; the old one has no `arguments`
// object at all, so the answer is no before any rule is looked at.
TEST(QuickPlay, SupportComesFromTheGameList) {
  EXPECT_TRUE(supports_quick_play(version(kNewStyle)));
  EXPECT_FALSE(supports_quick_play(version(kOldStyle)));
}

}  // namespace
}  // namespace varu::game::launch::command
