#include "dev/manager/lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/unique_fd.h"
#include "core/util/beneath.h"
#include "core/util/split.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_java.h"
#include "dev/process/run_file.h"
#include "dev/records/running_set.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/child_test.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

TEST(Lifecycle, StopPlansAndJvmFlags) {
  varu::testing::TempDir home;
  ServerConfig c;
  c.kind = ServerKind::Velocity;
  c.memory_mb = 200;
  auto proxy = new_registry_entry("p", home / "p", c);
  EXPECT_EQ(stop_plan(*proxy).command, "shutdown");
  EXPECT_EQ(stop_plan(*proxy).timeout_s, 30u);
  EXPECT_EQ(server_jvm_args(c, FoundJava{.major = 17}, std::nullopt),
            (std::vector<std::string>{"-Xms128M", "-Xmx256M", "-XX:+UseSerialGC", "-Dterminal.jline=false",
                                      "-Dterminal.ansi=true", "-Dfile.encoding=UTF-8"}));
  c.kind = ServerKind::Paper;
  c.memory_mb = 2048;
  c.launch.c1_only = true;
  c.launch.jvm_args = {"-Dx=1"};
  EXPECT_EQ(server_jvm_args(c, FoundJava{.major = 25}, fs::path("/s/cds/java-25.jsa")),
            (std::vector<std::string>{"-Xms512M", "-Xmx2048M", "-XX:+UseSerialGC", "-XX:+UseCompactObjectHeaders",
                                      "-XX:TieredStopAtLevel=1", "-XX:+AutoCreateSharedArchive",
                                      "-XX:SharedArchiveFile=/s/cds/java-25.jsa", "-Xlog:cds=off",
                                      "-Xlog:cds+dynamic=off", "-Dterminal.jline=false", "-Dterminal.ansi=true",
                                      "-Dfile.encoding=UTF-8", "-Dx=1"}));
  auto paper = new_registry_entry("w:lobby", home / "w", c,
                                  WorkspaceLink{.workspace_id = "w", .server_id = "lobby", .stop = "end",
                                                .stop_timeout_s = 5});
  EXPECT_EQ(stop_plan(*paper).command, "end");
  EXPECT_EQ(stop_plan(*paper).timeout_s, 5u);
  EXPECT_EQ(stop_outcome_json(StopOutcome{.server_id = "a"}).dump(),
            R"({"serverId":"a","alreadyStopped":false,"stopMs":0,"via":""})");
  EXPECT_EQ(stop_outcome_json(StopOutcome{.server_id = "a", .stop_ms = 5, .via = "kill", .killed = true}).dump(),
            R"({"serverId":"a","alreadyStopped":false,"stopMs":5,"via":"kill","killed":true})");
}

// The Java chosen for one server, when the Java service can't get the one
// it needs, holds for the host's session: a later start that names none (a
// profile's, the command line's, an agent's) runs with it too.
TEST(Lifecycle, AJavaChosenForAServerHoldsForLaterStartsThatNameNone) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b(/*rcon=*/false, [](std::uint32_t) -> core::Result<fs::path> {
    return core::fail(core::CoreError::area("dev_java_unavailable", "The server needs Java 17."));
  });
  fs::copy_file(*varu::testing::fake_dev_server_jar(), b.files / "fake.jar");
  b.entry->update_config([](ServerConfig& c) { c.jar = "fake.jar"; });
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));

  // Nothing chosen yet: the service's refusal.
  auto refused = start_server_with_backends(*b.manager, "paper", StartOptions{.timeout_secs = 60});
  ASSERT_FALSE(refused);
  EXPECT_EQ(area_code(refused.error()), "dev_java_unavailable");

  const std::string chosen = varu::testing::system_jdk_java()->string();
  ASSERT_TRUE(start_server_with_backends(*b.manager, "paper", StartOptions{.timeout_secs = 60, .java = chosen}));
  ASSERT_TRUE(stop_server(*b.manager, "paper", std::nullopt, true));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto again = start_server_with_backends(*b.manager, "paper", StartOptions{.timeout_secs = 60});
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->state, ServerState::Running);
    EXPECT_EQ(b.entry->last_start_options()->java, chosen);
    ASSERT_TRUE(stop_server(*b.manager, "paper", std::nullopt, true));
  }
}

