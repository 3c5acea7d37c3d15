/*
 * Tests the class-data archive that shortens the game's start, from the JVM flags up to a full
 * cycle on a real JDK. In that cycle prepare edits the launch command to record a class list or to
 * use an archive, and after_exit or a later prepare starts the background build that turns the
 * list into a .jsa file. The shared state is files named by the archive key in the instance's
 * .varu/cds folder, so the tests steer it by writing and removing those files. A shell script
 * stands in for Java where only its calls matter. A test that spawns a build must wait for it
 * before reading what it left.
 */
#include "game/launch/fast_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

#include "base/hex_digit.h"
#include "core/command_error.h"
#include "game/java/child_process.h"
#include "game/zip_test_support.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_many_classes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace fs = std::filesystem;
namespace fast_start = varu::game::launch::fast_start;
using varu::game::launch::FastStartExit;
using varu::game::launch::FastStartJob;
using varu::game::launch::command::GameCommand;
using fast_start::ArchiveState;
using varu::testing::TempDir;

namespace {

// A build runs the JDK: a child process's bound, thrice.
bool wait_build_done(const fs::path& folder) {
  // A spawned build reports nothing back to the test, so this polls the folder's in-flight state.
  // False means that the time ran out, hence the ASSERT_TRUE around each call: the files may still
  // be changing then.
  return varu::testing::eventually([&] { return !fast_start::build_in_flight(folder); },
                                   3 * varu::testing::timeouts::process());
}

std::string read(const fs::path& p) { return TempDir::read(p); }

// An absent argument gives args.size(), one past the last index, so a comparison with the expected
// index fails without a check of its own. A repeated argument gives its first place.
std::size_t index_of(const std::vector<std::string>& args, std::string_view arg) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == arg) return i;
  return args.size();
}

// Runs a game command to its end; the exit code.
int run_game(const GameCommand& command) {
  varu::game::java::ChildSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  // Bounds the wait for a JVM that hangs.
  spec.limit = std::chrono::seconds(120);
  auto ran = varu::game::java::run_child(spec);
  // A child that didn't start and one that ended in another way than by exiting both give -1,
  // which no normal exit code equals, so neither can pass for the 0 the tests expect.
  if (!ran || ran->end != varu::game::java::ChildOutcome::End::Exited) return -1;
  return ran->code;
}

TEST(FastStartArgs, ConflictingArgumentsAndFlags) {
  struct Case {
    std::string arg;
    bool conflicting;
  };
  // The rows marked false guard against matching too much: an archive option's name in the value
  // of a -D property doesn't count, and neither does the name in lower case, since the JVM's
  // option names are case-sensitive.
  for (const auto& c : std::vector<Case>{{"-javaagent:/a/boost.jar", true},
                                         {"-Xshare:off", true},
                                         {"-Xshare:auto", true},
                                         {"-agentlib:jdwp=transport=dt_socket", true},
                                         {"-agentpath:/x.so", true},
                                         {"-XX:+AutoCreateSharedArchive", true},
                                         {"-XX:SharedArchiveFile=/x.jsa", true},
                                         {"-XX:AOTCache=/x.aot", true},
                                         {"-Dfoo=SharedArchiveFile", false},
                                         {"-XX:+UseG1GC", false},
                                         {"-Xmx2G", false},
                                         {"-XX:sharedarchivefile=/x", false}})
    EXPECT_EQ(fast_start::is_conflicting_arg(c.arg), c.conflicting) << c.arg;

  using fast_start::Mode;
  EXPECT_EQ(fast_start::launch_flags(Mode::Use, "/c/k.jsa", 17),
            (std::vector<std::string>{"-XX:SharedArchiveFile=/c/k.jsa", "-Xlog:cds=off"}));
  EXPECT_EQ(fast_start::launch_flags(Mode::Use, "/c/k.jsa", 23),
            (std::vector<std::string>{"-XX:SharedArchiveFile=/c/k.jsa", "-Xlog:cds=off"}));
  // 23 and 24 sit on either side of the boundary: up to 23 there are two flags, and from 24 on
  // -Xlog:aot=off joins them. An older JVM would refuse to start on a log tag it doesn't know.
  EXPECT_EQ(fast_start::launch_flags(Mode::Use, "/c/k.jsa", 24),
            (std::vector<std::string>{"-XX:SharedArchiveFile=/c/k.jsa", "-Xlog:cds=off", "-Xlog:aot=off"}));
  // When recording, the path names the class list to write, not an archive.
  EXPECT_EQ(fast_start::launch_flags(Mode::Record, "/c/k.classlist", 21),
            (std::vector<std::string>{"-XX:DumpLoadedClassList=/c/k.classlist"}));
  EXPECT_TRUE(fast_start::launch_flags(Mode::Off, "/c/k", 21).empty());
}

