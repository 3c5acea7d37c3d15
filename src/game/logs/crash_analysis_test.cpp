/*
 * Runs table rows of console tails, crash reports and JVM fatal logs through analyze_crash and
 * compares the code, sentence, fix and subject that come back. Several rows hold text for two
 * rules at once, so the expected cause also pins down which rule wins. The line parsers are then
 * tested alone, including lines they must reject, and the last test compares the JSON of a cause
 * as a dumped string.
 */
#include "game/logs/crash_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/logs/crash_cause_json.h"

namespace varu::game::logs {
namespace {

using ::testing::ElementsAre;

// Fragments laid out the way the JVM, the game and the loaders write them.
const std::string kNvidiaFatalLog =
    "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
    "#  SIGSEGV (0xb) at pc=0x00007f3a1c2d4e5f, pid=4242, tid=4260\n#\n"
    "# JRE version: OpenJDK Runtime Environment (17.0.9+9) (build 17.0.9+9)\n"
    "# Problematic frame:\n"
    "# C  [libnvidia-glcore.so.535.104.05+0xe4d5f]\n#\n"
    "# There is insufficient memory: Out of Memory Error (os_linux.cpp:2790)\n";
// This frame is in a library that isn't a graphics driver, with CRLF line ends, and the expected
// name is just "liblwjgl.so", without "+0x1a2b3" or the function. One row appends a failed native
// allocation, which changes the cause from nativeCrash to systemOutOfMemory.
const std::string kOtherFrameFatalLog =
    "# Problematic frame:\r\n"
    "# C  [liblwjgl.so+0x1a2b3]  Java_org_lwjgl_system_JNI_invokePV+0x13\r\n";
// Nothing follows the frame heading here, so no native cause can be read and the console tail has
// to decide.
const std::string kNoFrameFatalLog = "# A fatal error has been detected by the Java Runtime Environment:\n# Problematic frame:\n";

// One row for analyze_crash: the inputs, then what they should give. Rows use designated
// initializers, which must follow the order of these members, and a member left out takes its
// default.
struct Case {
  std::string name;
  std::vector<std::string> tail;
  std::optional<std::string> report;
  std::optional<std::string> fatal;
  // A plain failing status. The "nothing known" row keeps it and expects no cause, so 1 alone
  // decides nothing and the texts do the work.
  std::optional<std::int32_t> code = 1;
  std::optional<std::int32_t> signal;
  // Expected: code (empty for no cause), sentence, fix, subject.
  std::string cause;
  std::string message;
  CrashFix fix = CrashFix::None;
  // Set for a damaged mod file and for a failed mod whose name is known; in other rows a subject
  // that turns up fails the test.
  std::optional<std::string> subject;
};

// Rows with competing text show the order of the rules. A native frame beats a Java heap error on
// the console, a heap error beats "Incompatible mods found!", and a report's description beats
// exit code 137, which is 128 plus signal 9.
TEST(AnalyzeCrash, RulesInTheirOrder) {
  // One row puts this line in both the crash report and the tail, and its sentence counts both:
  // one copy is the named problem, the other the "1 more". The version 0.5.1+mc1.20.1 is shown as
  // 0.5.1, cut at the plus sign.
  const std::string needs_line =
      "\t - Mod 'Sodium Extra' (sodium-extra) 0.5.1+mc1.20.1 requires any version of mod 'Sodium' (sodium), "
      "which is missing!";
  // Some expected values are derived from the text. Class file version 65 gives Java 21 (65 - 44),
  // while 40 would give a negative number, so no version is named. A mod file is reported by the
  // last part of its path. Three problem lines give the first plus "2 more". "Ticking entity..."
  // loses its three dots before the sentence adds its own. "Unexpected error" yields no cause even
  // though a second description follows.
  std::vector<Case> cases{
      {.name = "a GPU driver's frame wins over the memory text",
       .fatal = kNvidiaFatalLog,
       .cause = "gpuDriverCrashed",
       .message = "The graphics driver crashed. Update your graphics driver, then try again."},
      {.name = "another frame, cut before the offset",
       .tail = {"java.lang.OutOfMemoryError: Java heap space"},
       .fatal = kOtherFrameFatalLog,
       .cause = "nativeCrash",
       .message = "Java crashed in native code (liblwjgl.so).",
       .fix = CrashFix::Java},
      {.name = "another frame with a native allocation failure",
       .fatal = kOtherFrameFatalLog + "# Native memory allocation (mmap) failed to map 65536 bytes\n",
       .cause = "systemOutOfMemory",
       .message = "The computer ran out of memory. Close other programs or give the game less memory."},
      {.name = "a fatal log without a frame leaves it to the console",
       .tail = {"Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space", "Incompatible mods found!"},
       .fatal = kNoFrameFatalLog,
       .cause = "outOfMemory",
       .message = "The game ran out of memory. Give it more memory in the instance settings.",
       .fix = CrashFix::Memory},
      {.name = "heap minimum above maximum",
       .tail = {"Error occurred during initialization of VM",
                "Initial heap size set to a larger value than the maximum heap size"},
       .cause = "heapMinAboveMax",
       .message = "The minimum memory (-Xms) is above the maximum (-Xmx). Fix the instance's Java arguments.",
       .fix = CrashFix::Memory},
      {.name = "heap not reserved",
       .tail = {"Could not reserve enough space for 16777216KB object heap"},
       .cause = "memoryUnavailable",
       .message = "Java couldn't get the memory it was given. Lower the instance's memory.",
       .fix = CrashFix::Memory},
      {.name = "class file version 65 needs Java 21",
       .tail = {"Error: LinkageError occurred while loading main class net.minecraft.client.main.Main",
                "\tjava.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main has been compiled by a more "
                "recent version of the Java Runtime (class file version 65.0), this version of the Java Runtime only "
                "recognizes class file versions up to 61.0"},
       .cause = "javaTooOld",
       .message = "This game needs Java 21 or newer, but an older Java started it.",
       .fix = CrashFix::Java},
      {.name = "class file version 40 names no Java",
       .tail = {"x has been compiled by a more recent version of the Java Runtime (class file version 40.0)"},
       .cause = "javaTooOld",
       .message = "This game needs a newer Java than the one that started it.",
       .fix = CrashFix::Java},
      {.name = "a quoted VM option",
       .tail = {"Unrecognized VM option 'UseShenandoahGCX'", "Error: Could not create the Java Virtual Machine."},
       .cause = "javaOption",
       .message = "This Java doesn't accept the option UseShenandoahGCX. Remove it from the instance's Java arguments.",
       .fix = CrashFix::Java},
      {.name = "an unquoted option",
       .tail = {"Unrecognized option: --illegal-access=warn "},
       .cause = "javaOption",
       .message = "This Java doesn't accept the option --illegal-access=warn. Remove it from the instance's Java "
                  "arguments.",
       .fix = CrashFix::Java},
      {.name = "a damaged mod file",
       .tail = {"[main/ERROR]: Error analyzing [/home/u/.minecraft/mods/broken-mod-1.2.jar]: "
                "java.util.zip.ZipException: zip END header not found"},
       .cause = "damagedModFile",
       .message = "The mod file broken-mod-1.2.jar is damaged or isn't a mod. Remove it or download it again.",
       .fix = CrashFix::Content,
       .subject = "broken-mod-1.2.jar"},
      {.name = "a problem line in report and console, with a suggestion",
       .tail = {"A potential solution has been determined:", "\t - Install sodium, version 0.5.0 or later.",
                "Unmet dependency listing:", needs_line},
       .report = "---- Minecraft Crash Report ----\nDescription: Initializing game\n\n" + needs_line + "\n",
       .cause = "modProblems",
       .message = "Sodium Extra 0.5.1 needs Sodium, which isn't installed. And 1 more problem. Fabric suggests: "
                  "install sodium 0.5.0 or newer.",
       .fix = CrashFix::Mods},
      {.name = "the wrong version present",
       .tail = {"- Mod 'A' (a) 1.0+build.3 requires version 2.0 or later of mod 'B' (b), but only the wrong version "
                "is present: 1.5+build.7!"},
       .cause = "modProblems",
       .message = "A 1.0 needs B 2.0 or newer, not 1.5.",
       .fix = CrashFix::Mods},
      {.name = "two mods that break each other, three problems in all",
       .tail = {"- Mod 'A' (a) 1.0 is incompatible with any version of mod 'C' (c), but a matching version is "
                "present: 3.1!",
                "- Mod 'A' (a) 1.0 conflicts with version 2 of mod 'D' (d), but a matching version is present: 2!",
                "- Mod 'E' (e) 4 requires any version of mod 'F' (f), which is missing!", "- Remove mod 'A' (a)."},
       .cause = "modProblems",
       .message = "A 1.0 won't run with C 3.1. And 2 more problems. Fabric suggests: remove A.",
       .fix = CrashFix::Mods},
      {.name = "a missing dependency in another loader's words",
       .tail = {"\t-- examplemod requires geckolib 4.2 or above, which is missing!"},
       .cause = "missingDependency",
       .message = "A mod is missing a dependency: examplemod requires geckolib 4.2 or above, which is missing!",
       .fix = CrashFix::Mods},
      {.name = "incompatible mods",
       .tail = {"  - optifine is incompatible with sodium"},
       .cause = "incompatibleMods",
       .message = "Two mods don't work together: optifine is incompatible with sodium",
       .fix = CrashFix::Mods},
      {.name = "a wrong dependency",
       .tail = {"- jei needs forge 47.2, but only the wrong version is present: 47.1"},
       .cause = "wrongDependency",
       .message = "A mod needs another version of a dependency: jei needs forge 47.2, but only the wrong version is "
                  "present: 47.1",
       .fix = CrashFix::Mods},
      {.name = "mod resolution",
       .tail = {"net.fabricmc.loader.impl.FormattedException: Mod resolution failed"},
       .cause = "modResolution",
       .message = "Some mods are missing a dependency or don't work together.",
       .fix = CrashFix::Mods},
      {.name = "a mixin failure from a known mod",
       .report = "Description: Initializing game\n\norg.spongepowered.asm.mixin.transformer.throwables."
                 "MixinTransformerError: An unexpected critical error was encountered\n"
                 "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [sodium.mixins.json:"
                 "core.MixinWindow] from mod sodium failed injection check\n",
       .cause = "modFailed",
       .message = "The mod \"sodium\" failed to load. It may not support this Minecraft version or another mod.",
       .fix = CrashFix::Content,
       .subject = "sodium"},
      {.name = "a mixin failure from an unknown mod",
       .tail = {"Mixin apply failed iris.mixins.json:MixinLevelRenderer -> net.minecraft.class_761"},
       .cause = "modFailed",
       .message = "A mod failed to load. It may not support this Minecraft version or another mod.",
       .fix = CrashFix::Mods},
      {.name = "an unsupported graphics driver",
       .tail = {"[Render thread/ERROR]: GLFW error 65543: GLX: Failed to create context: GLXBadFBConfig"},
       .cause = "gpuUnsupported",
       .message = "The graphics driver doesn't support what the game needs. Update your graphics driver."},
      {.name = "missing game files",
       .tail = {"Error: Could not find or load main class net.minecraft.client.main.Main"},
       .cause = "filesMissing",
       .message = "Some game files are missing. Use Repair on this instance.",
       .fix = CrashFix::Repair},
      {.name = "the report's description, without its full stops",
       .report = "---- Minecraft Crash Report ----\r\n// Who set us up the TNT?\r\n\r\nTime: 2026-12-26 23:00:00\r\n"
                 "Description: Ticking entity...\r\n\r\njava.lang.NullPointerException\r\n",
       .code = 137,
       .cause = "gameCrashed",
       .message = "The game crashed: Ticking entity."},
      {.name = "\"Unexpected error\" ends the description rule",
       .report = "Description: Unexpected error\n\nDescription: Rendering overlay\n",
       .cause = ""},
      {.name = "killed by the system (exit code)", .code = 137, .cause = "killed",
       .message = "The system stopped the game (it may have run out of memory).", .fix = CrashFix::Memory},
      {.name = "killed by the system (signal)", .code = std::nullopt, .signal = 15, .cause = "killed",
       .message = "The system stopped the game (it may have run out of memory).", .fix = CrashFix::Memory},
      {.name = "nothing known", .tail = {"[main/INFO]: Stopping!"}, .cause = ""},
  };
  for (const auto& c : cases) {
    // The checks below sit on the same source lines for each row, so this trace is what tells
    // which row failed.
    SCOPED_TRACE(c.name);
    CrashAnalysis got = analyze_crash(
        {.exit_code = c.code, .signal = c.signal, .tail = c.tail, .crash_report = c.report, .fatal_log = c.fatal});
    // An empty cause stands for no matching rule. Comparing with a default CrashAnalysis also
    // checks that no fix or subject comes without a cause.
    if (c.cause.empty()) {
      EXPECT_EQ(got, CrashAnalysis{});
      continue;
    }
    // ASSERT rather than EXPECT, because the next two checks dereference the cause. A failure here
    // leaves the test function, so later rows don't run.
    ASSERT_TRUE(got.cause);
    EXPECT_EQ(crash_cause_code(*got.cause), c.cause);
    EXPECT_EQ(crash_cause_message(*got.cause), c.message);
    EXPECT_EQ(got.fix, c.fix);
    EXPECT_EQ(got.subject, c.subject);
  }
}

TEST(AnalyzeCrash, ProblemLinesAndSuggestionsReadAsRecords) {
  // Names come from the quotes, not from the id in parentheses. Both versions lose their build
  // part: 1.0+build.3 becomes 1.0, and 1.5+build.7! becomes 1.5 without the exclamation mark.
  EXPECT_EQ(parse_problem_line("- Mod 'A' (a) 1.0+build.3 requires version 2.0 or later of mod 'B' (b), but only the "
                               "wrong version is present: 1.5+build.7!"),
            ModProblem(ModNeeds{.mod = {"A", "1.0"},
                                .dependency = "B",
                                .range = ModRange{.op = ModRange::Op::AtLeast, .version = "2.0"},
                                .found = "1.5"}));
  // The leading dash is optional, and so is the ending that names the version present. Without it
  // the other mod has no version, whereas "present: 3.1!" in the table above gives C its 3.1.
  EXPECT_EQ(parse_problem_line("Mod 'A' (a) 1.0 conflicts with any version of mod 'D' (d)"),
            ModProblem(ModBreaks{.mod = {"A", "1.0"}, .other = {"D", std::nullopt}}));
  // Near misses must give nothing, not a half-filled record: no id in parentheses, no blank after
  // the version, a dependency without quotes, or an unknown relation. The last is a suggestion
  // line, which belongs to the other parser.
  for (std::string_view no : {"Mod 'A' 1.0 requires mod 'B'", "Mod 'A' (a) 1.0requires", "Mod 'A' (a) 1.0 requires B",
                              "Mod 'A' (a) 1.0 is fine with mod 'B'", "Mod 'A' (a) 1.0 needs of mod 'B'",
                              "Install mod 'A' (a)"})
    EXPECT_FALSE(parse_problem_line(no)) << no;

  using Op = ModRange::Op;
  struct Suggestion {
    std::string_view line;
    std::optional<ModSuggestion> want;
  };
  // An install line may lack a range, and "any version" reads the same as none. A replace line
  // needs one, because ReplaceMod holds its range directly, so "with any version" and a line
  // ending after 1.6.4 are both rejected. The final full stop is dropped, but the dots inside
  // 1.7.0 stay.
  for (const auto& s : std::vector<Suggestion>{
           {"\t - Install m, version 2.0 or later.", InstallMod{"m", ModRange{.op = Op::AtLeast, .version = "2.0"}}},
           {"Install fabric-api.", InstallMod{"fabric-api", std::nullopt}},
           {"Install m, any version.", InstallMod{"m", std::nullopt}},
           {"- Replace mod 'Iris' (iris) 1.6.4+1.20.1 with version 1.7.0 or later.",
            ReplaceMod{{"Iris", "1.6.4"}, ModRange{.op = Op::AtLeast, .version = "1.7.0"}}},
           {"Replace mod 'Iris' (iris) 1.6.4 with any version.", std::nullopt},
           {"Replace mod 'Iris' (iris) 1.6.4", std::nullopt},
           {"Remove mod 'OptiFine' (optifine).", RemoveMod{"OptiFine"}},
           {"Mod 'A' (a) 1.0 requires mod 'B' (b)", std::nullopt}})
    EXPECT_EQ(parse_suggestion_line(s.line), s.want) << s.line;

  // Covers both directions: text to want through parse_mod_range, and want to shown through
  // mod_range_text.
  struct Range {
    std::string_view text;
    std::optional<ModRange> want;
    std::string shown;
  };
  // "later" and "earlier" include the version itself while "after" and "before" don't, hence "2.0
  // or newer" but "newer than 1.4". Two versions joined by "or" fit no single relation, so the
  // text is kept as one Written entry without its full stop. Blank text and "any version" set no
  // limit and give no range.
  for (const auto& r : std::vector<Range>{
           {"version 2.0 or later", ModRange{.op = Op::AtLeast, .version = "2.0"}, "2.0 or newer"},
           {"a version 0.9 or earlier", ModRange{.op = Op::AtMost, .version = "0.9"}, "0.9 or older"},
           {"version after 1.4", ModRange{.op = Op::Above, .version = "1.4"}, "newer than 1.4"},
           {"before 3", ModRange{.op = Op::Below, .version = "3"}, "older than 3"},
           {" 1.20.1. ", ModRange{.op = Op::Exactly, .version = "1.20.1"}, "1.20.1"},
           {"version 1.0 or version 2.0.", ModRange{.op = Op::Written, .any = {"version 1.0 or version 2.0"}},
            "version 1.0 or version 2.0"},
           {"any version.", std::nullopt, ""},
           {"  ", std::nullopt, ""}}) {
    EXPECT_EQ(parse_mod_range(r.text), r.want) << r.text;
    // The sentence is made from the expected range, not the parsed one, so a parsing failure above
    // can't lead to reading an empty optional here.
    if (r.want) {
      EXPECT_EQ(mod_range_text(*r.want), r.shown);
    }
  }
  // The Written row above has a single entry, so joining two is checked separately.
  EXPECT_EQ(mod_range_text(ModRange{.op = Op::Written, .any = {"1", "2"}}), "1 or 2");
  EXPECT_EQ(mod_range_text(ModRange{.op = Op::Written}), "");
}

// Comparing dumped text rather than JSON values also catches a key in the wrong place, since
// ordered_json keeps the order in which keys were added.
TEST(CrashCauseJson, FieldsInOrderAbsentOnesLeftOut) {
  using Op = ModRange::Op;
  struct Case {
    CrashCause cause;
    std::string json;
  };
  // Optional fields appear both filled and absent, as with JavaTooOld with 21 and without. The
  // problem rows cover each kind of problem and suggestion, a mod without a version, and a range
  // that writes "any" instead of "version".
  std::vector<Case> cases{
      {cause::Killed{}, R"({"code":"killed"})"},
      {cause::JavaTooOld{}, R"({"code":"javaTooOld"})"},
      {cause::JavaTooOld{21}, R"({"code":"javaTooOld","needed":21})"},
      {cause::NativeCrash{"libc.so.6"}, R"({"code":"nativeCrash","frame":"libc.so.6"})"},
      {cause::ModFailed{}, R"({"code":"modFailed"})"},
      {cause::ModProblems{.first = ModNeeds{.mod = {"A", "1.0"},
                                            .dependency = "B",
                                            .range = ModRange{.op = Op::AtLeast, .version = "2.0"},
                                            .found = "1.5"},
                          .more = 2,
                          .suggestion = InstallMod{"b", ModRange{.op = Op::Written, .any = {"1 or 2"}}}},
       R"({"code":"modProblems","first":{"code":"needs","mod":{"name":"A","version":"1.0"},"dependency":"B",)"
       R"("range":{"op":"atLeast","version":"2.0"},"found":"1.5"},"more":2,)"
       R"("suggestion":{"code":"install","mod":"b","range":{"op":"written","any":["1 or 2"]}}})"},
      {cause::ModProblems{.first = ModBreaks{.mod = {"A", std::nullopt}, .other = {"C", "3"}},
                          .suggestion = ReplaceMod{{"A", "1"}, ModRange{.op = Op::Below, .version = "2"}}},
       R"({"code":"modProblems","first":{"code":"breaks","mod":{"name":"A"},"other":{"name":"C","version":"3"}},)"
       R"("more":0,"suggestion":{"code":"replace","mod":{"name":"A","version":"1"},)"
       R"("range":{"op":"below","version":"2"}}})"},
      {cause::ModProblems{.first = ModNeeds{.mod = {"A", "1"}, .dependency = "B"}, .suggestion = RemoveMod{"A"}},
       R"({"code":"modProblems","first":{"code":"needs","mod":{"name":"A","version":"1"},"dependency":"B"},)"
       R"("more":0,"suggestion":{"code":"remove","mod":"A"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(crash_cause_json(c.cause).dump(), c.json);
}

}  // namespace
}  // namespace varu::game::logs