// A server set up before server.properties was written owner-only has it
// made so at its next start, whatever the start's outcome.
TEST(Lifecycle, AnOlderServersPropertiesBecomeOwnerOnlyAtItsStart) {
  Bench b(/*rcon=*/true);
  fs::permissions(b.files / "server.properties", fs::perms(0644));
  auto nojar = start_server_with_backends(*b.manager, "paper", StartOptions{});
  ASSERT_FALSE(nojar);
  EXPECT_EQ(area_code(nojar.error()), "dev_no_jar");
  EXPECT_EQ(fs::status(b.files / "server.properties").permissions(), fs::perms(0600));
}

// A save cut short by a kill leaves a copy of what it wrote beside the file
// (the RCON password of server.properties, a plugin's database password
// saved in the Files tab): the next start removes every such copy in the
// folder, whatever its outcome, and leaves a live writer's.
TEST(Lifecycle, AStartRemovesTheCopiesAGoneWriterLeft) {
  Bench b(/*rcon=*/true);
  const pid_t gone_pid = varu::testing::gone_pid();
  const fs::path gone[] = {b.files / fmt::format(".server.properties.{}-{:020}.tmp", gone_pid, 0),
                           b.files / fmt::format("plugins/Db/.config.yml.{}-{:020}.tmp", gone_pid, 1),
                           b.files / fmt::format(".notes.txt.{}-{:020}.tmp", gone_pid, 2)};
  const fs::path live = b.files / fmt::format(".server.properties.{}-{:020}.tmp", ::getpid(), 0);
  fs::create_directories(b.files / "plugins/Db");
  for (const auto& copy : gone) std::ofstream(copy) << "password=hunter2\n";
  std::ofstream(live) << "rcon.password=hunter2\n";
  auto nojar = start_server_with_backends(*b.manager, "paper", StartOptions{});
  ASSERT_FALSE(nojar);
  EXPECT_EQ(area_code(nojar.error()), "dev_no_jar");
  for (const auto& copy : gone) EXPECT_FALSE(fs::exists(copy)) << copy;
  EXPECT_TRUE(fs::exists(live));
}