TEST(FastStartClassList, FilterKeepsWhatTheDumpTakes) {
  std::string text =
      "# NOTE: comment\n"
      "java/lang/Object id: 0\n"
      "\n"
      "   \n"
      "mod/Loaded id: 5 super: 0 source: /mods/x.jar\n"
      "@lambda-proxy mod/Loaded 44\n"
      "@lambda-proxy java/lang/String 45\n"
      "@lambda-form-invoker [LF_RESOLVE] java.lang.invoke.X\n"
      "@lonely\n"
      "signed/Thing\r\n"
      "java/util/List\n"
      "trailing/WithoutNewline";
  // What goes: the blank lines, the line with a source: field, the signed class passed in (found
  // despite its carriage return) and the last line, which has no newline. The @lambda-proxy line
  // of mod/Loaded goes with its class, while that of java/lang/String stays although the text has
  // no class line for it: only a dropped class takes its proxies along.
  std::string filtered = fast_start::filter_class_list(text, {"signed/Thing"});
  EXPECT_EQ(filtered,
            "# NOTE: comment\n"
            "java/lang/Object id: 0\n"
            "@lambda-proxy java/lang/String 45\n"
            "@lambda-form-invoker [LF_RESOLVE] java.lang.invoke.X\n"
            "@lonely\n"
            "java/util/List\n");
  // A line without its newline may have been cut off in the middle of a name, so a text that is
  // nothing but such a line filters to nothing.
  EXPECT_EQ(fast_start::filter_class_list("no newline at all", {}), "");
}

TEST(FastStartClassList, SignedJarClasses) {
  TempDir dir;
  fs::path signed_jar = dir / "signed.jar";
  fs::path plain_jar = dir / "plain.jar";
  fs::path nested_sf = dir / "nested.jar";
  // The signature file has a lower-case extension and still makes the jar a signed one. Of its
  // entries only a/B is reported: the class under META-INF/versions and the text file are left
  // out.
  varu::game::testing::write_zip(signed_jar, {{"META-INF/MANIFEST.MF", "m"},
                                        {"META-INF/CERT.sf", "s"},
                                        {"a/B.class", "x"},
                                        {"META-INF/versions/9/a/C.class", "x"},
                                        {"a/readme.txt", "x"}});
  varu::game::testing::write_zip(plain_jar, {{"META-INF/MANIFEST.MF", "m"}, {"p/Q.class", "x"}});
  // A .SF file in a folder below META-INF doesn't sign the jar, so n/N must not show up.
  varu::game::testing::write_zip(nested_sf, {{"META-INF/sub/X.SF", "s"}, {"n/N.class", "x"}});
  fs::path broken = dir.write("broken.jar", "not a zip");
  // The unreadable jar comes first and the missing one last: both are passed over without an
  // error, and the jars between them are still read.
  auto classes = fast_start::signed_jar_classes({broken, plain_jar, signed_jar, nested_sf, dir / "missing.jar"});
  EXPECT_EQ(classes, (std::set<std::string>{"a/B"}));
}

