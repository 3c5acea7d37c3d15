/*
 * Tests the archive names, the pruning and the plan of prepare_cds, mostly with a shell script in
 * place of Java, so that no JVM is needed and each run can be counted. The script's folder records
 * its calls, and the `cds` folder under the temporary dev home shows what was dumped, kept or
 * removed. The last two tests use a JDK of the machine and are skipped without one; the final one
 * follows a whole cycle, from a cold plan through a client run to a warm plan.
 */
#include "dev/clients/client_cds.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <set>

#include "tests/support/fake_game.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_mojang_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A stand-in Java that notes each run in "<bin>/runs" and, unless told to
// fail, does what a dump does: writes the file named by
// -XX:SharedArchiveFile=.
fs::path stand_in_java(const TempDir& dir, bool dumps = true) {
  // Each run appends its arguments as one line to "runs", so lines count runs. The `${a#...}` form
  // strips the flag's name and leaves the path to write; the failing variant exits 1 before it
  // creates any file.
  const auto java = dir.write("jdk/bin/java", std::string("#!/bin/sh\n"
                                                          "echo \"$@\" >> \"$(dirname \"$0\")/runs\"\n"
                                                          "for a in \"$@\"; do case \"$a\" in\n"
                                                          "  -XX:SharedArchiveFile=*) out=\"${a#-XX:SharedArchiveFile=}\";;\n"
                                                          "esac; done\n") +
                                                  (dumps ? "echo archive > \"$out\"\nexit 0\n" : "exit 1\n"));
  ::chmod(java.c_str(), 0755);
  return java;
}

// A folder that is missing or can't be read gives an empty set, since the error code ends the loop
// instead of an exception. An empty result alone therefore doesn't prove that the folder exists.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

TEST(ClientCds, ArchiveNames) {
  EXPECT_EQ(cds_template_name("1.20.4"), "1.20.4");
  // `+`, `-` and `/` each become `_`. Losing the dash matters most, because pruning takes the
  // first dash in a file name as the end of the template name.
  EXPECT_EQ(cds_template_name("1.20.4+my-ws/x"), "1.20.4_my_ws_x");
  const fs::path home = "/h/dev";
  EXPECT_EQ(cds_archive_path(home, "1.20.4", "abc", fs::path("/h/dev/cds/base-0123456789ab.jsa")),
            fs::path("/h/dev/cds/1.20.4-abc-0123456789ab.jsa"));
  EXPECT_EQ(cds_archive_path(home, "1.20.4", "abc", std::nullopt), fs::path("/h/dev/cds/1.20.4-abc-nobase.jsa"));
  // A base file not named "base-..." has no key to take over, so it gets the same tag as no base
  // at all.
  EXPECT_EQ(cds_archive_path(home, "1.20.4", "abc", fs::path("/x/other.jsa")), fs::path("/h/dev/cds/1.20.4-abc-nobase.jsa"));

  TempDir dir;
  const fs::path java = stand_in_java(dir);
  const auto key = base_archive_key(java);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 12u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  // A replaced runtime has a new time, so a new key.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
  // UTIME_OMIT leaves the access time alone. Only the modification time moves, to a fixed second
  // in the past, which differs from the time the script was just written; the path stays the same,
  // so the time alone changes the key.
  ASSERT_EQ(::utimensat(AT_FDCWD, java.c_str(), times, 0), 0);
  EXPECT_NE(base_archive_key(java), key);
  EXPECT_FALSE(base_archive_key(dir / "no-java"));
}

TEST(ClientCds, PruningRemovesOnlyTheTemplatesOtherArchives) {
  TempDir dir;
  const fs::path cds = dir / "cds";
  for (const char* name : {"1.20.4-old-0123456789ab.jsa", "1.20.4-new-ffffffffffff.jsa", "1.20.4-new-0123456789ab.jsa",
                           "base-0123456789ab.jsa", "1.20.4_ws-new-0123456789ab.jsa", "1.20.4-notes.txt",
                           "1.21-new-0123456789ab.jsa"})
    dir.write(std::string("cds/") + name, "x");
  // Two files go: "1.20.4-old-..." has another mods hash and "1.20.4-new-ffffffffffff.jsa" another
  // base key. The others stay because they are the archive itself, a base archive, a template
  // whose name merely begins alike, a file without the .jsa ending and another template's archive.
  prune_stale_archives(cds / "1.20.4-new-0123456789ab.jsa");
  EXPECT_EQ(names_in(cds), (std::set<std::string>{"1.20.4-new-0123456789ab.jsa", "base-0123456789ab.jsa",
                                                  "1.20.4_ws-new-0123456789ab.jsa", "1.20.4-notes.txt",
                                                  "1.21-new-0123456789ab.jsa"}));
  prune_stale_archives(dir / "missing" / "1.20.4-x-y.jsa");  // no folder: nothing to do
}