TEST(Lifecycle, StartStopRestartAndRefusals) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b(/*rcon=*/true);
  fs::copy_file(*varu::testing::fake_dev_server_jar(), b.files / "fake.jar");
  const StartOptions options{.timeout_secs = 60, .java = varu::testing::system_jdk_java()->string()};

  // No jar yet: refused; nothing ran, so a stop has nothing to do.
  auto nojar = start_server_with_backends(*b.manager, "paper", options);
  ASSERT_FALSE(nojar);
  EXPECT_EQ(area_code(nojar.error()), "dev_no_jar");
  auto idle = stop_server(*b.manager, "paper", std::nullopt, true);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->already_stopped);
  EXPECT_EQ(idle->via, "");

  b.entry->update_config([](ServerConfig& c) {
    c.jar = "fake.jar";
    c.memory_mb = 256;
  });
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));
  // Its port taken by another program: refused.
  {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(b.entry->config().ports.game);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto taken = start_server_with_backends(*b.manager, "paper", options);
    fd.reset();
    ASSERT_FALSE(taken);
    EXPECT_EQ(area_code(taken.error()), "dev_port_in_use");
  }

  // Rotated logs from earlier runs: the start prunes them to the newest 20
  // (no workspace says otherwise), and `latest.log` stays.
  for (int i = 0; i < 23; ++i) {
    const fs::path log = b.files / "logs" / fmt::format("2020-01-{:02}-1.log.gz", i + 1);
    fs::create_directories(log.parent_path());
    std::ofstream(log) << "old";
    fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(24 * (30 + i)));
  }
  std::ofstream(b.files / "logs" / "latest.log") << "old";
  auto started = start_server_with_backends(*b.manager, "paper", options);
  ASSERT_TRUE(started) << started.error().to_string();
  auto rotated = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(b.files / "logs")) n += e.path().string().ends_with(".log.gz");
    return n;
  };
  EXPECT_EQ(rotated(), 20u);
  EXPECT_FALSE(fs::exists(b.files / "logs" / "2020-01-23-1.log.gz"));
  EXPECT_TRUE(fs::exists(b.files / "logs" / "latest.log"));
  EXPECT_EQ(started->state, ServerState::Running);
  auto again = start_server_with_backends(*b.manager, "paper", options);
  ASSERT_FALSE(again);
  EXPECT_EQ(area_code(again.error()), "dev_server_running");

  // A restart stops through the console and starts with the last options.
  auto first = b.entry->run();
  auto restarted = restart_server(*b.manager, "paper", false);
  ASSERT_TRUE(restarted) << restarted.error().to_string();
  EXPECT_EQ(restarted->state, ServerState::Running);
  EXPECT_EQ(run_summary(*first).end, "restarted");
  EXPECT_EQ(b.entry->run()->run_number, 2u);
  EXPECT_EQ(b.entry->last_start_options()->java, options.java);

  // Seen by a second manager that doesn't hold it: stopped over RCON.
  auto other = std::move(*new_server_manager(b.home / "dev", with_workspaces({})));
  auto outside = stop_server(*other, "paper", std::chrono::seconds(20), true);
  ASSERT_TRUE(outside) << outside.error().to_string();
  EXPECT_EQ(outside->via, "rcon");
  EXPECT_FALSE(outside->already_stopped);
  EXPECT_FALSE(fs::exists(b.entry->record_folder / "run.json"));
  EXPECT_TRUE(read_running_set(b.home / "dev").servers.empty());
  ASSERT_TRUE(wait_run_ended(*b.entry->run(), 20s));
  other.reset();

  // An external server can't be started or stopped here.
  ServerConfig ext = b.entry->config();
  ext.location = ExternalLocation{.address = "127.0.0.1:1"};
  ext.id = "ext";
  const fs::path ext_folder = b.home / "dev" / "servers" / "ext";
  ASSERT_TRUE(write_server_config(b.home / "dev", ext, ext_folder));
  b.manager->register_server(new_registry_entry("ext", ext_folder, ext));
  EXPECT_EQ(area_code(stop_server(*b.manager, "ext", std::nullopt, false).error()), "dev_external");
  EXPECT_EQ(area_code(start_server_with_backends(*b.manager, "ext", options).error()), "dev_external");
  ASSERT_TRUE(b.events.wait(is_servers_changed_after_end));
}

// A Java that runs the jar its command line names as a shell script (from
// the folder it was started in), and answers `-version` as Java 21 does.
fs::path write_script_java(const fs::path& home) {
  fs::create_directories(home / "bin");
  std::ofstream(home / "bin" / "java", std::ios::binary)
      << "#!/bin/sh\n"
         "if [ \"$1\" = -version ]; then echo 'openjdk version \"21.0.3\" 2024-04-16' >&2; exit 0; fi\n"
         "while [ $# -gt 0 ] && [ \"$1\" != -jar ]; do shift; done\n"
         "exec /bin/sh \"$2\"\n";
  fs::permissions(home / "bin" / "java", fs::perms(0755));
  return home / "bin" / "java";
}

// A server's folder as a start expects it: the jar (a script printing the
// ready line, then waiting), the EULA accepted and its server.properties.
void fill_server_folder(const fs::path& folder, std::uint16_t port, const std::string& jar_first_line) {
  fs::create_directories(folder);
  std::ofstream(folder / "server.jar") << jar_first_line << "\necho 'Done (0.1s)! For help, type \"help\"'\n"
                                       << "exec cat > /dev/null\n";
  std::ofstream(folder / "eula.txt") << "eula=true\n";
  varu::testing::write_fake_server_properties(folder, {.port = port});
}