// Makes a job whose jars and mods folder exist on disk. The key stays unset, because archive_key
// works it out from the finished job; a test that builds must set it and create job.dir first.
FastStartJob job_in(const TempDir& dir, const fs::path& java) {
  FastStartJob job;
  job.dir = dir / "inst/.varu/cds";
  job.java = java;
  // The key test changes these by index: 0 is the heap, 1 the -D property and 3 the class path
  // text. That text differs from job.classpath on purpose, so that a change to one can be told
  // from a change to the other.
  job.jvm_args = {"-Xmx1G", "-Dlog.level=info", "-cp", "/x/a.jar:/x/b.jar"};
  job.classpath = {dir.write("lib/a.jar", "aaaa"), dir.write("lib/b.jar", "bb")};
  job.main_class = "net.minecraft.client.main.Main";
  job.mods_dir = dir / "inst/minecraft/mods";
  fs::create_directories(job.mods_dir);
  return job;
}

TEST(FastStartKey, ChangesOnlyWithWhatLoadsClasses) {
  TempDir dir;
  fs::path java = dir.write("jdk/bin/java", "#!/bin/sh\n");
  FastStartJob job = job_in(dir, java);
  const std::string base = fast_start::archive_key(job);
  ASSERT_EQ(base.size(), 16u);
  EXPECT_TRUE(std::ranges::all_of(base, varu::base::is_lower_hex_digit));

  struct Case {
    const char* what;
    std::function<void(FastStartJob&)> change;
    bool changes;
  };
  // The first three rows must keep the key and the others must change it. The size row grows b.jar
  // from two bytes to three, and Extra.JAR shows that the extension counts in upper case too,
  // while notes.txt doesn't count at all.
  std::vector<Case> cases{
      {"another -D value", [](FastStartJob& j) { j.jvm_args[1] = "-Dlog.level=debug"; }, false},
      {"another class path text", [](FastStartJob& j) { j.jvm_args[3] = "/y/a.jar"; }, false},
      {"a text file in mods", [&](FastStartJob&) { dir.write("inst/minecraft/mods/notes.txt", "n"); }, false},
      {"another heap", [](FastStartJob& j) { j.jvm_args[0] = "-Xmx2G"; }, true},
      {"a class path jar of another size", [&](FastStartJob&) { dir.write("lib/b.jar", "bbb"); }, true},
      {"another Java", [&](FastStartJob& j) { j.java = dir.write("jdk2/bin/java", "#!/bin/sh\n"); }, true},
      {"another main class", [](FastStartJob& j) { j.main_class = "other.Main"; }, true},
      {"a JAR in mods", [&](FastStartJob&) { dir.write("inst/minecraft/mods/Extra.JAR", "j"); }, true},
      {"the Java home's modules file", [&](FastStartJob&) { dir.write("jdk/lib/modules", "m"); }, true},
  };
  for (auto& c : cases) {
    // Changes to the job are undone by this copy, but files written by a row stay for the rows
    // after it. The key to compare with is therefore computed anew each time, not taken from base.
    // The Java row changes only its copy, so the last row is back at jdk/bin/java, whose home is
    // where lib/modules appears.
    FastStartJob changed = job;
    std::string before = fast_start::archive_key(changed);
    c.change(changed);
    EXPECT_EQ(fast_start::archive_key(changed) != before, c.changes) << c.what;
  }
  // A missing file gets a line as well, with a dash in place of its stamp, so it is no error.
  EXPECT_EQ(fast_start::stamp_line(dir / "none.jar"), (dir / "none.jar").string() + "|-");
}

// Leaves enabled and main_class at their defaults. The tests count on these: the feature on, and
// the main class that command_for puts into the arguments.
fast_start::PrepareInput input_for(const TempDir& dir, std::uint32_t major = 17) {
  fast_start::PrepareInput in;
  in.java_major = major;
  in.instance_dir = dir / "inst";
  in.game_dir = dir / "inst/minecraft";
  in.classpath = {dir.write("lib/game.jar", "g")};
  return in;
}

// The main class parts the JVM's arguments from the game's. prepare has to find it there to know
// where its flags belong, since anything after it would go to the game.
GameCommand command_for(const fs::path& java, std::vector<std::string> jvm) {
  GameCommand c;
  c.program = java;
  c.args = std::move(jvm);
  c.args.push_back("net.minecraft.client.main.Main");
  c.args.push_back("--username");
  c.args.push_back("Steve");
  return c;
}