// Three clients while the top archive is missing: the first writes it with a
// bigger cap, the others map the base alone; the next spawn uses both.
TEST(ClientCds, TheFirstClientCreatesTheMissingTopArchive) {
  TempDir dir;
  const fs::path java = stand_in_java(dir);
  const fs::path home = dir / "dev";
  // In file names "1.20.4+ws" becomes "1.20.4_ws", so this file carries the request's template
  // prefix and counts as stale.
  dir.write("dev/cds/1.20.4_ws-oldhash-x.jsa", "stale");
  const CdsRequest request{.java = java, .java_major = 21, .dev_home = home, .template_key = "1.20.4+ws",
                           .mods_hash = "cafe"};

  const CdsPlan cold = prepare_cds(request);
  // The expected names use the key computed here again. Running the script doesn't change its own
  // modification time, so this is the key that prepare_cds used.
  const fs::path base = home / "cds" / ("base-" + *base_archive_key(java) + ".jsa");
  const fs::path top = home / "cds" / ("1.20.4_ws-cafe-" + *base_archive_key(java) + ".jsa");
  EXPECT_FALSE(cold.warm);
  EXPECT_EQ(cold.top, top);
  EXPECT_EQ(cold.first, (ClientCds{base, top, CdsMode::Create}));
  EXPECT_EQ(cold.later, (ClientCds{base, top, CdsMode::BaseOnly}));
  EXPECT_TRUE(fs::exists(base));
  EXPECT_EQ(names_in(home / "cds"), std::set<std::string>{base.filename().string()});  // the stale one pruned
  // The temporary name holds random digits between the key and ".tmp", so the recorded line is
  // checked from both ends and not as a whole.
  const std::string dump = TempDir::read(dir / "jdk/bin/runs");
  EXPECT_TRUE(dump.starts_with(fmt::format("-Xshare:dump -XX:SharedArchiveFile={}/base-{}.", (home / "cds").string(),
                                           *base_archive_key(java))))
      << dump;
  EXPECT_TRUE(dump.ends_with(".tmp -Xlog:cds=off -Xlog:cds+map=off -version\n")) << dump;

  std::vector<std::vector<std::string>> args;
  std::vector<std::uint32_t> caps;
  for (int i = 0; i < 3; ++i) {
    // Client 0 takes the first plan and clients 1 and 2 the later one, as in a spawn of three.
    const ClientCds& cds = *(i == 0 ? cold.first : cold.later);
    args.push_back(client_jvm_args({.cds = cds, .packs = "skip", .heap_mb = 512, .fps = 1, .lean = true}));
    caps.push_back(client_memory_cap_mb(512, false, cds.mode));
  }
  // Index 3 comes right after the arguments that each lean client begins with: G1, the JIT tier
  // and the processor count.
  EXPECT_EQ(args[0][3], "-XX:+AutoCreateSharedArchive");
  EXPECT_EQ(args[0][4], "-XX:SharedArchiveFile=" + base.string() + ":" + top.string());
  for (int i = 1; i < 3; ++i) EXPECT_EQ(args[i][3], "-XX:SharedArchiveFile=" + base.string()) << i;
  // 512 of heap plus 700 makes 1212; the client that creates the archive gets 512 more, 1724.
  EXPECT_EQ(caps, (std::vector<std::uint32_t>{1724, 1212, 1212}));

  dir.write(top.lexically_relative(dir.path()).string(), "top");  // the first client's JVM wrote it
  const CdsPlan warm = prepare_cds(request);
  EXPECT_TRUE(warm.warm);
  EXPECT_EQ(warm.first, (ClientCds{base, top, CdsMode::Use}));
  EXPECT_EQ(warm.later, warm.first);
  // prepare_cds ran twice but Java once: the second call found the base file and returned before
  // the dump.
  EXPECT_EQ(testing::fake_java_runs(dir / "jdk/bin"), 1);  // the base archive was dumped once
}

TEST(ClientCds, NoCdsBelowJava19) {
  TempDir dir;
  const fs::path java = stand_in_java(dir);
  // 17 is below the limit of 19, so prepare_cds returns before it touches the disk: the checks
  // below find neither a `cds` folder nor a recorded run.
  const CdsPlan plan = prepare_cds({.java = java, .java_major = 17, .dev_home = dir / "dev", .template_key = "1.20.4",
                                    .mods_hash = "cafe"});
  EXPECT_FALSE(plan.first);
  EXPECT_FALSE(plan.later);
  EXPECT_FALSE(plan.warm);
  EXPECT_TRUE(plan.top.empty());
  EXPECT_FALSE(fs::exists(dir / "dev" / "cds"));
  EXPECT_FALSE(fs::exists(dir / "jdk/bin/runs"));
}