// A server adopted in a team folder (2775, of the group nobody is in, no
// sticky bit) beside a folder of the team member nobody, who exchanges
// that folder (its own jar under the server jar's name, its EULA, its
// server.properties) with the server's folder again and again: in 100
// starts, with openat2 and by the walk, nobody's jar never runs as the
// user: untrusted, each start is refused naming who can change the team
// folder; trusted, each runs the server's own jar or is refused as moved.
TEST(Lifecycle, AFolderExchangedAfterTheCheckNeverRunsInTheServersPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "the team member's exchanges need root, to drop to nobody";
  Bench b;
  const fs::path java = write_script_java(b.home / "jdk");
  const fs::path team = b.home / "team";
  const fs::path server = team / "server";
  const fs::path ran = b.home / "theirs-ran";
  const std::uint16_t port = varu::testing::free_loopback_port();
  fs::create_directories(team);
  ASSERT_EQ(::chown(team.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
  fill_server_folder(server, port, "");
  fill_server_folder(team / "theirs", port, fmt::format("echo ran >> '{}'", ran.string()));
  for (const char* name : {"", "server.jar", "eula.txt", "server.properties"})
    ASSERT_EQ(::lchown((team / "theirs" / name).c_str(), 65534, 65534), 0);

  ServerConfig c;
  c.id = "team";
  c.name = "Team";
  c.version = "1.21.4";
  c.memory_mb = 256;
  c.java_major = 21;
  c.jar = "server.jar";
  c.ports.game = port;
  c.location = FolderLocation{.path = server.string()};
  const fs::path record = b.home / "dev" / "servers" / "team";
  auto entry = new_registry_entry("team", record, c);
  ASSERT_TRUE(write_server_config(b.home / "dev", c, record));
  b.manager->register_server(entry);
  ASSERT_TRUE(open_server_folder(server, record, {.take = true}));

  // The team member: nobody, in its group, exchanging the two folders in one
  // step until the test ends.
  dev::testing::TeamExchange member(team, "server", "theirs");
  ASSERT_TRUE(member.started()) << "the exchanges didn't start";

  // Not trusted: every start is refused before anything of the folder is
  // read or run, naming the team folder and who can change it.
  const StartOptions asked{.timeout_secs = 60, .java = java.string(), .with_network = false};
  for (int start = 0; start < 100; ++start) {
    auto refused = start_server_with_backends(*b.manager, "team", asked);
    ASSERT_FALSE(refused) << "a start in a team folder nobody trusted ran, at start " << start;
    const std::string code = area_code(refused.error());
    ASSERT_TRUE(code == "dev_folder_others_can_change" || code == "dev_server_folder_moved")
        << refused.error().to_string();
    if (code == "dev_folder_others_can_change") {
      EXPECT_NE(refused.error().to_string().find(fs::canonical(team).string() + " can be changed by the members of "
                                                                                "the group"),
                std::string::npos)
          << refused.error().to_string();
    }
    ASSERT_FALSE(fs::exists(ran)) << "the team member's jar ran as the user at start " << start;
  }

  // Trusted, the held folder is still the one door: each start runs the
  // server's own jar or is refused as moved.
  StartOptions trusted = asked;
  trusted.trust_folder = true;
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "by the walk" : "with openat2");
    std::optional<core::testing::ForceBeneathWalk> forced;
    if (walk) forced.emplace();
    for (int start = 0; start < 100; ++start) {
      auto started = start_server_with_backends(*b.manager, "team", trusted);
      if (started) {
        end_run(*entry);
      } else {
        ASSERT_EQ(area_code(started.error()), "dev_server_folder_moved") << started.error().to_string();
      }
      ASSERT_FALSE(fs::exists(ran)) << "the team member's jar ran as the user at start " << start;
    }
    // With the member paused and each folder in its place, a start runs: the
    // race above refused nothing it should have let through for good.
    ASSERT_TRUE(member.pause());
    auto started = start_server_with_backends(*b.manager, "team", trusted);
    ASSERT_TRUE(started) << started.error().to_string();
    end_run(*entry);
    ASSERT_TRUE(member.resume());
  }
}

// The machine's JDK program `name` on PATH; none when there is none.
std::optional<fs::path> jdk_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  for (const auto& dir : core::split(path ? path : "", ':')) {
    const fs::path at = fs::path(dir) / name;
    if (::access(at.c_str(), X_OK) == 0) return at;
  }
  return std::nullopt;
}