TEST(FastStartPrepare, TurnedOffWithoutTouchingTheCommand) {
  TempDir dir;
  fs::path java = dir.write("jdk/bin/java", "#!/bin/sh\n");
  struct Case {
    const char* what;
    std::function<void(fast_start::PrepareInput&, GameCommand&)> change;
  };
  // Each row alters one thing in a setup that would otherwise record, so a row that fails points
  // at its own condition. The default major is 17, which makes the Java 16 row the lower bound. A
  // colon matters because the JVM reads one in the value of -XX:SharedArchiveFile as a separator
  // between two archives.
  std::vector<Case> cases{
      {"setting off", [](auto& in, auto&) { in.enabled = false; }},
      {"JAVA_TOOL_OPTIONS in the game's env", [](auto& in, auto&) { in.game_env = {{"JAVA_TOOL_OPTIONS", ""}}; }},
      {"_JAVA_OPTIONS in the game's env", [](auto& in, auto&) { in.game_env = {{"_JAVA_OPTIONS", "-Xmx1G"}}; }},
      {"Java 16", [](auto& in, auto&) { in.java_major = 16; }},
      {"a colon in the folder", [&](auto& in, auto&) { in.instance_dir = dir / "in:st"; }},
      {"no main class argument", [](auto& in, auto&) { in.main_class = "other.Main"; }},
      {"a user agent", [](auto&, auto& c) { c.args.insert(c.args.begin(), "-javaagent:/x.jar"); }},
      {"AutoCreateSharedArchive", [](auto&, auto& c) { c.args.insert(c.args.begin(), "-XX:+AutoCreateSharedArchive"); }},
  };
  for (auto& c : cases) {
    auto in = input_for(dir);
    GameCommand command = command_for(java, {"-Xmx1G"});
    c.change(in, command);
    // Copied after the row's change, so that the comparison shows only what prepare did to the
    // command.
    GameCommand before = command;
    EXPECT_FALSE(fast_start::prepare(in, command)) << c.what;
    EXPECT_EQ(command, before) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir / "inst/.varu/cds")) << "no folder made when off";

  // A game env entry merely mentioning the variable, and a -D property
  // naming an archive option, leave it on.
  auto in = input_for(dir);
  in.game_env = {{"JAVA_TOOL_OPTIONS_X", "1"}};
  GameCommand command = command_for(java, {"-Dx=SharedArchiveFile", "-Xmx1G"});
  auto exit = fast_start::prepare(in, command);
  ASSERT_TRUE(exit);
  EXPECT_EQ(fast_start::mode_label(exit), "record");
  // The two JVM arguments keep places 0 and 1, the recording flag takes 2 and the main class moves
  // from 2 to 3: the flag goes in right before the main class.
  std::size_t main = index_of(command.args, "net.minecraft.client.main.Main");
  ASSERT_EQ(main, 3u);
  EXPECT_EQ(command.args[2], "-XX:DumpLoadedClassList=" + (exit->dir / (exit->key + ".classlist")).string());
}

