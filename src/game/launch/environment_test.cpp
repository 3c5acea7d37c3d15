/*
 * Tests the launch plan, the probes, the game's environment, the options.txt step, the controller
 * scan and the start of a process. The plan tests pass settings and probes in by hand, so their
 * results don't depend on the tools or driver of the machine. The file tests build small trees in
 * a temporary folder that stand in for PATH, the game folder, sysfs and udev. The spawn tests run
 * a fake Java game that reports its arguments, folder and environment, and they are skipped when
 * no JDK is found.
 */
#include "game/launch/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/command_error.h"
#include "tests/support/fake_game.h"
#include "tests/support/temp_dir.h"

namespace varu::game::launch {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// One row of the plan table: `own`, `settings` and `probes` go in, `wrapper` and `game_env` are
// expected back. Both lists are compared in order, so a change of order in the plan fails here.
struct PlanCase {
  const char* name;
  InstanceSettings own;
  core::Settings settings;
  SystemProbes probes;
  std::vector<std::string> wrapper;
  core::EnvPairs game_env;
};

// The result points at `own` and `settings` and doesn't copy them, so both must live until the
// plan is made.
PlanInput plan_input(const InstanceSettings& own, const core::Settings& settings, SystemProbes probes) {
  return PlanInput{.instance = &own,
                   .settings = &settings,
                   .instance_id = "inst",
                   .instance_name = "My Pack",
                   .instance_dir = "/data/instances/inst",
                   .game_dir = "/data/instances/inst/minecraft",
                   .java_path = "/java/bin/java",
                   .probes = probes};
}

// Has to match the paths in plan_input and the order in which the plan lists these variables,
// since it is compared as a sequence.
const core::EnvPairs kInstanceVars{{"INST_ID", "inst"},
                                   {"INST_NAME", "My Pack"},
                                   {"INST_DIR", "/data/instances/inst"},
                                   {"INST_MC_DIR", "/data/instances/inst/minecraft"},
                                   {"INST_JAVA", "/java/bin/java"}};

// Builds the expected `variables` list: instance variables in front, the user's entries behind.
core::EnvPairs with_instance_vars(core::EnvPairs rest) {
  core::EnvPairs out = kInstanceVars;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(LaunchEnvironment, Plan) {
  core::Settings gamemode_on;
  gamemode_on.gamemode = true;
  core::Settings gpu_on;
  gpu_on.dedicated_gpu = true;
  core::Settings with_tools;
  with_tools.gamemode = true;
  with_tools.mangohud = true;
  with_tools.wrapper_command = "strace -f";
  const SystemProbes all{.offload_allowed = true, .nvidia_driver = true, .gamemoderun = true, .mangohud = true};
  // The defaults still allow offload, so this means no tools and no driver, not that the graphics
  // variables are held back.
  const SystemProbes none{};

  // The rows with an empty wrapper expect no instance variables, and those with a wrapper expect
  // all of them, whoever asked for it. In the last row the two FOO entries become one in the first
  // one's place with the later value 2, and the user's own JAVA_TOOL_OPTIONS is kept.
  const PlanCase cases[] = {
      {"nothing set", {}, {}, all, {}, {}},
      {"gamemode not installed: the game starts directly, no instance variables", {}, gamemode_on, none, {}, {}},
      {"user wrapper is gamemoderun's full path: no second one",
       InstanceSettings{.wrapper_command = "/usr/games/gamemoderun"}, gamemode_on, all, {"/usr/games/gamemoderun"},
       kInstanceVars},
      {"tools in front of the user's words", {}, with_tools, all,
       {"gamemoderun", "mangohud", "--dlsym", "strace", "-f"}, kInstanceVars},
      {"instance switch wins over the settings", InstanceSettings{.gamemode = false, .mangohud = false}, with_tools,
       all, {"strace", "-f"}, kInstanceVars},
      {"dedicated GPU without the NVIDIA driver", {}, gpu_on, SystemProbes{.offload_allowed = true}, {},
       {{"DRI_PRIME", "1"}}},
      {"dedicated GPU with the NVIDIA driver", InstanceSettings{.dedicated_gpu = true}, {}, all, {},
       {{"DRI_PRIME", "1"},
        {"__NV_PRIME_RENDER_OFFLOAD", "1"},
        {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
        {"__VK_LAYER_NV_optimus", "NVIDIA_only"}}},
      {"user entries cleaned: trimmed, merged in the first place, bad names dropped",
       InstanceSettings{.env = std::vector<core::EnvVar>{{" FOO ", "1"}, {"A=B", "x"}, {"", "y"}, {"FOO", "2"},
                                                         {"JAVA_TOOL_OPTIONS", "-Dset.by.user=1"}}},
       {}, all, {},
       {{"FOO", "2"}, {"JAVA_TOOL_OPTIONS", "-Dset.by.user=1"}}},
  };
  for (const PlanCase& c : cases) {
    // The rows live in `cases` until the loop ends, so the pointers taken by plan_input stay valid
    // during the call.
    LaunchEnvironment env = environment::plan(plan_input(c.own, c.settings, c.probes));
    EXPECT_EQ(env.wrapper, c.wrapper) << c.name;
    EXPECT_EQ(env.game_env, c.game_env) << c.name;
    EXPECT_EQ(env.hook_work_dir, "/data/instances/inst/minecraft") << c.name;
  }
}

// The tools are looked for on PATH only when the settings use them: a tool
// that is there but switched off reads as absent, and the instance's own
// choice wins over the launcher's.
TEST(LaunchEnvironment, ProbesOnlyWhatTheSettingsUse) {
  varu::testing::TempDir dir;
  // Empty scripts are enough, because the probe looks for the tools and doesn't run them.
  for (const char* tool : {"gamemoderun", "mangohud"}) {
    const auto path = dir.write(std::string("bin/") + tool, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  core::SysRoots with_tools;
  // `bin` is captured by value, so the function holds its own copy of the path. The folder that
  // doesn't exist comes first in PATH to show that the search goes on past it.
  with_tools.env = [bin = (dir / "bin").string()](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return "/nonexistent-varu-dir:" + bin;
    return std::nullopt;
  };
  core::SysRoots without_tools;
  // The same PATH without the folder of tools, so that a switched-on tool can still be found
  // absent.
  without_tools.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return "/nonexistent-varu-dir";
    return std::nullopt;
  };
  core::Settings off;
  core::Settings both_on;
  both_on.gamemode = true;
  both_on.mangohud = true;
  // Holds pointers to the settings and roots above, which have to stay in scope while the rows are
  // used.
  struct Case {
    const char* name;
    InstanceSettings own;
    const core::Settings* settings;
    const core::SysRoots* roots;
    bool gamemoderun, mangohud;
  } cases[] = {
      {"both off", {}, &off, &with_tools, false, false},
      {"both on", {}, &both_on, &with_tools, true, true},
      {"both on, tools missing", {}, &both_on, &without_tools, false, false},
      {"instance turns gamemode off", {.gamemode = false}, &both_on, &with_tools, false, true},
      {"instance turns MangoHud on", {.mangohud = true}, &off, &with_tools, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemProbes probes = probe_system(c.own, *c.settings, *c.roots);
    EXPECT_TRUE(probes.offload_allowed);
    EXPECT_EQ(probes.gamemoderun, c.gamemoderun);
    EXPECT_EQ(probes.mangohud, c.mangohud);
    EXPECT_FALSE(probes.nvidia_driver);  // the dedicated card is off in every case
  }
}

// Double quotes let a variable in and keep its value one word, so "$INST_NAME" gives My Pack.
// Single quotes keep $INST_ID as written, and an unknown name stays with its braces.
TEST(LaunchEnvironment, HookWordsAndVariables) {
  core::Settings settings;
  settings.pre_launch_command = "echo from-settings";
  settings.post_exit_command = "notify-send \"$INST_NAME\" '$INST_ID' ${MISSING_VAR_XYZ}";
  settings.env = {{"MY", "v"}};
  InstanceSettings own{.pre_launch_command = "   "};  // blank: no command, no fall-back
  LaunchEnvironment env = environment::plan(plan_input(own, settings, {}));
  EXPECT_THAT(env.pre_launch, IsEmpty());
  EXPECT_THAT(env.post_exit, ElementsAre("notify-send", "My Pack", "$INST_ID", "${MISSING_VAR_XYZ}"));
  EXPECT_EQ(env.variables, with_instance_vars({{"MY", "v"}}));

  // The value holds a space, and the quotes around the variable must keep the path from being
  // split into two arguments.
  InstanceSettings path_with_space{.pre_launch_command = "ls \"$INST_MC_DIR\""};
  PlanInput in = plan_input(path_with_space, settings, {});
  // Set after plan_input, since INST_MC_DIR is read from the input when the plan is made.
  in.game_dir = "/data/a b/minecraft";
  EXPECT_THAT(environment::plan(in).pre_launch, ElementsAre("ls", "/data/a b/minecraft"));
}

// PATH keeps its first place because a name that exists is changed where it stands. _JAVA_OPTIONS
// moves to the end: the inherited one is removed first, and the user's is then added as new.
TEST(LaunchEnvironment, GameEnvironmentRemovesJavaOptionsAndAppliesUserEntries) {
  core::EnvPairs inherited{{"PATH", "/bin"},
                           {"JAVA_TOOL_OPTIONS", "-Dx=1"},
                           {"_JAVA_OPTIONS", "-Dy=1"},
                           {"JDK_JAVA_OPTIONS", "-Dz=1"},
                           {"SDL_GAMECONTROLLER_IGNORE_DEVICES", "0x0001/0x0002"}};
  core::EnvPairs game_env{{"_JAVA_OPTIONS", "-Duser=1"}, {"PATH", "/usr/bin"}};
  // The device 046d:c52b is joined to the inherited list with a comma, so a choice made outside
  // the launcher isn't lost.
  EXPECT_EQ(game_environment(inherited, game_env, {{0x046d, 0xc52b}}),
            (core::EnvPairs{{"PATH", "/usr/bin"},
                            {"SDL_GAMECONTROLLER_IGNORE_DEVICES", "0x0001/0x0002,0x046d/0xc52b"},
                            {"_JAVA_OPTIONS", "-Duser=1"}}));
  // No devices found: the inherited value goes through unchanged.
  EXPECT_EQ(game_environment(inherited, {}, {}),
            (core::EnvPairs{{"PATH", "/bin"}, {"SDL_GAMECONTROLLER_IGNORE_DEVICES", "0x0001/0x0002"}}));
  // With no inherited list there is no leading comma, and a vendor of 1 is padded to four digits,
  // 0x0001.
  core::EnvPairs bare{{"PATH", "/bin"}};
  EXPECT_EQ(game_environment(bare, {}, {{1, 0xabcd}}),
            (core::EnvPairs{{"PATH", "/bin"}, {"SDL_GAMECONTROLLER_IGNORE_DEVICES", "0x0001/0xabcd"}}));
}

TEST(LaunchEnvironment, SkipOnboarding) {
  struct Case {
    const char* text;
    // No value means that the text needs no change, which differs from an empty text.
    std::optional<std::string> want;
  };
  // The row with carriage returns shows that a changed text comes back with plain line feeds and a
  // last one added. The row with the longer key shows that a shared beginning is no match: the
  // line stays and the real key is added behind it.
  const Case cases[] = {
      {"", "onboardAccessibility:false\n"},
      {"version:3465\nonboardAccessibility:false\nlang:en_us\n", std::nullopt},
      {"version:3465\r\nonboardAccessibility:true\r\nlang:en_us", "version:3465\nonboardAccessibility:false\nlang:en_us\n"},
      {"lang:en_us\n", "lang:en_us\nonboardAccessibility:false\n"},
      {"onboardAccessibilityX:true\n", "onboardAccessibilityX:true\nonboardAccessibility:false\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment::skip_onboarding(c.text), c.want) << c.text;
}

// options.txt before a start, by what stands at its name: a file is
// changed (through the player's link to one), nothing gets a new file, and a
// link to nothing (a disk's empty mount point, or no folder at all) gets
// nothing and is said.
TEST(LaunchEnvironment, OnboardingOffWritesNoNewFileThroughALink) {
  // What stands at the name options.txt before the call. The last two are both links to nothing;
  // they differ in whether the folder they point into exists.
  enum class At { Nothing, File, LinkToFile, LinkIntoEmptyFolder, LinkIntoMissingFolder };
  struct Case {
    const char* name;
    At at;
  };
  const Case cases[] = {
      {"nothing", At::Nothing},
      {"a file", At::File},
      {"a link to a file", At::LinkToFile},
      {"a link into an empty folder", At::LinkIntoEmptyFolder},
      {"a link into a missing folder", At::LinkIntoMissingFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    varu::testing::TempDir dir;
    // `disk` stands for a mount point outside the game folder, so a file made through the link
    // would show up there.
    const std::filesystem::path game = dir / "game", file = game / "options.txt", disk = dir / "disk";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(disk);
    // Stays empty for the cases without a link, and that is what decides below whether one is
    // made.
    std::filesystem::path target;
    switch (c.at) {
      case At::Nothing: break;
      case At::File: dir.write("game/options.txt", "fov:0.5\n"); break;
      case At::LinkToFile: target = dir.write("disk/options.txt", "fov:0.5\n"); break;
      case At::LinkIntoEmptyFolder: target = disk / "options.txt"; break;
      case At::LinkIntoMissingFolder: target = dir / "gone" / "options.txt"; break;
    }
    if (!target.empty()) std::filesystem::create_symlink(target, file);

    const auto refused = environment::switch_onboarding_off(game);

    // The two cases in which the call must refuse; the others must end with the setting written.
    const bool to_nothing = c.at == At::LinkIntoEmptyFolder || c.at == At::LinkIntoMissingFolder;
    if (to_nothing) {
      ASSERT_TRUE(refused);
      EXPECT_EQ(core::error_code(*refused), "launch_options_link_to_nothing");
      EXPECT_THAT(refused->to_string(), ::testing::HasSubstr(target.string()));
      // The refusal has to leave no trace: nothing in the empty folder, no missing folder made,
      // and the link still there.
      EXPECT_TRUE(std::filesystem::is_empty(disk));
      EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
      EXPECT_TRUE(std::filesystem::is_symlink(file));
      continue;
    }
    EXPECT_FALSE(refused);
    // With nothing at the name, the new file holds the one line. Otherwise the line is added
    // behind the one that was there.
    const std::string want =
        c.at == At::Nothing ? "onboardAccessibility:false\n" : "fov:0.5\nonboardAccessibility:false\n";
    EXPECT_EQ(varu::testing::TempDir::read(file), want);
    // Reading follows a link, so the text alone wouldn't show that the link had been replaced by a
    // plain file; this does.
    EXPECT_EQ(std::filesystem::is_symlink(file), c.at == At::LinkToFile);
  }
}

TEST(LaunchControllers, ScanFindsTaggedDevicesWithoutJoystickParts) {
  varu::testing::TempDir dir;
  // Builds one input device in both trees, joined by its number as the scan joins them: event0
  // with 13:64 gets its record at udev/c13:64. The tagged record has carriage returns, so the tag
  // is found only if they are taken off.
  auto device = [&](const std::string& event, const std::string& dev, bool tagged, const std::string& abs,
                    const std::string& key, const std::string& vendor, const std::string& product) {
    dir.write("input/" + event + "/dev", dev + "\n");
    if (!abs.empty()) dir.write("input/" + event + "/device/capabilities/abs", abs + "\n");
    if (!key.empty()) dir.write("input/" + event + "/device/capabilities/key", key + "\n");
    dir.write("input/" + event + "/device/id/vendor", vendor + "\n");
    dir.write("input/" + event + "/device/id/product", product + "\n");
    dir.write("udev/c" + dev, tagged ? "S:input/by-id\r\nE:ID_INPUT_JOYSTICK=1\r\n" : "E:ID_INPUT_KEY=1\n");
  };
  device("event0", "13:64", true, "0", "0", "046d", "C52B");        // a mouse receiver tagged as joystick
  device("event1", "13:65", true, "3", "0", "045e", "028e");        // real axes
  // The text lists the highest word first, so the first of five words lands at index 4. Shifted
  // right by 32 it is ffffffff, which counts as buttons and keeps the pad off the list.
  device("event2", "13:66", true, "0", "ffffffff00000000 0 0 0 0", "054c", "0ce6");  // gamepad buttons in word 4
  device("event3", "13:67", false, "0", "0", "1111", "2222");       // not tagged
  // The unreadable "zz" counts as no buttons, so this device is reported too, and its pair must
  // still come out once.
  device("event4", "13:68", true, "0", "zz", "046d", "c52b");       // same pair again
  device("event5", "13:69", true, "0", "0", "xyz", "0001");         // unreadable vendor
  // The name doesn't begin with "event", so the entry is passed over.
  dir.write("input/mouse0/dev", "13:70\n");
  // Of the six devices event0 and event4 pass the tests, and they share one pair. C52B and c52b
  // read as the same number.
  EXPECT_THAT(environment::scan_controllers(dir / "input", dir / "udev"), ElementsAre(Pair(0x046d, 0xc52b)));
  // A missing input folder gives an empty list and not an error.
  EXPECT_THAT(environment::scan_controllers(dir / "missing", dir / "udev"), IsEmpty());

  EXPECT_THAT(environment::parse_capability_bits("1 ff 10"), ElementsAre(0x10, 0xff, 1));
  EXPECT_THAT(environment::parse_capability_bits("g 1"), ElementsAre(1, 0));
  // Covers blanks around the text, a leading plus sign and mixed case in one value.
  EXPECT_EQ(environment::read_hex_id(dir.write("id", " +Ab12 \n")), 0xab12);
  // 0x10000 is the first value that doesn't fit in 16 bits.
  EXPECT_EQ(environment::read_hex_id(dir.write("id", "10000")), std::nullopt);
}

// Gives the spawn tests a temporary folder, a Java program and the fake game's classes. A skip in
// SetUp keeps the test body from running, so the tests can use both paths without a check of their
// own.
class SpawnGame : public ::testing::Test {
 protected:
  void SetUp() override {
    java_ = varu::testing::fake_game_java();
    classes_ = varu::testing::fake_game_classes();
    if (!java_ || !classes_) GTEST_SKIP() << "no JDK 17";
  }
  // Makes the game folder as well, because the process is started with it as its working folder.
  // The arguments given follow the class name, so the fake game receives them as its own.
  command::GameCommand command(std::vector<std::string> game_args) const {
    std::vector<std::string> args{"-cp", classes_->string(), "FakeGame"};
    args.insert(args.end(), game_args.begin(), game_args.end());
    std::filesystem::create_directories(dir_ / "minecraft");
    return command::GameCommand{*java_, args, dir_ / "minecraft"};
  }
  varu::testing::TempDir dir_;
  std::optional<std::filesystem::path> java_, classes_;
};

TEST_F(SpawnGame, RunsInItsOwnGroupWithACleanedEnvironmentAndItsConsoleLog) {
  ::setenv("JAVA_TOOL_OPTIONS", "-Dinherited=1", 1);
  ::setenv("JDK_JAVA_OPTIONS", "-Dinherited=1", 1);
  std::filesystem::path log = dir_ / "logs" / "varu-console.log";
  dir_.write("logs/varu-console.log", std::string(10000, 'x'));  // truncated at the start
  // The arguments hold a space and shell characters to show that they arrive as separate words
  // with no shell between. JDK_JAVA_OPTIONS is both inherited and set by the user, and the user's
  // value must win.
  auto child = spawn_game(command({"a b", "$HOME;|x"}), log,
                          {{"FAKE_GAME_MODE", "wait"}, {"JDK_JAVA_OPTIONS", "-Duser.set=1"}});
  ::unsetenv("JAVA_TOOL_OPTIONS");
  ::unsetenv("JDK_JAVA_OPTIONS");
  ASSERT_TRUE(child) << child.error().to_string();
  // Waits until the game has written its report, so the checks that follow meet a process that is
  // running.
  auto report = varu::testing::wait_fake_game_report(dir_ / "minecraft");
  ASSERT_TRUE(report);
  // A group number equal to the process number means the game leads its own group, which lets the
  // signal to the negative number below reach the group and not the test.
  EXPECT_EQ(::getpgid((*child)->pid()), (*child)->pid());
  EXPECT_EQ(report->cwd, (dir_ / "minecraft").string());
  EXPECT_THAT(report->args, ElementsAre("a b", "$HOME;|x"));
  EXPECT_FALSE(report->env.contains("JAVA_TOOL_OPTIONS"));
  EXPECT_EQ(report->env["JDK_JAVA_OPTIONS"], "-Duser.set=1");
  EXPECT_EQ(report->env["FAKE_GAME_MODE"], "wait");
  ::kill(-(*child)->pid(), SIGTERM);
  // Reaps the process before the log is read, so its output is complete by then.
  auto status = (*child)->wait();
  ASSERT_TRUE(status);
  // A JVM can answer SIGTERM by shutting down and exiting with a code, so both ways of ending are
  // accepted.
  EXPECT_TRUE(WIFSIGNALED(*status) || WIFEXITED(*status));
  std::string console = varu::testing::TempDir::read(log);
  EXPECT_THAT(console, ::testing::HasSubstr("Fake game starting"));
  // Standard output and standard error go to the same log.
  EXPECT_THAT(console, ::testing::HasSubstr("a line on the error stream"));
  // The old log was filled with x characters; one run of them left would mean that the file wasn't
  // cut to nothing at the start.
  EXPECT_EQ(console.find("xxxx"), std::string::npos);
}

TEST_F(SpawnGame, StartFailures) {
  // The log can be opened here, so the failure comes from the start of the program itself. The
  // detail has to begin with the program's path.
  auto missing = spawn_game(command::GameCommand{dir_ / "no-java", {}, dir_.path()}, dir_ / "console.log", {});
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().is<core::AreaError>());
  EXPECT_EQ(missing.error().get<core::AreaError>()->said.code, "java_missing");
  EXPECT_EQ(missing.error().get<core::AreaError>()->said.english, "The game couldn't be started.");
  EXPECT_THAT(*missing.error().get<core::AreaError>()->detail, ::testing::StartsWith((dir_ / "no-java").string() + ": "));

  // The file exists but has no execute permission, so the start fails with another error than a
  // missing file, and the code must not say that Java is missing.
  auto not_exec = dir_.write("java-no-x", "#!/bin/sh\n");
  ::chmod(not_exec.c_str(), 0644);
  auto refused = spawn_game(command::GameCommand{not_exec, {}, dir_.path()}, dir_ / "console.log", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get<core::AreaError>()->said.code, "launch_failed");

  // A plain file at the folder's name keeps the log from being opened. That comes before the
  // start, so the error is the log's own and names the folder.
  dir_.write("blocked", "a file where the log folder should be");
  auto no_log = spawn_game(command({}), dir_ / "blocked" / "console.log", {});
  ASSERT_FALSE(no_log);
  ASSERT_TRUE(no_log.error().is<core::IoError>());
  EXPECT_EQ(no_log.error().get<core::IoError>()->path, dir_ / "blocked");
}

}  // namespace
}  // namespace varu::game::launch
