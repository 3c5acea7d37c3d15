/*
 * Exercises start_test_client with real shell processes in place of the game, so no template or
 * Java is needed. The first test follows a successful start through log, record, registry and
 * launcher log; the others make one step fail, or check the mode of a new log. The failure cases
 * also check that the client was not registered. Client folders live below the bench's temporary
 * home, and long sleeps keep the processes alive while they are inspected.
 */
#include "dev/spawn/launch_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "dev/clients/run_record.h"
#include "dev/manager/dev_manager.h"
#include "dev/spawn/spawn_test_support.h"
#include "dev/templates/template_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = testing::timeouts;
using testing::eventually;
using testing::TempDir;

// Whether a process of this user works in `folder`.
bool anything_runs_in(const fs::path& folder) {
  // With the error code, an unreadable /proc yields an empty loop and the answer false instead of
  // an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only all-digit names are processes; entries such as `self` are skipped, so stoul never meets
    // text it can't parse.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (process_runs_in(static_cast<std::uint32_t>(std::stoul(pid)), folder)) return true;
  }
  return false;
}

// The plan is filled in by hand with what the start needs; fields such as `prepared` and `cds`
// keep their defaults because start_test_client doesn't read them.
class StartClient : public ::testing::Test {
 protected:
  SpawnBench s;
  ClientLaunchPlan plan{.target = {.address = "127.0.0.1:25566", .label = "Lobby", .server_id = "lobby"},
                        .minecraft = "1.21.4",
                        .sandbox = Sandbox::Nice,
                        .dev_home = s.b.home / "dev"};
  const StopWaits stops{.term = timeouts::process(), .kill = timeouts::process()};
  fs::path folder(std::string_view id) { return plan.dev_home / "clients" / std::string(id); }
  // Stops whatever a test left registered, also after a failed assertion, so the sixty-second
  // sleeps don't outlive it.
  void TearDown() override { (void)stop_all_test_clients(s.clients(), stops); }
};

TEST_F(StartClient, RecordsTheJoinAddressAndEmptiesTheConsoleLog) {
  testing::LogCapture log(s.b.home, "varu_dev=info");
  plan.spawn.owner = "agent-1";
  // A leftover line: the exact comparison with "up\n" below fails unless the start empties the
  // log.
  s.b.home.write("dev/clients/tester1/console.log", "a line of the last client called Tester1\n");
  // `exec` replaces the shell with sleep under the same pid, so the recorded process stays alive
  // for the checks.
  auto client = start_test_client(*s.b.manager, plan, "Tester1",
                                  {.program = "/bin/sh", .args = {"-c", "echo up; exec sleep 60"}});
  ASSERT_TRUE(client) << message_of(client.error());
  // The start returns without waiting for output, so the log is polled until the line arrives.
  EXPECT_TRUE(eventually([&] { return TempDir::read(folder("tester1") / "console.log") == "up\n"; },
                         timeouts::process()))
      << TempDir::read(folder("tester1") / "console.log");

  const auto record = read_client_run_record_in(folder("tester1"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, "tester1");
  EXPECT_EQ(record->name, "Tester1");
  EXPECT_EQ(record->setup.target, "127.0.0.1:25566") << "the join address, not the label";
  EXPECT_EQ(record->setup.server_id, "lobby");
  EXPECT_EQ(record->sandbox, Sandbox::Nice);
  EXPECT_EQ(record->owner, "agent-1");
  EXPECT_EQ(record->pid, (*client)->pid());
  EXPECT_TRUE(process_runs_in(record->pid, folder("tester1")));
  // The record is readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(folder("tester1") / "client.json").permissions() & fs::perms::all, fs::perms::owner_read |
                                                                                            fs::perms::owner_write);

  // Compares pointers: the registry holds the very client that was returned.
  EXPECT_EQ(s.clients().find("tester1"), *client);
  EXPECT_EQ((*client)->state(), ClientState::Launching);
  EXPECT_EQ(log.count("test client launched: /bin/sh"), 1u) << log.text();
  EXPECT_NE(log.text().find("id=tester1"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("sandbox=nice"), std::string::npos) << log.text();
}

TEST_F(StartClient, AProgramThatDoesntStart) {
  // The folder must exist, or opening the log would fail first and give an Io error instead of the
  // launch failure.
  fs::create_directories(folder("tester1"));
  auto client = start_test_client(*s.b.manager, plan, "Tester1", {.program = "/nonexistent/java", .args = {"-version"}});
  ASSERT_FALSE(client);
  EXPECT_EQ(code_of(client.error()), "dev_client_launch_failed");
  EXPECT_EQ(message_of(client.error()), "The test client couldn't be started.");
  // A match at position 0 means the detail starts with the program; the system's text after it is
  // left open.
  EXPECT_EQ(detail_of(client.error()).rfind("/nonexistent/java: ", 0), 0u) << detail_of(client.error());
  EXPECT_FALSE(s.clients().find("tester1"));
}

TEST_F(StartClient, TheConsoleLogIsMadeForEveryoneTheUmaskAllows) {
  // A folder in the log's place: the log can't be opened, and the error
  // names it.
  fs::create_directories(folder("tester1") / "console.log");
  auto refused = start_test_client(*s.b.manager, plan, "Tester1", {.program = "/bin/sh", .args = {"-c", "exit 0"}});
  ASSERT_FALSE(refused);
  const auto* io = refused.error().get<core::IoError>();
  ASSERT_TRUE(io) << refused.error().to_string();
  EXPECT_EQ(io->path, folder("tester1") / "console.log");
  EXPECT_FALSE(s.clients().find("tester1"));

  // A new log: read and write for all, less the umask.
  fs::create_directories(folder("tester2"));
  // 0666 less a umask of 002 gives 0664, the mode expected below. The umask belongs to the whole
  // process, so it is put back before any assertion can leave the test.
  const mode_t was = ::umask(002);
  auto client = start_test_client(*s.b.manager, plan, "Tester2", {.program = "/bin/sh", .args = {"-c", "exec sleep 60"}});
  ::umask(was);
  ASSERT_TRUE(client) << message_of(client.error());
  using P = fs::perms;
  EXPECT_EQ(fs::status(folder("tester2") / "console.log").permissions() & P::all,
            P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read);
}

TEST_F(StartClient, ARecordThatCantBeWrittenStopsTheProcessGroup) {
  // A folder where `client.json` should go: the write fails.
  fs::create_directories(folder("tester1") / "client.json");
  // Two processes in one group: a background sleep and the one that replaces the shell. Killing
  // just the recorded pid would leave the first running.
  auto client = start_test_client(*s.b.manager, plan, "Tester1",
                                  {.program = "/bin/sh", .args = {"-c", "sleep 60 & exec sleep 60"}});
  ASSERT_FALSE(client);
  EXPECT_FALSE(s.clients().find("tester1")) << "not registered";
  // Signals and reaping take effect after the call has returned, hence the polling.
  EXPECT_TRUE(eventually([&] { return !anything_runs_in(folder("tester1")); }, timeouts::process()))
      << "the game and its children are gone";
}

}  // namespace
}  // namespace varu::dev