TEST(FastStartPrepare, StatesOfAKey) {
  TempDir dir;
  fs::path java = dir.write("jdk/bin/java", "#!/bin/sh\n");
  // With major 24 a launch that uses the archive gets three flags, which the check of places 1 to
  // 3 further down relies on.
  auto in = input_for(dir, 24);
  GameCommand command = command_for(java, {"-Xmx1G"});
  auto exit = fast_start::prepare(in, command);
  ASSERT_TRUE(exit && exit->job);
  const fs::path folder = exit->dir;
  const std::string key = exit->key;
  EXPECT_EQ(folder, dir / "inst/.varu/cds");
  // Named like the archive of another key. The subfolder below is no such file and must outlive
  // the clean-up.
  fs::path stale = dir.write("inst/.varu/cds/0123456789abcdef.jsa", "old");
  fs::create_directories(folder / "keep-folder");

  // An empty class list counts as nothing: the next launch records again
  // and the first recording removes the other keys' files.
  dir.write("inst/.varu/cds/" + key + ".classlist", "");
  // prepare edits the command in place, so each step starts from a new one. A
  // -XX:SharedArchiveFile left over from an earlier step would itself count as a conflicting
  // argument and turn the feature off.
  command = command_for(java, {"-Xmx1G"});
  exit = fast_start::prepare(in, command);
  ASSERT_TRUE(exit && exit->job);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(folder / "keep-folder"));

  // An archive in place: use.
  dir.write("inst/.varu/cds/" + key + ".jsa", "archive");
  command = command_for(java, {"-Xmx1G"});
  exit = fast_start::prepare(in, command);
  ASSERT_TRUE(exit);
  // A job is what after_exit builds from. With the archive in place there is nothing to build, so
  // the result carries none.
  EXPECT_FALSE(exit->job);
  EXPECT_EQ(fast_start::mode_label(exit), "use");
  // Place 0 holds -Xmx1G and place 4 the main class, so the range from 1 up to but not including 4
  // is exactly what prepare put in.
  EXPECT_EQ(std::vector<std::string>(command.args.begin() + 1, command.args.begin() + 4),
            (std::vector<std::string>{"-XX:SharedArchiveFile=" + (folder / (key + ".jsa")).string(),
                                      "-Xlog:cds=off", "-Xlog:aot=off"}));

  // A failed marker without an archive: off for good.
  fs::remove(folder / (key + ".jsa"));
  dir.write("inst/.varu/cds/" + key + ".failed", "dump: exit code 1\n");
  EXPECT_EQ(fast_start::archive_state(folder, key), ArchiveState::Failed);
  command = command_for(java, {"-Xmx1G"});
  EXPECT_FALSE(fast_start::prepare(in, command));
}

// A stand-in for Java in the build: writes its nice value, its working
// folder and what it sees of the Java option variables to runs.log; the
// dump writes the archive unless "fail-dump" exists, when it writes six
// lines to standard error and exits with code 1; "slow" makes it sleep.
fs::path script_java(const TempDir& dir, const fs::path& log) {
  // The script looks for slow and fail-dump in its working folder, which is the job's folder, so a
  // test switches them on by writing a file there. ${JAVA_TOOL_OPTIONS-unset} prints unset only
  // for a variable that doesn't exist; an empty one would print nothing. The raw string is
  // interrupted to put the log's path between single quotes. A run without -Xshare:dump, such as
  // the check of the archive, logs its line and exits with 0.
  fs::path java = dir.write("fake-jdk/bin/java", R"(#!/bin/sh
echo "run nice=$(nice) cwd=$(pwd) jto=${JAVA_TOOL_OPTIONS-unset} args=$*" >> ')" + log.string() + R"('
[ -e slow ] && sleep 1
for a in "$@"; do
  case "$a" in
    -Xshare:dump) dump=1 ;;
    -XX:SharedArchiveFile=*) archive="${a#-XX:SharedArchiveFile=}" ;;
  esac
done
if [ -n "$dump" ]; then
  if [ -e fail-dump ]; then
    for i in 1 2 3 4 5 6; do echo "dump error $i" >&2; done
    exit 1
  fi
  echo archive > "$archive"
fi
exit 0
)");
  ::chmod(java.c_str(), 0755);
  return java;
}