TEST(ClientCds, AFailedDumpIsOneWarningNamingTheJava) {
  TempDir dir;
  // The filter names the parent of the target that the archive code logs under, so its warning
  // passes.
  testing::LogCapture log(dir, "varu_dev::clients=warn");
  const fs::path java = stand_in_java(dir, /*dumps=*/false);
  const CdsPlan plan = prepare_cds({.java = java, .java_major = 21, .dev_home = dir / "dev", .template_key = "1.20.4",
                                    .mods_hash = "cafe"});
  EXPECT_FALSE(plan.first);
  EXPECT_TRUE(plan.top.empty());
  EXPECT_EQ(log.count(java.string() + " couldn't make a CDS archive: test clients start without one"), 1u);
  // ensure_base_archive makes the folder before it starts the dump, so the empty set here stands
  // for an empty folder and not for a missing one.
  EXPECT_EQ(names_in(dir / "dev" / "cds"), std::set<std::string>{});  // no temporary file left
}

// Debian's JDK dumps a real base archive, which it then maps.
TEST(ClientCds, ARealJdkDumpsItsBaseArchive) {
  const auto java = testing::system_jdk_java();
  if (!java) GTEST_SKIP() << "no JDK on this machine";
  TempDir dir;
  const auto base = ensure_base_archive(*java, dir / "dev", testing::timeouts::process() * 4);
  ASSERT_TRUE(base);
  EXPECT_TRUE(fs::is_regular_file(*base));
  EXPECT_GT(fs::file_size(*base), 1'000'000u);
  EXPECT_EQ(base->filename().string(), "base-" + *base_archive_key(*java) + ".jsa");
  EXPECT_EQ(names_in(dir / "dev" / "cds").size(), 1u);
  // The default limit plays no part here: the file exists, so the call returns before it would
  // start a process.
  EXPECT_EQ(ensure_base_archive(*java, dir / "dev"), base);  // found, not dumped again
}

// The Java 21 stand-in over Debian's JDK 17: the base archive is dumped, the
// first client's JVM writes the top archive at its exit, and the next spawn
// finds it warm and maps both.
TEST(ClientCds, ArchivesOfARealJvmThroughTheJava21StandIn) {
  const auto jdk = testing::system_jdk_java();
  const auto jar = testing::fake_game_jar();
  if (!jdk || !jar) GTEST_SKIP() << "no JDK on this machine";
  TempDir dir;
  const fs::path java = dir.write("runtime/bin/java", testing::java21_stand_in_script(*jdk));
  ::chmod(java.c_str(), 0755);
  const CdsRequest request{.java = java, .java_major = 21, .dev_home = dir / "dev", .template_key = "1.20.4",
                           .mods_hash = "cafe", .dump_limit = testing::timeouts::process() * 4};
  const CdsPlan cold = prepare_cds(request);
  ASSERT_TRUE(cold.first);
  ASSERT_FALSE(cold.warm);
  ASSERT_TRUE(fs::is_regular_file(cold.first->base));

  auto run_game = [&](const ClientCds& cds) {
    ClientLaunchOptions options{.cds = cds, .heap_mb = 256, .fps = 1, .lean = true};
    // The cast drops fractions of a second, and `timeout` takes 0 as no limit at all; the added
    // second keeps the bound above zero.
    const auto bound = std::chrono::duration_cast<std::chrono::seconds>(testing::timeouts::process()).count() + 1;
    // The shell gets paths and arguments between single quotes, so blanks in them don't split
    // words. The `cd` decides where game.out and the game's report land, and KILL ends even a JVM
    // that ignores milder signals.
    std::string command =
        "cd '" + dir.path().string() + "' && timeout -s KILL " + std::to_string(bound) + " '" + java.string() + "'";
    for (const std::string& arg : client_jvm_args(options)) command += " '" + arg + "'";
    command += " -cp '" + jar->string() + "' FakeGame >game.out 2>&1";
    return std::system(command.c_str());
  };
  // The JVM writes the top archive while it exits, so the file can be checked only once this run
  // has returned.
  EXPECT_EQ(run_game(*cold.first), 0) << TempDir::read(dir / "game.out");
  EXPECT_TRUE(fs::is_regular_file(cold.top)) << TempDir::read(dir / "game.out");

  const CdsPlan warm = prepare_cds(request);
  EXPECT_TRUE(warm.warm);
  ASSERT_TRUE(warm.later);
  // On a warm plan the later clients map both archives too, so running one of them covers the path
  // that BaseOnly left out in the cold spawn.
  EXPECT_EQ(warm.later->mode, CdsMode::Use);
  EXPECT_EQ(run_game(*warm.later), 0) << TempDir::read(dir / "game.out");
  EXPECT_NE(TempDir::read(dir / "fake-game-report.txt").find("cwd="), std::string::npos);
}

}  // namespace
}  // namespace varu::dev