// A real server jar, compiled by the machine's JDK: it appends whose jar it
// is (`whose`) and the uid it runs as to `marker`, prints the ready line
// and waits on its console.
bool write_real_jar(const fs::path& work, const fs::path& jar, std::string_view whose, const fs::path& marker) {
  const auto javac = jdk_program("javac");
  const auto jar_tool = jdk_program("jar");
  if (!javac || !jar_tool) return false;
  const fs::path src = work / "src";
  const fs::path classes = work / fmt::format("classes-{}", whose);
  fs::create_directories(src);
  fs::create_directories(classes);
  std::ofstream(src / "Main.java")
      << "import java.nio.file.*;\n"
         "public class Main {\n"
         "  public static void main(String[] args) throws Exception {\n"
         "    String[] said = new String(Main.class.getResourceAsStream(\"/whose.txt\").readAllBytes()).split(\"\\n\");\n"
         "    Object uid = Files.getAttribute(Paths.get(\"/proc/self\"), \"unix:uid\");\n"
         "    Files.writeString(Paths.get(said[1]), said[0] + \" \" + uid + \"\\n\", StandardOpenOption.CREATE,\n"
         "                      StandardOpenOption.APPEND);\n"
         "    System.out.println(\"Done (0.1s)! For help, type \\\"help\\\"\");\n"
         "    System.in.read();\n"
         "  }\n"
         "}\n";
  std::ofstream(classes / "whose.txt") << whose << "\n" << marker.string() << "\n";
  const std::string compile =
      fmt::format("'{}' -d '{}' '{}' && '{}' --create --file '{}' --main-class Main -C '{}' .", javac->string(),
                  classes.string(), (src / "Main.java").string(), jar_tool->string(), jar.string(), classes.string());
  return std::system(compile.c_str()) == 0;
}