TEST(FastStartBuild, RunsAtLowPriorityWithoutJavaOptionVariables) {
  TempDir dir;
  fs::path log = dir / "runs.log";
  ::setenv("JAVA_TOOL_OPTIONS", "-Dfrom=launcher", 1);
  FastStartJob job = job_in(dir, script_java(dir, log));
  job.key = fast_start::archive_key(job);
  fs::create_directories(job.dir);
  // The last line has no newline, as after a game that was stopped while writing; the build must
  // succeed all the same.
  dir.write("inst/.varu/cds/" + job.key + ".classlist", "java/lang/Object\nsome/Class\nunfinished");
  dir.write("inst/.varu/cds/" + job.key + ".args", "left over");
  // Runs the build in this thread, so the variable set above is there for all of it and can be
  // removed as soon as the call returns.
  fast_start::build_archive(job);
  ::unsetenv("JAVA_TOOL_OPTIONS");

  EXPECT_EQ(fast_start::archive_state(job.dir, job.key), ArchiveState::Ready);
  // After a success only the .jsa remains. The .args file was written above as a leftover, so its
  // absence shows that the build clears files it finds as well as its own.
  for (const char* gone : {".classlist", ".classlist.filtered", ".jsa.tmp", ".args", ".failed"})
    EXPECT_FALSE(fs::exists(job.dir / (job.key + gone))) << gone;
  std::string runs = read(log);
  const std::string where = "cwd=" + job.dir.string() + " jto=unset";
  // 19 is the lowest priority there is. The job's JVM arguments come unchanged and in their order
  // before the dump's own.
  EXPECT_NE(runs.find("run nice=19 " + where + " args=-Xmx1G -Dlog.level=info -cp /x/a.jar:/x/b.jar -Xshare:dump"),
            std::string::npos)
      << runs;
  // The second run tries the new archive out: with -Xshare:on the JVM fails if it can't map it,
  // where its default would be to go on without.
  EXPECT_NE(runs.find("-Xshare:on -Xlog:disable -Xlog:all=error:stderr -version"), std::string::npos) << runs;
}

TEST(FastStartBuild, AFailedDumpLeavesItsMarker) {
  TempDir dir;
  FastStartJob job = job_in(dir, script_java(dir, dir / "runs.log"));
  job.key = fast_start::archive_key(job);
  fs::create_directories(job.dir);
  dir.write("inst/.varu/cds/fail-dump", "");
  dir.write("inst/.varu/cds/" + job.key + ".classlist", "a/B\n");
  fast_start::build_archive(job);
  EXPECT_EQ(fast_start::archive_state(job.dir, job.key), ArchiveState::Failed);
  // The marker is one line: the step's name, how it ended, then the lines from standard error
  // joined by bars.
  EXPECT_EQ(read(job.dir / (job.key + ".failed")),
            "dump: exit code 1 dump error 1 | dump error 2 | dump error 3 | dump error 4 | dump error 5 | "
            "dump error 6\n");
  // The list goes even though the dump failed, so a later launch finds nothing to build from and
  // sees only the marker.
  EXPECT_FALSE(fs::exists(job.dir / (job.key + ".classlist")));

  // A missing class list fails in the file step, a missing Java at its start.
  FastStartJob none = job;
  // The key only names files here, so a made-up one gives each case its own marker in the same
  // folder. The fail-dump file is still there but plays no part: neither case gets as far as
  // running the script.
  none.key = "00000000000000aa";
  fast_start::build_archive(none);
  EXPECT_NE(read(job.dir / "00000000000000aa.failed").find("00000000000000aa.classlist"), std::string::npos);
  FastStartJob no_java = job;
  no_java.key = "00000000000000bb";
  no_java.java = dir / "nowhere/java";
  dir.write("inst/.varu/cds/00000000000000bb.classlist", "a/B\n");
  fast_start::build_archive(no_java);
  // Only the step's name is compared, since the rest depends on how the system words the error.
  EXPECT_TRUE(read(job.dir / "00000000000000bb.failed").starts_with("dump: ")) << read(job.dir / "00000000000000bb.failed");
}

TEST(FastStartBuild, OneBuildPerFolderAtATime) {
  TempDir dir;
  fs::path log = dir / "runs.log";
  FastStartJob job = job_in(dir, script_java(dir, log));
  job.key = fast_start::archive_key(job);
  fs::create_directories(job.dir);
  // Each run of the script now takes a second, so the second spawn_build comes while the first
  // build is still under way.
  dir.write("inst/.varu/cds/slow", "");
  dir.write("inst/.varu/cds/" + job.key + ".classlist", "a/B\n");
  fast_start::spawn_build(job);
  fast_start::spawn_build(job);
  ASSERT_TRUE(wait_build_done(job.dir));
  std::string runs = read(log);
  std::size_t dumps = 0;
  // The log is counted because the final state can't tell: two dumps would end in Ready too. The
  // archive check has no -Xshare:dump among its arguments and isn't counted. One dump shows that
  // the second request was dropped, not queued.
  for (std::size_t at = runs.find("-Xshare:dump"); at != std::string::npos; at = runs.find("-Xshare:dump", at + 1))
    ++dumps;
  EXPECT_EQ(dumps, 1u);
  EXPECT_EQ(fast_start::archive_state(job.dir, job.key), ArchiveState::Ready);
}

TEST(FastStartBuild, TooLongARunIsStopped) {
  TempDir dir;
  // exec puts sleep in the shell's own process, so stopping the child stops the sleep too and
  // leaves no process behind.
  FastStartJob job = job_in(dir, dir.write("bin/java", "#!/bin/sh\nexec sleep 30\n"));
  ::chmod(job.java.c_str(), 0755);
  fs::create_directories(job.dir);
  fast_start::set_run_limit_for_tests(std::chrono::milliseconds(300));
  auto ran = fast_start::run_java(job, "check", {"-version"});
  // The limit is shared by the whole process. It is put back before the first ASSERT, which would
  // leave the function on failure and let later tests run with 300 ms.
  fast_start::set_run_limit_for_tests(std::chrono::milliseconds(300'000));
  ASSERT_FALSE(ran);
  // The message gives whole seconds rounded up: 300 ms reads as 1s, not 0s.
  EXPECT_EQ(varu::core::error_detail(ran.error()).value_or(""), "check: over 1s");
}

TEST(FastStartExitTest, RefusedOptionsMarkTheKey) {
  struct Case {
    const char* what;
    bool exited;
    int code;
    std::vector<std::string> lines;
    bool marks;
  };
  // The key is marked only when three things meet: a normal exit, code 1 and one of the JVM's own
  // messages in the output. Each of the last three rows takes one of them away, because a game
  // that crashes by itself says nothing about the archive.
  std::vector<Case> cases{
      {"unrecognized option, code 1", true, 1, {"Error: Unrecognized VM option 'Xlog:aot=off'"}, true},
      {"no JVM, code 1", true, 1, {"x", "Error: Could not create the Java Virtual Machine."}, true},
      {"same text, code 2", true, 2, {"Unrecognized VM option"}, false},
      {"same text, by a signal", false, 1, {"Unrecognized VM option"}, false},
      {"code 1 without the text", true, 1, {"crashed"}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // No job, as after a launch that used the archive.
    FastStartExit exit{dir / "cds", "1234567890abcdef", std::nullopt};
    fs::path archive = dir.write("cds/1234567890abcdef.jsa", "a");
    fast_start::after_exit(exit, c.exited, c.code, c.lines);
    // Marking removes the archive and writes the marker together, so the next prepare finds the
    // key failed and leaves the command alone. Without marking the archive must stay.
    EXPECT_EQ(!fs::exists(archive), c.marks) << c.what;
    EXPECT_EQ(fs::exists(dir / "cds/1234567890abcdef.failed"), c.marks) << c.what;
    if (c.marks) {
      EXPECT_EQ(read(dir / "cds/1234567890abcdef.failed"), "the JVM refused the options\n");
    }
  }
}

// The whole cycle on the real JDK with a game that loads a few thousand
// classes. The builds run at the test's priority: at the lowest one, the
// busy processes of a loaded machine would starve them for minutes.
TEST(FastStartJdk, RecordBuildUseAndStartOver) {
  auto java = varu::testing::system_jdk_java();
  if (!java) GTEST_SKIP() << "no JDK";
  // The destructor puts the setting back on every way out, including the early return of a failed
  // ASSERT.
  struct OwnPriority {
    OwnPriority() { fast_start::set_lower_priority_for_tests(false); }
    ~OwnPriority() { fast_start::set_lower_priority_for_tests(true); }
  } own_priority;
  TempDir dir;
  auto jar = varu::testing::build_many_classes_jar(dir.path(), 2000);
  ASSERT_TRUE(jar);
  fast_start::PrepareInput in;
  // Fixed, not read from the JDK that was found: it keeps out the flag added from 24 on, which an
  // older JDK would refuse.
  in.java_major = 17;
  in.instance_dir = dir / "inst";
  in.game_dir = dir / "inst/minecraft";
  in.main_class = varu::testing::kManyClassesMain;
  in.classpath = {*jar};
  // Place 3 is the class path text, to which the later launches append. It has to match
  // in.classpath: the key comes from in.classpath, while the JVM compares its real class path with
  // the one in the archive.
  auto command_now = [&] {
    GameCommand c;
    c.program = *java;
    c.args = {"-Xmx256m", "-Dgame.flag=1", "-cp", jar->string(), varu::testing::kManyClassesMain, "--demo"};
    return c;
  };

  // First launch: records the class list; the archive is built after exit.
  GameCommand first = command_now();
  auto recorded = fast_start::prepare(in, first);
  ASSERT_TRUE(recorded && recorded->job);
  ASSERT_EQ(run_game(first), 0);
  const fs::path folder = recorded->dir;
  const std::string key = recorded->key;
  ASSERT_EQ(fast_start::archive_state(folder, key), ArchiveState::ClassList);
  // With 2000 classes asked for, C1999 shows that the recording ran through to the end of the
  // game's loading.
  EXPECT_NE(read(folder / (key + ".classlist")).find("C1999"), std::string::npos);
  fast_start::after_exit(*recorded, true, 0, {});
  ASSERT_TRUE(wait_build_done(folder));
  ASSERT_EQ(fast_start::archive_state(folder, key), ArchiveState::Ready)
      << (fs::exists(folder / (key + ".failed")) ? read(folder / (key + ".failed")) : "");
  EXPECT_FALSE(fs::exists(folder / (key + ".classlist")));

  // Next launch: uses the archive, and the JVM takes it.
  GameCommand second = command_now();
  auto used = fast_start::prepare(in, second);
  ASSERT_TRUE(used);
  EXPECT_EQ(fast_start::mode_label(used), "use");
  EXPECT_EQ(used->key, key);
  GameCommand strict = second;
  // A plain second run would prove little, as the JVM by default carries on without an archive it
  // can't use and exits with 0 as well.
  strict.args.insert(strict.args.begin(), "-Xshare:on");  // fails when the archive can't be mapped
  EXPECT_EQ(run_game(strict), 0);

  // A changed class path drops it: a new key records again and the old
  // key's archive is gone.
  fs::path extra = dir.write("extra.jar", "");
  // Holds no class: a longer class path alone is enough for a new key.
  varu::game::testing::write_zip(extra, {{"x/Y.txt", "y"}});
  in.classpath.push_back(extra);
  GameCommand third = command_now();
  third.args[3] += ":" + extra.string();
  auto again = fast_start::prepare(in, third);
  ASSERT_TRUE(again && again->job);
  EXPECT_NE(again->key, key);
  EXPECT_FALSE(fs::exists(folder / (key + ".jsa")));

  // The launcher quit before building: the next launch finds the class list,
  // runs without and starts the build itself. (A short list written here
  // stands in for a third game run.)
  std::ofstream(folder / (again->key + ".classlist")) << "java/lang/Object id: 0\nManyMain id: 1\nC7 id: 2\n";
  GameCommand fourth = command_now();
  fourth.args[3] += ":" + extra.string();
  GameCommand untouched = fourth;
  // False means only that this launch runs without the archive; the build has been started all the
  // same, which the wait below relies on.
  EXPECT_FALSE(fast_start::prepare(in, fourth));
  EXPECT_EQ(fourth, untouched);
  ASSERT_TRUE(wait_build_done(folder));
  EXPECT_EQ(fast_start::archive_state(folder, again->key), ArchiveState::Ready)
      << (fs::exists(folder / (again->key + ".failed")) ? read(folder / (again->key + ".failed")) : "");
}

}  // namespace