// The machine's real JDK runs a server in a team folder (2775, of a group
// the user shares with nobody): refused until the user trusts the folder,
// then the server's own jar runs as the user, the trust holds for the next
// start, and once the folder's mode changes the start is asked again.
TEST(Lifecycle, ARealJvmStartsInATeamFolderOnlyOnceTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "a team's group the user isn't in needs root";
  const auto java = jdk_program("java");
  if (!java) GTEST_SKIP() << "no java on PATH";
  Bench b;
  const fs::path team = b.home / "team";
  const fs::path server = team / "server";
  const fs::path marker = b.home / "ran.txt";
  const std::uint16_t port = varu::testing::free_loopback_port();
  fs::create_directories(server);
  ASSERT_TRUE(write_real_jar(b.home / "jar", server / "server.jar", "server", marker));
  std::ofstream(server / "eula.txt") << "eula=true\n";
  varu::testing::write_fake_server_properties(server, {.port = port});
  ASSERT_EQ(::chown(team.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(team.c_str(), 02775), 0);

  ServerConfig c;
  c.id = "team";
  c.name = "Team";
  c.version = "1.21.4";
  c.memory_mb = 256;
  c.java_major = 17;
  c.jar = "server.jar";
  c.ports.game = port;
  c.location = FolderLocation{.path = server.string()};
  const fs::path record = b.home / "dev" / "servers" / "team";
  auto entry = new_registry_entry("team", record, c);
  ASSERT_TRUE(write_server_config(b.home / "dev", c, record));
  b.manager->register_server(entry);
  ASSERT_TRUE(open_server_folder(server, record, {.take = true}));

  StartOptions asked{.timeout_secs = 120, .java = java->string(), .with_network = false, .cds = false};
  auto refused = start_server_with_backends(*b.manager, "team", asked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(area_code(refused.error()), "dev_folder_others_can_change") << refused.error().to_string();
  EXPECT_FALSE(fs::exists(marker)) << "the jar ran before the folder was trusted";

  StartOptions trusted = asked;
  trusted.trust_folder = true;
  auto started = start_server_with_backends(*b.manager, "team", trusted);
  ASSERT_TRUE(started) << started.error().to_string();
  end_run(*entry);
  const std::string me = fmt::format("server {}\n", ::geteuid());
  EXPECT_EQ(varu::testing::TempDir::read(marker), me);
  auto again = start_server_with_backends(*b.manager, "team", asked);
  ASSERT_TRUE(again) << "the recorded trust holds while the folders stay as they were: " << again.error().to_string();
  end_run(*entry);
  EXPECT_EQ(varu::testing::TempDir::read(marker), me + me);

  ASSERT_EQ(::chmod(team.c_str(), 02777), 0);
  auto changed = start_server_with_backends(*b.manager, "team", asked);
  ASSERT_FALSE(changed);
  EXPECT_EQ(area_code(changed.error()), "dev_folder_others_can_change") << changed.error().to_string();
  EXPECT_NE(changed.error().to_string().find("asked again"), std::string::npos) << changed.error().to_string();
  EXPECT_EQ(varu::testing::TempDir::read(marker), me + me);
}

// A launcher-made server whose folder was swapped for a link to a folder of
// the user's, and an adopted one whose folder another was moved into: the
// start is refused as moved before anything there is read or changed, the
// user's server.properties keeps its mode, and the record its ports, even
// where the folder moved in has no eula.txt.
TEST(Lifecycle, AStartRefusedAsMovedChangesNothing) {
  Bench b(/*rcon=*/true);
  ASSERT_TRUE(open_server_folder(b.files, b.entry->record_folder));
  const Ports kept = b.entry->config().ports;
  const std::string record_before = varu::testing::TempDir::read(b.entry->record_folder / "server.json");
  for (const bool eula : {true, false}) {
    SCOPED_TRACE(eula ? "with an accepted EULA" : "with no eula.txt");
    varu::testing::TempDir mine;
    varu::testing::write_fake_server_properties(mine.path(), {.port = varu::testing::free_loopback_port(),
                                                              .rcon_port = varu::testing::free_loopback_port(),
                                                              .rcon_password = "my-own"});
    ASSERT_EQ(::chmod((mine / "server.properties").c_str(), 0644), 0);
    if (eula) std::ofstream(mine / "eula.txt") << "eula=true\n";
    fs::rename(b.files, b.home / "moved-away");
    fs::create_directory_symlink(mine.path(), b.files);
    auto refused = start_server_with_backends(*b.manager, "paper", StartOptions{.with_network = false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(area_code(refused.error()), "dev_server_folder_moved") << refused.error().to_string();
    EXPECT_EQ(fs::status(mine / "server.properties").permissions(), fs::perms(0644));
    EXPECT_EQ(b.entry->config().ports, kept);
    EXPECT_EQ(varu::testing::TempDir::read(b.entry->record_folder / "server.json"), record_before);
    fs::remove(b.files);
    fs::rename(b.home / "moved-away", b.files);
  }

  // An adopted server's folder, another folder moved into its place.
  varu::testing::TempDir team;
  const fs::path adopted = team / "adopted";
  fill_server_folder(adopted, varu::testing::free_loopback_port(), "");
  ServerConfig c = b.entry->config();
  c.id = "adopted";
  c.jar = "server.jar";
  c.location = FolderLocation{.path = adopted.string()};
  const fs::path record = b.home / "dev" / "servers" / "adopted";
  ASSERT_TRUE(write_server_config(b.home / "dev", c, record));
  b.manager->register_server(new_registry_entry("adopted", record, c));
  ASSERT_TRUE(open_server_folder(adopted, record, {.take = true}));
  fs::rename(adopted, team / "old");
  fill_server_folder(adopted, varu::testing::free_loopback_port(), "");
  const std::string adopted_before = varu::testing::TempDir::read(record / "server.json");
  auto refused = start_server_with_backends(*b.manager, "adopted", StartOptions{.with_network = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(area_code(refused.error()), "dev_server_folder_moved") << refused.error().to_string();
  EXPECT_EQ(varu::testing::TempDir::read(record / "server.json"), adopted_before);
  EXPECT_EQ((*find_dev_server(*b.manager, "adopted"))->config().ports, c.ports);
}

}  // namespace
}  // namespace varu::dev
