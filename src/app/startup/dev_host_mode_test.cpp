/*
 * Drives the launcher executable in its dev-host mode from outside, over a temporary data folder.
 * The usual path is `start_host`, then `await_host_info` for the address and token in
 * `dev/host.json`, then `host_api` for calls made with curl. A test then ends the host by a call
 * or a signal and looks at its exit status, its output and what is left on disk. Tests skip when
 * the launcher executable isn't beside the test binary, and those that run servers also skip
 * without a JDK and the fake server jar. The exit statuses of given outcomes are checked
 * in-process at the end.
 */
#include "app/startup/dev_host_mode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "core/util/time.h"
#include "dev/clients/run_record.h"
#include "dev/host/dispatch.h"
#include "dev/manifest/cloned_project_test_support.h"
#include "dev/mcp_tools/sdk_client_test_support.h"
#include "dev/records/server_config.h"
#include "game/zip_test_support.h"
#include "tests/support/curl_peer.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_fill.h"
#include "tests/support/fake_java.h"
#include "tests/support/helper_process.h"
#include "tests/support/launcher_process.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/port_block.h"
#include "tests/support/process_owner.h"
#include "tests/support/run_scratch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using varu::testing::eventually;
namespace timeouts = varu::testing::timeouts;

namespace fs = std::filesystem;

// `status` is the raw value of `std::system`, a wait status, so it has to pass `WIFEXITED` before
// `WEXITSTATUS` means anything.
struct LauncherRun {
  int status = -1;
  std::string stderr_text;
};

// Runs the launcher executable with `args` and VARU_LAUNCHER_HOME=`home`,
// no display, and collects its standard error.
LauncherRun run_launcher(const std::string& args, const fs::path& home, const fs::path& scratch) {
  // `/proc/self/exe` is the running test binary, so the launcher is looked for in the same folder,
  // whatever the working directory is.
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  const fs::path err = scratch / "stderr.txt";
  // Without the display variables a desktop start can't open a window, and `timeout` ends a
  // launcher that would otherwise block the test. Standard input is `/dev/null`, which is not a
  // pipe, so a dev host started here takes no lifeline from it.
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY VARU_LAUNCHER_HOME='" + home.string() + "' timeout 30 '" +
                          exe.string() + "' " + args + " </dev/null >/dev/null 2>'" + err.string() + "'";
  LauncherRun r;
  // This blocks until the command has ended, so the error file is complete when it is read on the
  // next line.
  r.status = std::system(cmd.c_str());
  r.stderr_text = varu::testing::TempDir::read(err);
  return r;
}

bool launcher_built() { return fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher"); }

using namespace std::chrono_literals;

// A dev host started in the background, killed at the end if still there;
// `env` entries ("NAME=value") are added to its environment.
varu::testing::LauncherProcess start_host(const fs::path& home, const fs::path& output,
                                          std::vector<std::string> env = {}) {
  env.push_back("VARU_LAUNCHER_HOME=" + home.string());
  return varu::testing::start_launcher_process(fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher",
                                               {"--dev-host"}, env, output);
}

// The host's `host.json` once it names `pid`; none when the launcher's
// bound passed first.
std::optional<nlohmann::json> await_host_info(const fs::path& home, pid_t pid) {
  // Stays empty when the bound passes, which is how the caller learns of a timeout, so the polling
  // result itself can be dropped.
  std::optional<nlohmann::json> found;
  (void)eventually(
      [&] {
        const auto text = varu::testing::TempDir::read(home / "dev" / "host.json");
        if (text.empty()) return false;
        // Parsing without exceptions turns half-written or foreign text into a value that is not
        // an object, and the next look tries again.
        const auto j = nlohmann::json::parse(text, nullptr, false);
        // A host that was killed leaves its `host.json` behind. Comparing the pid keeps a test
        // that starts a second host over the same folder from taking the old address and token.
        if (!j.is_object() || j.value("pid", 0) != pid) return false;
        found = j;
        return true;
      },
      2 * timeouts::launcher());
  return found;
}

// An empty status, meaning the wait timed out, counts as a failure, and so does a death by signal,
// since `WEXITSTATUS` only holds for a normal exit.
bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Follows one host through its life: what it announces on disk, that its live answer agrees, that
// a second host leaves it untouched, and what it removes when it is told to stop.
TEST(DevHostMode, HostAnnouncesItselfKeepsOthersOutAndStopsOnSigterm) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  auto host = start_host(home, dir / "host.txt");
  ASSERT_GT(host.pid(), 0);
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");

  const fs::path file = home / "dev" / "host.json";
  const std::string text = varu::testing::TempDir::read(file);
  // The record ends at its closing brace, with no line end after it, unlike the lock file checked
  // below.
  EXPECT_EQ(text.back(), '}');
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file carries the token that opens the API, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::regex_match((*info)["url"].get<std::string>(), std::regex(R"(http://127\.0\.0\.1:[0-9]+)")));
  // 64 hexadecimal digits are 32 bytes.
  EXPECT_TRUE(std::regex_match((*info)["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ((*info)["protocol"], 1);
  EXPECT_EQ(varu::testing::TempDir::read(home / "dev" / "host.lock"), std::to_string(host.pid()) + "\n");

  // The live record, asked by an independent client, is the file's.
  const auto live = varu::testing::curl(dir.path(), {"-H", "Authorization: Bearer " + (*info)["token"].get<std::string>()},
                                        (*info)["url"].get<std::string>() + "/api/info");
  ASSERT_EQ(live.status, 200);
  EXPECT_EQ(nlohmann::json::parse(live.body)["pid"], host.pid());

  // A second host waits about 500 ms for the lock, then leaves quietly.
  const auto start = std::chrono::steady_clock::now();
  // The call returns once the second host has ended, so the time measured around it covers its
  // whole life, including its wait for the lock.
  const LauncherRun second = run_launcher("--dev-host", home, dir.path());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(second.status));
  // `dev_host_exit_status` turns the `dev_host_running` outcome into 0 and prints nothing for it,
  // which is why the error text must not hold a "dev host:" line either.
  EXPECT_EQ(WEXITSTATUS(second.status), 0);
  EXPECT_EQ(second.stderr_text.find("dev host:"), std::string::npos) << second.stderr_text;
  // Only the lower bound is checked. Process start-up adds to the time, so an upper bound would
  // depend on how busy the machine is.
  EXPECT_GE(took, 500ms);
  // `text` was read before the second host ran. The same bytes now show that the latecomer did not
  // replace the announcement of the host that holds the lock.
  EXPECT_EQ(varu::testing::TempDir::read(file), text);

  host.kill(SIGTERM);
  EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
  EXPECT_FALSE(fs::exists(file));
  // The lock file stays after an orderly end, so its mere presence doesn't mean that a host is
  // running.
  EXPECT_TRUE(fs::exists(home / "dev" / "host.lock"));
  EXPECT_NE(varu::testing::TempDir::read(dir / "host.txt").find("dev host stopping (its servers keep running)"),
            std::string::npos);
}

// Starts a host where a killed one left its files. The old lock must not keep it out, and the old
// token and address must not come back.
TEST(DevHostMode, DeadHostsLockIsTakenOverWithANewPortAndToken) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  std::optional<nlohmann::json> first;
  {
    auto host = start_host(home, dir / "first.txt");
    first = await_host_info(home, host.pid());
    ASSERT_TRUE(first);
    host.kill(SIGKILL);  // leaves its host.json and lock file behind
    // Waiting for the killed host to be gone before the next one starts means that the lock is
    // free by then, so the takeover is not a matter of timing.
    host.wait_exit(timeouts::launcher());
  }
  auto next = start_host(home, dir / "next.txt");
  const auto second = await_host_info(home, next.pid());
  ASSERT_TRUE(second) << varu::testing::TempDir::read(dir / "next.txt");
  EXPECT_NE((*second)["token"], (*first)["token"]);
  EXPECT_NE((*second)["url"], (*first)["url"]);
  EXPECT_EQ(varu::testing::TempDir::read(home / "dev" / "host.lock"), std::to_string(next.pid()) + "\n");

  // At its end the host leaves alone a host.json another host wrote.
  nlohmann::ordered_json other = nlohmann::ordered_json::parse(varu::testing::TempDir::read(home / "dev" / "host.json"));
  // The file now names pid 1 instead of the running host. The host must notice at its end that the
  // record is no longer its own, and the last check finds pid 1 still there.
  other["pid"] = 1;
  std::ofstream(home / "dev" / "host.json") << other.dump(2);
  const auto answer = varu::testing::curl(
      dir.path(),
      {"-H", "Authorization: Bearer " + (*second)["token"].get<std::string>(), "--data",
       R"({"method":"dev_host_shutdown","params":{"stopServers":false}})"},
      (*second)["url"].get<std::string>() + "/api/call");
  ASSERT_EQ(answer.status, 200);
  // A call without anything to give back answers with an explicit null result beside `ok`, so the
  // whole body is compared.
  EXPECT_EQ(nlohmann::json::parse(answer.body), (nlohmann::json{{"ok", true}, {"result", nullptr}}));
  EXPECT_TRUE(exited_with(next.wait_exit(timeouts::launcher()), 0));
  EXPECT_EQ(nlohmann::json::parse(varu::testing::TempDir::read(home / "dev" / "host.json"))["pid"], 1);
}

// A host's API as curl reaches it with the token of its `host.json`.
struct HostApi {
  // `host_api` fills these by position, so a change of their order has to be made there too.
  fs::path scratch;
  std::string url, token;
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                      int max_time = 60) {
    // `max_time` bounds the whole request. A call that asks the host to wait needs a larger bound
    // than that wait: the bot test asks for 60 seconds and passes 90.
    const auto a = varu::testing::curl(
        scratch, {"-H", "Authorization: Bearer " + token, "--data", nlohmann::json{{"method", method}, {"params", params}}.dump()},
        url + "/api/call", max_time);
    // A body that isn't JSON gives a discarded value instead of an exception, so a test can still
    // check it and print its own message.
    return nlohmann::json::parse(a.body, nullptr, false);
  }
  // The server's status record in `dev_status`, or null.
  nlohmann::json server(const std::string& id) {
    // The status is fetched anew on each call, which makes this usable as the condition of a
    // polling loop.
    const auto status = call("dev_status");
    if (!status.is_object() || !status.contains("result")) return nullptr;
    for (const auto& s : status["result"]["servers"]) {
      if (s["id"] == id) return s;
    }
    // Null for an unknown id keeps callers short: indexing a null value with a key gives null
    // again, so comparing its `state` with "running" is simply false.
    return nullptr;
  }
};

HostApi host_api(const fs::path& scratch, const nlohmann::json& info) {
  return HostApi{scratch, info["url"].get<std::string>(), info["token"].get<std::string>()};
}

bool process_alive(std::uint32_t pid) {
  // The line reads like "4242 (java) S 1": the name stands in parentheses and may itself hold
  // spaces or parentheses, so the last one is searched for. Here it is at index 10, and the state
  // letter follows two places later, at index 12.
  const auto stat = varu::testing::TempDir::read(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  // A zombie has ended and only waits to be reaped, so it counts as not alive. Text without a
  // closing parenthesis, as when there is nothing to read, counts the same.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A launcher-made dev server running the fake server jar.
void add_fake_server(const fs::path& dev_home, const std::string& id) {
  dev::ServerConfig c;
  c.id = id;
  c.name = id;
  c.version = "1.21.4";
  c.jar = "fake.jar";
  c.memory_mb = 128;
  // The same port goes into the server's record here and into its properties below, so the
  // launcher and the fake server agree on where it listens.
  c.ports.game = varu::testing::free_loopback_port();
  const fs::path folder = dev_home / "servers" / id;
  // A failed assertion in this function leaves only this function. The failure is recorded, and
  // the calling test goes on.
  ASSERT_TRUE(dev::write_server_config(dev_home, c, folder));
  varu::testing::write_fake_server_properties(folder / "server", {.port = c.ports.game});
  // The name must match `c.jar` above. The game files lie in the `server` folder inside the
  // server's own folder, next to its record.
  fs::copy_file(*varu::testing::fake_dev_server_jar(), folder / "server" / "fake.jar");
  std::ofstream(folder / "server" / "eula.txt") << "eula=true\n";
}

// The launcher's settings name the system's JDK as its Java 17, so the
// host's Java service finds it without installing one.
void use_system_jdk(const varu::testing::TempDir& dir) {
  // The path is relative to the temporary folder, so this works only for a test whose launcher
  // home is `dir / "data"`.
  dir.write("data/settings.json",
            nlohmann::json{{"javaOverrides", {{"17", varu::testing::system_jdk_java()->string()}}}}.dump());
}

// Starts a server as a game would, through the server list's action route;
// its pid once it runs, nothing when it didn't.
std::optional<std::uint32_t> start_listed_server(const fs::path& scratch, const fs::path& dev_home, HostApi& api,
                                                 const std::string& id) {
  // The list file gives the address and token of the action route, so nothing can be asked before
  // it exists.
  if (!eventually([&] { return fs::exists(dev_home / "server-list.json"); }, timeouts::launcher())) return std::nullopt;
  const auto list = nlohmann::json::parse(varu::testing::TempDir::read(dev_home / "server-list.json"));
  // The route has a token and an address of its own in the list's `control` record. Those of
  // `host.json`, held by `api`, serve only for the status below.
  const auto a = varu::testing::curl(scratch,
                                     {"-H", "Authorization: Bearer " + list["control"]["token"].get<std::string>(),
                                      "--data", nlohmann::json{{"server", id}, {"action", "start"}}.dump()},
                                     list["control"]["url"].get<std::string>());
  EXPECT_EQ(a.status, 200) << a.body;
  // A 200 says that the action was taken, not that the server is up, so the state is polled until
  // it says running. The bound is three times the usual one because a JVM has to start.
  if (!eventually([&] { return api.server(id)["state"] == "running"; }, 3 * timeouts::launcher())) return std::nullopt;
  return api.server(id)["pid"].get<std::uint32_t>();
}

// Set by the test below for the one it runs and kills: names the folder
// where that run says which servers outlived its first host.
constexpr const char* kHoldVariable = "VARU_DEV_HOST_HOLD";

// The servers outlive the first host by design and are nobody's child
// until the next host adopts them: the owner ends them with the test
// however it ends.
TEST(DevHostMode, ServersOutliveASignalledHostAndStopInReverseOrderOnRequest) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  if (!varu::testing::system_jdk_java() || !varu::testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK";
  // Declared first and so destroyed last, after the host handles and the temporary folder. Its
  // marker goes into the environment of both hosts.
  const varu::testing::ProcessOwner owner;
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  const fs::path dev_home = home / "dev";
  fs::create_directories(dev_home);
  dir.write("data/dev/dev.json", R"({"memoryFloorMb": 0})");
  use_system_jdk(dir);
  add_fake_server(dev_home, "alpha");
  add_fake_server(dev_home, "beta");

  std::map<std::string, std::uint32_t> pids;
  {
    // The block ends this handle before the next host starts, so the two never run over the same
    // data folder at once.
    auto host = start_host(home, dir / "first.txt", {owner.marker()});
    const auto info = await_host_info(home, host.pid());
    ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "first.txt");
    auto api = host_api(dir.path(), *info);
    // The start order matters: alpha is running before beta is asked for, and the reverse of this
    // order is expected when they stop.
    for (const std::string id : {"alpha", "beta"}) {
      const auto pid = start_listed_server(dir.path(), dev_home, api, id);
      ASSERT_TRUE(pid) << api.server(id).dump() << varu::testing::TempDir::read(dir / "first.txt");
      pids[id] = *pid;
    }
    // SIGTERM ends the host alone. A stop of the servers has to be asked for, as the second host
    // is asked below.
    host.kill(SIGTERM);
    EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
  }
  for (const auto& [id, pid] : pids) EXPECT_TRUE(process_alive(pid)) << id;
  if (const char* hold = std::getenv(kHoldVariable)) {
    // Says which servers outlived the host, under which marker and owner,
    // then waits to be killed.
    std::string said = owner.marker() + "\n" + std::to_string(owner.watcher()) + "\n";
    for (const auto& [id, pid] : pids) said += std::to_string(pid) + "\n";
    // The lines go to another name first and are then renamed. The waiting test looks for
    // `servers`, and a rename within a folder is atomic, so it can't see the file with some pids
    // missing.
    std::ofstream(fs::path(hold) / "servers.part") << said;
    fs::rename(fs::path(hold) / "servers.part", fs::path(hold) / "servers");
    // The run is ended with SIGKILL here, so no destructor of this test runs, and ending the
    // servers is left to the owner's watcher process.
    for (;;) ::pause();
  }

  // The next host adopts both and, asked to, stops them: the later one first.
  auto next = start_host(home, dir / "next.txt", {owner.marker()});
  const auto info = await_host_info(home, next.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "next.txt");
  auto api = host_api(dir.path(), *info);
  for (const auto& [id, pid] : pids) {
    const auto record = api.server(id);
    EXPECT_EQ(record["state"], "running") << record.dump();
    // The same pid as before shows that the running server was adopted. A host that had started it
    // again would also say "running", but with another pid.
    EXPECT_EQ(record["pid"], pid);
  }
  EXPECT_NE(varu::testing::TempDir::read(dir / "next.txt").find("adopted with its console"), std::string::npos);
  EXPECT_EQ(api.call("dev_host_shutdown", {{"stopServers", true}}), (nlohmann::json{{"ok", true}, {"result", nullptr}}));
  // The order in which they end, as seen by looking every few milliseconds.
  std::vector<std::string> ended;
  const auto end = std::chrono::steady_clock::now() + 2 * timeouts::launcher();
  // Ends when both are gone or when the bound passes, so a server that never stops gives a short
  // list and a failed comparison instead of a hang.
  while (ended.size() < pids.size() && std::chrono::steady_clock::now() < end) {
    for (const auto& [id, pid] : pids) {
      // An id is added once, at the first look that finds it gone. Two servers that end between
      // the same two looks would be added in the map's order, alpha first, and fail the check, so
      // the stops have to follow one another.
      if (!process_alive(pid) && std::find(ended.begin(), ended.end(), id) == ended.end()) ended.push_back(id);
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_TRUE(exited_with(next.wait_exit(2 * timeouts::launcher()), 0));
  EXPECT_NE(varu::testing::TempDir::read(dir / "next.txt").find("dev host stopping with its servers"),
            std::string::npos);
}

// The test above killed (SIGKILL, as ctest's timeout or the OOM killer
// would) once its first host ended and only its servers run: the servers
// end too, and nothing it started is left.
TEST(DevHostMode, ServersThatOutlivedTheirHostEndWithTheTestKilledThen) {
  // Three processes play a part: this test, a second run of the same binary that holds after its
  // first host has ended, and the servers which that run leaves behind. The second run is killed,
  // and this test watches what becomes of the rest.
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  if (!varu::testing::system_jdk_java() || !varu::testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK";
  varu::testing::TempDir dir;
  // The killed test's folders go in this process's run folder, with the
  // run's built jars the test finds there.
  auto env = core::environment_without({kHoldVariable, varu::testing::kRunScratchVariable});
  // Both variables were taken out of the copied environment first, so the values added here are
  // the only ones the child finds.
  env.push_back(std::string(kHoldVariable) + "=" + dir.path().string());
  env.push_back(std::string(varu::testing::kRunScratchVariable) + "=" + varu::testing::run_scratch_dir().string());
  const base::UniqueFd out(::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // The filter names the test above in full. If that test is renamed, this must follow, since a
  // filter that matches nothing runs no test and the `servers` file never appears.
  auto test = core::ChildProcess::start(
      {.argv = {fs::read_symlink("/proc/self/exe").string(),
                "--gtest_filter=DevHostMode.ServersOutliveASignalledHostAndStopInReverseOrderOnRequest"},
       .env = env,
       .stdout_fd = out.get(),
       .stderr_fd = out.get()});
  ASSERT_TRUE(test);
  // The result is kept and asserted only after the kill below, so a run that never got this far is
  // ended and reaped as well.
  const bool said = varu::testing::TempDir::await_exists(dir / "servers", 6 * timeouts::launcher());
  std::istringstream lines(varu::testing::TempDir::read(dir / "servers"));
  std::string marker, line;
  // The lines are read in the order in which the held test wrote them: the marker, the watcher's
  // pid, then one server pid per line until the text ends.
  std::getline(lines, marker);
  std::getline(lines, line);
  // The watcher and the servers are opened while they still run. The descriptors keep naming those
  // processes after they end, where a bare pid could be given to another process.
  const base::UniqueFd watcher = varu::testing::open_process(std::atoi(line.c_str()));
  std::vector<base::UniqueFd> servers;
  while (std::getline(lines, line)) servers.push_back(varu::testing::open_process(std::atoi(line.c_str())));
  test->kill(SIGKILL);
  EXPECT_TRUE(test->wait());
  ASSERT_TRUE(said) << varu::testing::TempDir::read(dir / "out.txt");
  // Two servers were started, alpha and beta. With fewer lines read, the loop below would pass
  // without having watched both.
  ASSERT_EQ(servers.size(), 2u);
  for (const auto& server : servers) {
    ASSERT_TRUE(server);
    const bool ended = varu::testing::process_ends_within(server.get(), 2 * timeouts::launcher());
    EXPECT_TRUE(ended) << "a server outlived its killed test";
    // A server that is still there has failed the test already. It is killed through its
    // descriptor so that it doesn't stay on the machine.
    if (!ended) ::syscall(SYS_pidfd_send_signal, server.get(), SIGKILL, nullptr, 0);
  }
  // Once its owner's watcher is done, nothing the test started is left.
  EXPECT_TRUE(varu::testing::process_ends_within(watcher.get(), 2 * timeouts::launcher()));
  // The marker search runs after the watcher has ended, because until then the watcher may still
  // be clearing up, and it could be found itself.
  EXPECT_EQ(varu::testing::processes_marked(marker), std::vector<pid_t>{});
}

// A host whose test is killed (so nothing of the test stops it) stops with
// its servers as a shut-down asking for that does, and exits: the helper
// stands for the test that started it.
TEST(DevHostMode, AHostStopsWithItsServersWhenTheTestThatStartedItIsKilled) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  if (!varu::testing::system_jdk_java() || !varu::testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  const fs::path dev_home = home / "dev";
  fs::create_directories(dev_home);
  dir.write("data/dev/dev.json", R"({"memoryFloorMb": 0})");
  use_system_jdk(dir);
  add_fake_server(dev_home, "alpha");

  // The host is started inside a helper process, so killing the helper takes away the host's
  // parent while this test lives on to watch.
  auto host = varu::testing::HelperStarted::start(
      [&] {
        // The helper never ends on its own: the handle is never dropped.
        return (new varu::testing::LauncherProcess(start_host(home, dir / "host.txt")))->pid();
      },
      timeouts::launcher());
  ASSERT_TRUE(host);
  const auto info = await_host_info(home, host->child());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");
  auto api = host_api(dir.path(), *info);
  const auto pid = start_listed_server(dir.path(), dev_home, api, "alpha");
  ASSERT_TRUE(pid) << api.server("alpha").dump() << varu::testing::TempDir::read(dir / "host.txt");
  // Opened before the helper is killed, for the server may be gone soon after, and its end could
  // then no longer be told from a pid that was never there.
  const auto server = varu::testing::open_process(static_cast<pid_t>(*pid));
  ASSERT_TRUE(server);

  host->kill_helper();
  EXPECT_TRUE(host->child_ends_within(2 * timeouts::launcher())) << varu::testing::TempDir::read(dir / "host.txt");
  const bool server_ended = varu::testing::process_ends_within(server.get(), timeouts::launcher());
  EXPECT_TRUE(server_ended);
  if (!server_ended) ::kill(-static_cast<pid_t>(*pid), SIGKILL);  // its process group
  // The same line appears when a shut-down asks for the servers to stop, so the lost test takes
  // the orderly way out and not a sudden one.
  EXPECT_NE(varu::testing::TempDir::read(dir / "host.txt").find("dev host stopping with its servers"),
            std::string::npos);
}

// A test client outlives a host that ends without its shut-down (killed):
// the next host adopts it from its folder's record, and a host that shuts
// down in order stops it.
TEST(DevHostMode, TestClientsOutliveAKilledHostAndStopWithAnOrderlyOne) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  const fs::path folder = home / "dev" / "clients" / "tester1";
  fs::create_directories(folder);
  // A sleeping process stands in for the game. With `exec` the shell is replaced, so the recorded
  // pid is that of the sleeping process itself and a signal sent to it isn't taken by a shell in
  // between.
  auto child = core::ChildProcess::start({.argv = {"/bin/sh", "-c", "exec sleep 120"},
                                          .env = core::environment_without({}),
                                          .work_dir = folder,
                                          .own_group = true});
  ASSERT_TRUE(child) << child.error().message();
  struct Reaper {
    core::ChildProcess& child;
    ~Reaper() {
      child.kill(SIGKILL);
      (void)child.wait();
    }
  } reaper{*child};
  const auto pid = static_cast<std::uint32_t>(child->pid());
  // This record is what the hosts adopt the client from. It has to name the live pid, because
  // neither host started the process.
  ASSERT_TRUE(dev::write_client_run_record(folder, dev::RunRecord{.id = "tester1",
                                                                  .name = "Tester1",
                                                                  .pid = pid,
                                                                  .setup = {.target = "127.0.0.1:25565",
                                                                            .minecraft = "1.21.4"},
                                                                  .started_at = "2026-01-01T00:00:00Z",
                                                                  .started_ms = core::now_unix_ms()}));
  // The listing of the second host is expected to give the state written here, `in_game`.
  dir.write("data/dev/clients/tester1/config/steward/client-mcp.json",
            R"({"url":"http://127.0.0.1:1/mcp","token":"t","state":"in_game"})");
  auto listed = [](HostApi& api) {
    const auto answer = api.call("dev_clients_list");
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["result"];
  };

  {
    auto host = start_host(home, dir / "first.txt");
    const auto info = await_host_info(home, host.pid());
    ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "first.txt");
    auto api = host_api(dir.path(), *info);
    const auto first = listed(api);
    ASSERT_EQ(first.size(), 1u) << first.dump();
    EXPECT_EQ(first[0]["id"], "tester1");
    EXPECT_EQ(first[0]["pid"], pid);
    // SIGKILL leaves the host no moment to stop its clients or remove their records, which is the
    // case the next host has to cope with.
    host.kill(SIGKILL);
    ASSERT_TRUE(host.wait_exit(timeouts::launcher()));
  }
  EXPECT_TRUE(process_alive(pid)) << "a killed host leaves its clients running";
  EXPECT_TRUE(fs::exists(folder / "client.json"));

  auto next = start_host(home, dir / "next.txt");
  const auto info = await_host_info(home, next.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "next.txt");
  auto api = host_api(dir.path(), *info);
  const auto again = listed(api);
  ASSERT_EQ(again.size(), 1u) << again.dump();
  EXPECT_EQ(again[0]["id"], "tester1");
  EXPECT_EQ(again[0]["state"], "in_game");
  // The pid is still that of the process started at the top, so the client was taken over, not
  // replaced.
  EXPECT_EQ(again[0]["pid"], pid);
  EXPECT_NE(varu::testing::TempDir::read(dir / "next.txt").find("test client still running: adopted"),
            std::string::npos)
      << varu::testing::TempDir::read(dir / "next.txt");

  EXPECT_EQ(api.call("dev_host_shutdown")["ok"], true);
  EXPECT_TRUE(exited_with(next.wait_exit(2 * timeouts::launcher()), 0));
  // The wait is bounded and the status is asked for separately, so a client that was left running
  // fails the next check instead of blocking the test.
  child->wait_for(timeouts::process());
  const auto status = child->try_wait();
  ASSERT_TRUE(status) << "the orderly host left its client running";
  ASSERT_TRUE(WIFSIGNALED(*status));
  // SIGTERM must come from the host: the only signal this test sends to the client is the SIGKILL
  // of the destructor, which hasn't run yet.
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  // The record goes with the client, so a later host has nothing to adopt.
  EXPECT_FALSE(fs::exists(folder / "client.json"));
}

// A bot test a host ran is picked up by the next host process, started
// after the first was killed: it has no run in memory, so it answers the
// run's status, the listing, the report and the newest report from the
// run's folder, and nothing is left running to cancel.
TEST(DevHostMode, TheNextHostReportsTheBotTestAKilledHostRan) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  const fs::path dev_home = home / "dev";
  fs::create_directories(dev_home);
  dir.write("data/dev/dev.json", R"({"memoryFloorMb": 0})");
  // A stopped server: the run's spawn is refused, and the run still writes
  // its report.
  dev::ServerConfig c{{.id = "lobby", .name = "Lobby", .version = "1.21.4"}};
  // The jar named here is never put in place, as the server isn't meant to start.
  c.jar = "server.jar";
  c.memory_mb = 128;
  c.ports.game = varu::testing::free_loopback_port();
  // The record has to be there before the host starts, since no call in this test adds the server.
  ASSERT_TRUE(dev::write_server_config(dev_home, c, dev_home / "servers" / "lobby"));
  const nlohmann::json scenario{
      {"name", "Smoke"}, {"server", "lobby"}, {"bots", 1}, {"behaviors", {{{"wander", {{"radius", 8}}}}}}};

  nlohmann::json first;
  {
    auto host = start_host(home, dir / "first.txt");
    const auto info = await_host_info(home, host.pid());
    ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "first.txt");
    auto api = host_api(dir.path(), *info);
    const auto started = api.call("dev_test_run", {{"request", {{"scenario", scenario}, {"durationS", 5}}}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    const std::string id = started["result"]["id"];
    // The host may hold this request for up to 60 seconds while the run ends, so the request
    // itself gets 90. With the default of 60 the two bounds would meet.
    const auto waited = api.call("dev_test_status", {{"runId", id}, {"waitS", 60}}, 90);
    ASSERT_EQ(waited["ok"], true) << waited.dump();
    // Kept as the measure for the second host, whose answers are compared with what the first one
    // said while it still had the run in memory.
    first = waited["result"];
    // The host is killed only after the run is done, so the report is complete. What is tested is
    // reading it back, not recovering an interrupted run.
    ASSERT_EQ(first["phase"], "done") << first.dump();
    host.kill(SIGKILL);
    ASSERT_TRUE(host.wait_exit(timeouts::launcher()));
  }
  const std::string id = first["id"];
  ASSERT_TRUE(fs::exists(dev_home / "tests" / id / "report.json"));

  auto next = start_host(home, dir / "next.txt");
  const auto info = await_host_info(home, next.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "next.txt");
  auto api = host_api(dir.path(), *info);
  // By its id, and as the newest run when none is named.
  for (const nlohmann::json& params : {nlohmann::json{{"runId", id}}, nlohmann::json::object()}) {
    SCOPED_TRACE(params.dump());
    const auto status = api.call("dev_test_status", params);
    ASSERT_EQ(status["ok"], true) << status.dump();
    // A copy that isn't const, so the lookups below may meet a missing key: it reads as null and
    // fails its comparison.
    auto s = status["result"];
    EXPECT_EQ(s["id"], id);
    EXPECT_EQ(s["phase"], "done");
    EXPECT_EQ(s["scenario"], "Smoke");
    EXPECT_EQ(s["server"], "lobby");
    // The verdict, summary, error and start time are compared with the first host's answer instead
    // of fixed texts, since the start time differs from run to run and what counts is that nothing
    // was lost on the way through the folder.
    EXPECT_EQ(s["verdict"], first["verdict"]);
    EXPECT_EQ(s["summary"], first["summary"]);
    EXPECT_EQ(s["error"], first["error"]);
    EXPECT_EQ(s["startedAt"], first["startedAt"]);
    EXPECT_EQ(s["canceling"], false);
    ASSERT_EQ(s["bots"].size(), 1u) << s.dump();
    EXPECT_EQ(s["bots"][0]["name"], first["bots"][0]["name"]);
    // The one bot asked for never joined, as the server was not running, but it is still listed
    // with its name.
    EXPECT_EQ(s["bots"][0]["state"], "not_joined");
  }
  const auto listed = api.call("dev_tests_list");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["result"]["runs"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["result"]["runs"][0]["id"], id);
  const auto report = api.call("dev_test_report", {{"runId", id}});
  ASSERT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["result"]["report"]["id"], id);
  EXPECT_EQ(fs::path(report["result"]["dir"].get<std::string>()), dev_home / "tests" / id);
  EXPECT_NE(report["result"]["markdown"].get<std::string>().find(id), std::string::npos)
      << report["result"]["markdown"];
  // The finished run is on disk but doesn't count as one that can be cancelled, so the call fails
  // with its own code instead of reporting success.
  const auto cancel = api.call("dev_test_cancel");
  EXPECT_EQ(cancel["ok"], false);
  EXPECT_EQ(cancel["error"]["code"], "dev_test_none") << cancel.dump();
  EXPECT_EQ(api.call("dev_host_shutdown")["ok"], true);
  EXPECT_TRUE(exited_with(next.wait_exit(timeouts::launcher()), 0));
}

// Every method of the table answers through the host's API, and the
// readers see the raw bodies as sent.
// The host runs the bench MCP endpoint; a later host over the same data
// folder comes back on the port its `mcp.json` saved, with a new token.
TEST(DevHostMode, TheMcpEndpointKeepsItsPortButNotItsTokenAcrossHosts) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  nlohmann::json first;
  // Both rounds use the same data folder and end with an orderly shut-down. The first sets the
  // measure, the second is compared with it.
  for (int round = 0; round < 2; ++round) {
    auto host = start_host(home, dir / fmt::format("host{}.txt", round));
    const auto info = await_host_info(home, host.pid());
    ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / fmt::format("host{}.txt", round));
    const auto mcp = nlohmann::json::parse(varu::testing::TempDir::read(home / "dev" / "mcp.json"), nullptr, false);
    ASSERT_TRUE(mcp.is_object());
    if (round == 0) first = mcp;
    // In the first round this compares the value with itself. It says something in the second,
    // when a new process has to come back on the saved port.
    EXPECT_EQ(mcp["port"], first["port"]);
    // The token is a parameter so that the old one can be tried on the address of the new host.
    auto ping_with = [&](const nlohmann::json& token) {
      return varu::testing::curl(dir.path(),
                                 {"-H", "Authorization: Bearer " + token.get<std::string>(), "-H",
                                  "Content-Type: application/json", "--data",
                                  R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
                                 mcp["url"].get<std::string>());
    };
    if (round == 1) {
      EXPECT_NE(mcp["token"], first["token"]);
      // The port is the same, so an agent with the old settings does reach the new host. It must
      // be turned away there and not served.
      EXPECT_EQ(ping_with(first["token"]).status, 401);
    }
    const auto ping = ping_with(mcp["token"]);
    EXPECT_EQ(ping.status, 200);
    // The body is compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(ping.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    HostApi api = host_api(dir.path(), *info);
    EXPECT_EQ(api.call("dev_mcp_info")["result"]["port"], mcp["port"]);
    EXPECT_EQ(api.call("dev_host_shutdown")["ok"], true);
    EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
  }
}

// The SDK's client on a real host's bench MCP, as `mcp.json` names it: the
// thirty bench tools, then the tools of a dev server's Steward (an SDK
// server writing the plugin's endpoint file); `dev_status`; a failing tool;
// a tool the Steward adds while the agent listens reaches it as a
// list-changed notice; the DELETE ends the session.
TEST(DevHostMode, TheSdkClientUsesTheBenchMcpOfARealHost) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  const fs::path dev_home = home / "dev";
  dev::ServerConfig c;
  c.id = "lobby";
  c.name = "Lobby";
  c.version = "1.21.4";
  c.ports.game = varu::testing::free_loopback_port();
  ASSERT_TRUE(dev::write_server_config(dev_home, c, dev_home / "servers" / "lobby"));
  // The peer is given the server's folder and is ready before the host starts, so its endpoint
  // file is already there when the host first looks.
  varu::testing::McpPeer steward("json", "tok", {"plugin-folder=" + (dev_home / "servers" / "lobby" / "server").string()});
  ASSERT_TRUE(steward.ready());

  auto host = start_host(home, dir / "host.txt");
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");
  const auto mcp = nlohmann::json::parse(varu::testing::TempDir::read(dev_home / "mcp.json"), nullptr, false);
  ASSERT_TRUE(mcp.is_object() && mcp.contains("url") && mcp.contains("token")) << mcp.dump();

  dev::McpInfo endpoint;
  endpoint.url = mcp["url"];
  endpoint.token = mcp["token"];
  // The steps run in this order, and each gives one line after a first line about the server. So
  // the six steps end in seven lines: index 1 is the first list, 4 the notice, 5 the second list
  // and 6 the close.
  dev::SdkClient agent(dir / "agent.txt", endpoint,
                       {"list", "call:dev_status", R"J(call:dev_server_stop:{"server":"nobody"})J", "listen", "list",
                        "close"});
  // The agent's stream is open and the Steward's changes are followed.
  ASSERT_TRUE(eventually([&] { return agent.lines().size() >= 4; }, timeouts::launcher())) << agent.text();
  // The agent's open stream is not enough. The host must follow the Steward's stream too, or the
  // tool added below could come before anyone listens, and the agent would wait for a notice in
  // vain.
  const auto seen_stream = [&] {
    const auto log = steward.log();
    return std::find(log.begin(), log.end(), "stream") != log.end();
  };
  ASSERT_TRUE(eventually(seen_stream, timeouts::launcher())) << agent.text();
  // Done from outside while the agent stands at its "listen" step. The change has to travel from
  // the Steward through the host to the agent.
  const auto added = varu::core::shared_http_client().fetch(
      varu::core::HttpRequest{.method = "POST", .url = steward.url("/add-tool?name=zz_added")});
  ASSERT_TRUE(added && added->body == "1");

  const auto lines = agent.finish();
  ASSERT_EQ(lines.size(), 7u) << agent.text();
  EXPECT_EQ(lines[0]["server"].dump(), R"J({"name":"varu-dev","version":"0.3.0"})J");
  ASSERT_TRUE(lines[1].contains("tools") && lines[5].contains("tools")) << agent.text();
  const auto& first = lines[1]["tools"];
  // The count covers the bench tools and the Steward's together, so it changes with any tool added
  // on either side, as do the fixed positions checked below it.
  ASSERT_EQ(first.size(), 41u) << first.dump();
  EXPECT_EQ(first[0], "dev_status");
  EXPECT_EQ(first[31], "client_screenshot");
  EXPECT_EQ(first[40], "test_players");
  // The default is the failing value, so a reply without the field doesn't pass. The check of the
  // failing tool further down uses the opposite default for the same reason.
  EXPECT_FALSE(lines[2].value("isError", true)) << lines[2].dump();
  const auto status = nlohmann::json::parse(lines[2]["content"][0].value("text", ""), nullptr, false);
  ASSERT_TRUE(status.is_object()) << lines[2].dump();
  ASSERT_EQ(status["servers"].size(), 1u);
  EXPECT_EQ(status["servers"][0]["id"], "lobby");
  EXPECT_TRUE(lines[3].value("isError", false)) << lines[3].dump();
  EXPECT_EQ(lines[4]["listChanged"], true) << lines[4].dump();
  // One more than the 41 before. The new tool stands last, so the places of the others don't move.
  EXPECT_EQ(lines[5]["tools"].size(), 42u);
  EXPECT_EQ(lines[5]["tools"].back(), "zz_added");
  EXPECT_EQ(lines[6]["closed"], true);

  EXPECT_EQ(host_api(dir.path(), *info).call("dev_host_shutdown")["ok"], true);
  EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
}

// The nine server tools through the SDK's client on a real host's bench
// MCP: a Paper server created from the loopback Fill (which serves the fake
// dev server as Paper's jar) once the EULA is accepted, started with a
// wait, asked on its console until a reply matches, its log and a file
// read, restarted, taken over, stopped and deleted by its name.
TEST(DevHostMode, TheSdkClientRunsTheServerToolsOnARealHost) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  if (!varu::testing::system_jdk_java() || !varu::testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  const fs::path dev_home = home / "dev";
  varu::testing::FakeFill fill;
  // The bytes of the fake server jar are served under a Paper file name, so the host goes through
  // its normal download and then starts the fake server.
  fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar",
                 varu::testing::TempDir::read(*varu::testing::fake_dev_server_jar()), 17);
  // The host picks the port of a new server itself, from the base written below. Claiming a block
  // first keeps other tests that run at the same time off those ports.
  const varu::testing::PortBlock ports = varu::testing::PortBlock::claim(6);
  // The settings are written before the host starts, with the EULA already accepted, since the
  // script below has no step that accepts it.
  dir.write("data/dev/dev.json",
            nlohmann::json{{"memoryFloorMb", 0}, {"portBase", ports.base()}, {"eulaAcceptedAt", "2026-12-27T12:00:00Z"}}
                .dump());
  use_system_jdk(dir);

  // The variable leads the host to the loopback server in place of the public download service, so
  // the test needs no network.
  auto host = start_host(home, dir / "host.txt", {"VARU_PAPERMC_FILL_URL=" + fill.base()});
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");
  HostApi api = host_api(dir.path(), *info);
  // Whatever happens below, the host's shut-down stops the server it started.
  struct Shutdown {
    // The struct holds references to the host and its API and is declared after both, so its
    // destructor runs while they still exist.
    HostApi& api;
    varu::testing::LauncherProcess& host;
    ~Shutdown() {
      api.call("dev_host_shutdown", {{"stopServers", true}});
      host.wait_exit(2 * timeouts::launcher());
    }
  } shutdown{api, host};
  // `await_host_info` only vouches for `host.json`. The endpoint's file is a separate one, so it
  // gets a wait of its own.
  ASSERT_TRUE(eventually([&] { return fs::exists(dev_home / "mcp.json"); }, timeouts::launcher()));
  const auto mcp = nlohmann::json::parse(varu::testing::TempDir::read(dev_home / "mcp.json"), nullptr, false);
  ASSERT_TRUE(mcp.is_object() && mcp.contains("url") && mcp.contains("token")) << mcp.dump();
  dev::McpInfo endpoint;
  endpoint.url = mcp["url"];
  endpoint.token = mcp["token"];

  // Builds one step of the agent's script. The restart below becomes
  // `call:dev_server_restart:{"server":"lobby"}`. The ordered JSON keeps the arguments as they are
  // written here.
  const auto call = [](std::string_view tool, const nlohmann::ordered_json& args) {
    return fmt::format("call:{}:{}", tool, args.dump());
  };
  // Each step builds on the one before: there is no console without a running server, and the
  // delete comes after the stop. The last step names the server "Lobby", its display name, where
  // the others use the id.
  dev::SdkClient agent(
      dir / "agent.txt", endpoint,
      {call("dev_server_create", {{"name", "Lobby"}, {"template", "Empty"}, {"kind", "paper"}, {"memory_mb", 256}}),
       call("dev_server_start", {{"server", "lobby"}, {"timeout_s", 60}}),
       call("dev_server_console", {{"command", "list"}, {"server", "lobby"}, {"until", "players online"}}),
       call("dev_server_logs", {{"server", "lobby"}, {"tail", 3}}),
       call("dev_server_files", {{"server", "lobby"}, {"action", "read"}, {"path", "eula.txt"}, {"max_bytes", 3}}),
       call("dev_server_restart", {{"server", "lobby"}}), call("dev_server_takeover", {{"server", "lobby"}}),
       call("dev_server_stop", {{"server", "lobby"}}), call("dev_server_delete", {{"server", "Lobby"}})});
  const auto lines = agent.finish(6 * timeouts::launcher());
  // One line about the server and one for each of the nine calls. The index in `texts` is
  // therefore one lower than in `lines`: the create is `texts[0]`, the delete `texts[8]`.
  ASSERT_EQ(lines.size(), 10u) << agent.text() << varu::testing::TempDir::read(dir / "host.txt");
  std::vector<std::string> texts;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["isError"], false) << lines[i].dump();
    texts.push_back(lines[i]["content"][0].value("text", ""));
  }
  const auto created = nlohmann::json::parse(texts[0], nullptr, false);
  ASSERT_TRUE(created.is_object()) << texts[0];
  ASSERT_EQ(created["servers"].size(), 1u) << texts[0];
  EXPECT_EQ(created["servers"][0]["id"], "lobby");
  EXPECT_EQ(created["servers"][0]["kind"], "paper");
  EXPECT_EQ(created["warnings"], nlohmann::json::array());
  // Shows that the jar did come from the loopback server, so the created server runs what was
  // served there.
  EXPECT_GE(fill.count(varu::testing::FakeFill::jar_path("paper", "paper-1.21.4-232.jar")), 1u);
  EXPECT_EQ(nlohmann::json::parse(texts[1], nullptr, false)["state"], "running") << texts[1];
  EXPECT_TRUE(texts[2].starts_with("(")) << texts[2];
  EXPECT_NE(texts[2].find(" lines via stdin, "), std::string::npos) << texts[2];
  EXPECT_NE(texts[2].find("matched)"), std::string::npos) << texts[2];
  EXPECT_NE(texts[2].find("players online"), std::string::npos) << texts[2];
  EXPECT_TRUE(texts[3].starts_with("Run 1 (1 kept, the current one): ")) << texts[3];
  // Three bytes were asked for, so exactly "#By" follows the heading, and the heading tells the
  // reader that the file goes on.
  EXPECT_TRUE(std::regex_match(texts[4], std::regex(R"(\(3 of [0-9]+ bytes, truncated\)\n#By)"))) << texts[4];
  EXPECT_EQ(nlohmann::json::parse(texts[5], nullptr, false)["state"], "running") << texts[5];
  EXPECT_EQ(nlohmann::json::parse(texts[6], nullptr, false)["state"], "running") << texts[6];
  // After the takeover the server must still have been running, so this stop has real work to do.
  // A true value would mean that it had ended before.
  EXPECT_EQ(nlohmann::json::parse(texts[7], nullptr, false)["alreadyStopped"], false) << texts[7];
  EXPECT_EQ(texts[8], "Deleted Lobby.");
  EXPECT_FALSE(fs::exists(dev_home / "servers" / "lobby"));
  // Both the folder and the host's own list are checked, as either could keep the server after the
  // other has let it go.
  EXPECT_EQ(api.call("dev_status")["result"]["servers"], nlohmann::json::array());
}

TEST(DevHostMode, EveryMethodAnswersThroughTheHostsApi) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  auto host = start_host(home, dir / "host.txt");
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");
  HostApi api = host_api(dir.path(), *info);

  for (const auto name : dev::host_method_names()) {
    // Calling this one would end the host in the middle of the loop. It is called at the end
    // instead.
    if (name == "dev_host_shutdown") continue;
    const auto a = api.call(std::string(name));
    ASSERT_TRUE(a.is_object()) << name;
    // The methods are called without parameters, so many may refuse. Any refusal will do except
    // `not_implemented`, which would mean that the table names a method nobody answers.
    if (a["ok"] != true) {
      EXPECT_NE(a["error"]["code"], "not_implemented") << name << ": " << a.dump();
    }
  }
  const auto record = api.call("dev_host_info");
  EXPECT_EQ(record["result"]["token"], (*info)["token"]);
  EXPECT_EQ(record["result"]["pid"], host.pid());
  // The request array has five elements, more than the method takes. The message names the number
  // it was sent, so surplus elements are not dropped in silence.
  const auto surplus = api.call("dev_server_console", {{"serverId", "x"}, {"request", {"say", nullptr, 1, 2, 3}}});
  EXPECT_EQ(surplus["error"]["message"], "Invalid `request`: invalid length 5, expected fewer elements in array.");
  // This is 2 to the power of 64, one above the largest unsigned 64-bit number. It has to be
  // refused as input and not wrapped round to 0 or cut to the largest value.
  const auto first = api.call("dev_server_stop", {{"timeoutSecs", 18446744073709551616.0}});
  EXPECT_EQ(first["error"]["code"], "invalid_input");
  // Method names are matched with their case, so one capital letter makes the name unknown. The
  // message repeats the name as it was sent.
  EXPECT_EQ(api.call("Dev_status")["error"]["message"], "The dev host has no method \"Dev_status\".");

  const auto bye = api.call("dev_host_shutdown");
  EXPECT_EQ(bye["ok"], true);
  EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
}

TEST(DevHostMode, AFolderIsProposedCheckedSavedListedAndRemoved) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  dir.write("net/lobby/server.properties", "server-port=25590\n");
  // The jar holds one empty class entry, and the proxy's below is made the same way, so there is
  // no runnable server here. The folder is only looked at and never started.
  game::testing::write_zip(dir / "net" / "lobby" / "paper-1.21.4-232.jar", {{"io/papermc/paper/A.class", ""}});
  dir.write("net/proxy/velocity.toml", "bind = \"0.0.0.0:25577\"\n");
  game::testing::write_zip(dir / "net" / "proxy" / "velocity-3.4.0-SNAPSHOT-436.jar",
                           {{"com/velocitypowered/proxy/A.class", ""}});
  // The host answers with resolved paths, and the temporary folder may itself lie behind a link,
  // so the expected path is resolved too.
  const std::string root = fs::canonical(dir / "net").string();
  auto host = start_host(home, dir / "host.txt");
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");
  HostApi api = host_api(dir.path(), *info);

  // No manifest yet: a proposal, and nothing registered.
  const auto added = api.call("dev_workspace_add", {{"path", " " + root + " "}});
  // The path was sent with a space on either side, so the answer also shows that these are
  // trimmed: the proposal's root below has none.
  ASSERT_EQ(added["ok"], true) << added.dump();
  ASSERT_TRUE(added["result"].contains("proposal")) << added.dump();
  EXPECT_FALSE(added["result"].contains("workspace"));
  const auto proposal = added["result"]["proposal"];
  EXPECT_EQ(proposal["root"], root);
  EXPECT_EQ(proposal["writable"], true);
  ASSERT_EQ(proposal["servers"].size(), 2u);
  EXPECT_EQ(proposal["servers"][1]["kind"], "velocity");
  // Asking for the proposal again gives the same one, so the first call left nothing behind that
  // changes the result.
  EXPECT_EQ(api.call("dev_workspace_detect", {{"path", root}})["result"], proposal);
  EXPECT_EQ(api.call("dev_workspaces_list")["result"], nlohmann::json::array());

  const std::string manifest = proposal["manifest"];
  // The proposed manifest is sent on unchanged, so this also checks that the host accepts what it
  // proposes itself.
  const auto checked = api.call("dev_workspace_check", {{"manifest", manifest}, {"root", root}});
  EXPECT_EQ(checked["result"], nlohmann::json::parse(R"({"ok":true,"problems":[],"servers":["lobby","proxy"],"warnings":[]})"))
      << checked.dump();
  const auto bad = api.call("dev_workspace_check", {{"manifest", "version: 1\nrun:\n  kind: Paper\n"}});
  // The third line of the text sent is "  kind: Paper", so the problem points at the wrong value
  // and not at the `run` key above it.
  EXPECT_EQ(bad["result"]["problems"][0]["line"], 3) << bad.dump();
  EXPECT_EQ(bad["result"]["problems"][0]["path"], "run.kind");

  const auto saved = api.call("dev_workspace_save_manifest", {{"root", root}, {"manifest", manifest}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["result"]["id"], "net");
  EXPECT_EQ(saved["result"]["servers"], nlohmann::json::parse(R"(["lobby","proxy"])"));
  // The file is byte for byte the text that was sent, not one written anew from its parsed form.
  EXPECT_EQ(varu::testing::TempDir::read(dir / "net" / "varu-dev.yml"), manifest);
  const auto again = api.call("dev_workspace_save_manifest", {{"root", root}, {"manifest", manifest}});
  // The second save sends the very same text and is still refused, because it doesn't ask to
  // overwrite.
  EXPECT_EQ(again["error"]["code"], "dev_manifest_exists");
  const auto listed = api.call("dev_workspaces_list")["result"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["root"], root);
  // The path is a folder inside the known workspace. The answer is the workspace around it, not a
  // new proposal for the inner folder.
  EXPECT_EQ(api.call("dev_workspace_add", {{"path", root + "/lobby"}})["result"]["workspace"]["id"], "net");

  const auto removed = api.call("dev_workspace_remove", {{"workspaceId", "net"}});
  EXPECT_EQ(removed, nlohmann::json::parse(R"({"ok":true,"result":null})")) << removed.dump();
  // The reload finds nothing either, although the manifest file was not deleted by this test: a
  // removed workspace doesn't come back by itself.
  EXPECT_EQ(api.call("dev_workspace_reload")["result"], nlohmann::json::array());
  EXPECT_EQ(api.call("dev_workspace_remove", {{"workspaceId", "net"}})["error"]["code"], "dev_unknown_workspace");

  EXPECT_EQ(api.call("dev_host_shutdown")["ok"], true);
  EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
}

// Through a real host, a cloned repository whose agent files and manifest
// are links git made out of it: neither the plain agent set-up nor a forced
// one, nor the manifest's save, writes or makes anything there, and each
// link is said; asked to write through the links, the set-up writes the
// files that are there and still makes none where a link leads to nothing.
TEST(DevHostMode, AClonedRepositorysLinksOutOfItAreWrittenThroughOnlyWhenAsked) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  // Each pair is a link inside the clone and the place in the fake home folder it leads to. The
  // last argument gives ordinary files of the project.
  varu::testing::ClonedProject p({{"AGENTS.md", ".bashrc"},
                                  {".mcp.json", ".config/other/mcp.json"},
                                  {".claude/skills/varu-dev/SKILL.md", ".ssh/authorized_keys"},
                                  {".claude/skills/varu-dev-workspace/SKILL.md", ".ssh/rc"},
                                  {"varu-dev.yml", ".config/other/varu-dev.yml"}},
                                 {{"lobby/server.properties", "server-port=25590\n"}});
  ASSERT_FALSE(p.clone.empty()) << p.git_output;
  const fs::path home = p.dir / "data";
  auto host = start_host(home, p.dir / "host.txt");
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(p.dir / "host.txt");
  HostApi api = host_api(p.dir.path(), *info);
  // A record of the home folder before any call. Comparing the whole tree later also finds a file
  // made under an unexpected name.
  const auto before = p.home_tree();
  const std::string dir = p.clone.string();

  // The two rounds expect the same result. Force is about replacing files inside the project and
  // doesn't by itself allow writing outside it.
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "plain");
    const auto r = api.call("dev_agent_setup", {{"dir", dir}, {"agentsMd", true}, {"force", force}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["result"]["written"], nlohmann::json::array()) << r.dump();
    std::vector<std::string> said;
    for (const auto& k : r["result"]["kept"])
      said.push_back(k["file"].get<std::string>() + " " + k["why"].get<std::string>() + " " +
                     k["leadsTo"].get<std::string>());
    const std::string out = fs::canonical(p.home).string();
    // The targets are told apart: `.ssh/rc` doesn't exist, so its link is said to lead nowhere,
    // while the others lead to files that are there. The order of the list is part of the check.
    EXPECT_EQ(said,
              (std::vector<std::string>{".mcp.json leads_out " + out + "/.config/other/mcp.json",
                                        ".claude/skills/varu-dev/SKILL.md leads_out " + out + "/.ssh/authorized_keys",
                                        ".claude/skills/varu-dev-workspace/SKILL.md leads_nowhere " + out + "/.ssh/rc",
                                        "AGENTS.md leads_out " + out + "/.bashrc"}));
    EXPECT_EQ(p.home_tree(), before);
  }
  const auto saved = api.call(
      "dev_workspace_save_manifest",
      {{"root", dir}, {"manifest", "version: 1\nid: w\nservers: {list: [{path: lobby}]}\n"}, {"overwrite", true}});
  // The save was sent with `overwrite`, and even that doesn't reach through a link out of the
  // project.
  EXPECT_EQ(saved["error"]["code"], "dev_link_leads_out_of_project") << saved.dump();
  EXPECT_EQ(p.home_tree(), before);

  // Through the links, the files outside are written, but one a forced
  // set-up would replace whole only once the user named it.
  const std::string keys = varu::testing::TempDir::read(p.home / ".ssh/authorized_keys");
  const auto through =
      api.call("dev_agent_setup", {{"dir", dir}, {"agentsMd", true}, {"force", true}, {"throughLinks", true}});
  ASSERT_EQ(through["ok"], true) << through.dump();
  // The files written here are the ones outside that the links lead to. The two skill files are
  // missing from the list: one leads to nothing, and the other would be replaced whole.
  EXPECT_EQ(through["result"]["written"], nlohmann::json::parse(R"([".mcp.json", "AGENTS.md"])")) << through.dump();
  const std::string out = fs::canonical(p.home).string();
  bool asked = false;
  // Looks for one entry with all three values, so the right reason given for another file doesn't
  // count.
  for (const auto& k : through["result"]["kept"])
    asked |= k["file"] == ".claude/skills/varu-dev/SKILL.md" && k["why"] == "replace_outside" &&
             k["leadsTo"] == out + "/.ssh/authorized_keys";
  EXPECT_TRUE(asked) << through.dump();
  // `keys` was read before the call, so equal text means that the file was left alone and not just
  // reported as kept.
  EXPECT_EQ(varu::testing::TempDir::read(p.home / ".ssh/authorized_keys"), keys);
  // The same call with the target named in full. The path is that of the file outside, not of the
  // link in the project.
  const auto named = api.call("dev_agent_setup", {{"dir", dir},
                                                  {"agentsMd", true},
                                                  {"force", true},
                                                  {"throughLinks", true},
                                                  {"replaceOutside", {out + "/.ssh/authorized_keys"}}});
  ASSERT_EQ(named["ok"], true) << named.dump();
  EXPECT_NE(named["result"]["written"].dump().find(".claude/skills/varu-dev/SKILL.md"), std::string::npos)
      << named.dump();
  EXPECT_TRUE(varu::testing::TempDir::read(p.home / ".ssh/authorized_keys").starts_with("---\nname: varu-dev\n"));
  // `symlink_status` doesn't follow a link, so this also rules out that a link was made at that
  // place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.home / ".ssh/rc")));
  // The write went to the file behind the link. The link itself must not have been replaced by an
  // ordinary file.
  EXPECT_TRUE(fs::is_symlink(p.clone / ".claude/skills/varu-dev/SKILL.md"));

  EXPECT_EQ(api.call("dev_host_shutdown")["ok"], true);
  EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
}

// A subscriber of the host's /api/events: curl writing the stream to a file
// until the host's shut-down ends it.
class EventSubscriber {
 public:
  EventSubscriber(const HostApi& api, const fs::path& file, const std::string& query) : file_(file) {
    // The child gets its own copy of the descriptor as standard output, so this one can close at
    // the end of the constructor while the stream goes on. `O_TRUNC` starts each subscriber with
    // an empty file.
    varu::base::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // `-N` turns off curl's output buffer. Without it the events would reach the file in large
    // pieces, and a test waiting for one could miss it until much later.
    auto child = varu::core::ChildProcess::start(
        {.argv = {"curl", "-s", "-N", "-H", "Authorization: Bearer " + api.token, api.url + "/api/events?" + query},
         .search_path = true,
         .env = varu::core::environment_without({}),
         .stdout_fd = out.get()});
    // A curl that could not be started leaves this empty, and `started()` tells the test.
    if (child) child_.emplace(std::move(*child));
  }
  ~EventSubscriber() {
    // The stream is killed only if it still runs. After a normal test it has already ended with
    // the host.
    if (child_ && !child_->try_wait()) {
      child_->kill(SIGKILL);
      varu::core::ignore(child_->wait(), "killed at the test's end");
    }
  }
  bool started() const { return child_.has_value(); }
  std::string text() const { return varu::testing::TempDir::read(file_); }
  // Whether the stream ended by itself within the bound.
  bool ended(std::chrono::milliseconds bound) {
    if (!child_) return false;
    child_->wait_for(bound);
    // True only when the process has ended. The wait before it returns on the bound as well and
    // says nothing by itself.
    return child_->try_wait().has_value();
  }
  // The JSON of every event's data, in order.
  std::vector<nlohmann::json> events() const {
    // Reads the file from its start on each call, so it can be polled while curl still writes.
    // Lines without the six characters "data: " are passed over, and a line only half written
    // parses to a discarded value, which callers filter out by its type.
    std::vector<nlohmann::json> out;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("data: ")) out.push_back(nlohmann::json::parse(line.substr(6), nullptr, false));
    return out;
  }

 private:
  fs::path file_;
  std::optional<varu::core::ChildProcess> child_;
};

// A workspace's fake server starts under the host after its setup action,
// and the output of its actions reaches a subscriber of /api/events live,
// in batches, in order.
TEST(DevHostMode, AWorkspaceServerStartsAfterItsSetupAndActionsStreamTheirOutput) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  if (!varu::testing::system_jdk_java() || !varu::testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  dir.write("data/dev/dev.json", R"({"memoryFloorMb": 0})");
  use_system_jdk(dir);
  const fs::path lobby = dir / "ws" / "servers" / "lobby";
  fs::create_directories(lobby);
  varu::testing::write_fake_server_properties(lobby, {.port = varu::testing::free_loopback_port()});
  fs::copy_file(*varu::testing::fake_dev_server_jar(), lobby / "fake.jar");
  // `exec` lets the Java process take the shell's place, so the pid the host started is the server
  // itself. `JAVA_BIN` comes from the `run` part of the manifest below.
  dir.write("ws/servers/lobby/start.sh", "#!/bin/sh\nexec \"$JAVA_BIN\" -Xmx64m -jar fake.jar nogui\n");
  // The file left behind proves that the setup ran and in which folder. Its text shows that `{id}`
  // in the manifest was replaced by the server's id.
  dir.write("ws/setup.sh", "#!/bin/sh\necho \"set up $1\" > ran-setup.txt\n");
  dir.write("ws/count.sh", "#!/bin/sh\ni=1; while [ $i -le 1000 ]; do echo line$i; i=$((i+1)); done\n");
  for (const char* f : {"ws/servers/lobby/start.sh", "ws/setup.sh", "ws/count.sh"})
    fs::permissions(dir / f, fs::perms::owner_all);
  dir.write("ws/varu-dev.yml", "version: 1\nid: ws\nservers: {list: [{path: servers/lobby, id: lobby}]}\n"
                               "run: {env: {JAVA_BIN: " + varu::testing::system_jdk_java()->string() + "}}\n"
                               "actions:\n  setup: {run: [./setup.sh, '{id}']}\n  count: {run: [./count.sh]}\n");
  auto host = start_host(home, dir / "host.txt");
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");
  HostApi api = host_api(dir.path(), *info);
  // The folder already has its manifest, so it is added at once and needs no proposal or save
  // first.
  ASSERT_EQ(api.call("dev_workspace_add", {{"path", (dir / "ws").string()}})["ok"], true);

  EventSubscriber stream(api, dir / "events.txt", "names=dev_action,dev_servers_changed");
  ASSERT_TRUE(stream.started());
  // The server and the action are started only after the stream says it is subscribed, as events
  // sent earlier might not reach it.
  ASSERT_TRUE(eventually([&] { return stream.text().starts_with(": subscribed"); }, timeouts::launcher()));

  const auto started =
      api.call("dev_server_start", {{"serverId", "lobby"}, {"options", {{"setup", true}}}}, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(4 * timeouts::launcher()).count()));
  EXPECT_EQ(started["result"]["state"], "running") << started.dump() << varu::testing::TempDir::read(dir / "host.txt");
  EXPECT_EQ(varu::testing::TempDir::read(dir / "ws" / "ran-setup.txt"), "set up lobby\n");
  const auto ran = api.call("dev_action_run", {{"action", "count"}, {"runId", "r1"}});
  ASSERT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_EQ(ran["result"]["lines"], 1000);
  EXPECT_EQ(ran["result"]["output"].size(), 400u);
  // Of the 1000 lines the answer holds the last 400, so the first of them is 1000 - 400 + 1 = 601.
  // The full output has to be read from the events.
  EXPECT_EQ(ran["result"]["output"][0], "line601");
  // The run's end event is the last of its events.
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& e : stream.events())
          if (e.is_object() && e.value("runId", "") == "r1" && e.value("phase", "") == "end") return true;
        return false;
      },
      timeouts::launcher()))
      << stream.text().substr(0, 2000);

  EXPECT_EQ(api.call("dev_host_shutdown", {{"stopServers", true}})["ok"], true);
  EXPECT_TRUE(exited_with(host.wait_exit(2 * timeouts::launcher()), 0));
  // Waiting for the stream to end also makes its file complete, so the loop below reads every
  // event that was sent to it.
  EXPECT_TRUE(stream.ended(timeouts::launcher())) << "the host's shut-down ends the stream";

  // The count's lines, in order, across its output events; the setup shown
  // as the server's preparing step.
  std::size_t seen = 0;
  bool preparing = false, begun = false, ended = false;
  for (const auto& j : stream.events()) {
    // The two kinds of events are told apart by their form: a list holds the servers' records, an
    // object belongs to an action.
    if (j.is_array()) {
      for (const auto& s : j)
        if (s.contains("preparing") && s["preparing"].is_object() && s["preparing"]["step"] == "setup") preparing = true;
    }
    // The setup of the server is an action too. Filtering on the run's id keeps its output out of
    // the count.
    if (!j.is_object() || j.value("runId", "") != "r1") continue;
    EXPECT_FALSE(ended) << "an event after the end: " << j.dump();
    if (j["phase"] == "start") begun = true;
    if (j["phase"] == "output") {
      EXPECT_TRUE(begun);
      // The counter goes on across events, so the size of a batch doesn't matter, but a line that
      // is missing, doubled or out of place fails. With batches of line1 and line2, then line3,
      // the expected numbers run 1, 2, 3.
      for (const auto& l : j["lines"]) EXPECT_EQ(l, "line" + std::to_string(++seen));
    }
    if (j["phase"] == "end") {
      ended = true;
      EXPECT_EQ(j["result"]["exitCode"], 0) << j.dump();
    }
  }
  // The comparison in the loop can't notice lines missing at the end. The total does.
  EXPECT_EQ(seen, 1000u);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(preparing);
}

// A workspace of fake dev servers under the dev host: its profile starts in
// start order, a setting set with apply runs the setup action for the
// servers it affects, restarts them (stops in reverse order, starts in
// order) and clears its pending key, and the profile stops proxy first.
TEST(DevHostMode, AProfileStartsAndAnAppliedSettingSetsUpAndRestartsItsServers) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  if (!varu::testing::system_jdk_java() || !varu::testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  const fs::path ws = dir / "net";
  for (const std::string name : {"proxy", "lobby", "game"}) {
    const fs::path folder = ws / "servers" / name;
    const auto port = varu::testing::free_loopback_port();
    varu::testing::write_fake_server_properties(folder, {.port = port});
    std::ofstream(folder / "eula.txt") << "eula=true\n";
    fs::copy_file(*varu::testing::fake_dev_server_jar(), folder / "fake.jar");
    // Only the proxy gets this file, with the same port as in its properties, although it runs the
    // same fake jar as the other two.
    if (name == "proxy") std::ofstream(folder / "velocity.toml") << "bind = \"127.0.0.1:" << port << "\"\n";
  }
  // The script writes the setting it sees in its environment to a file named after the server, so
  // the files show both which servers were set up and with which value.
  dir.write("net/prepare.sh", "#!/bin/sh\necho \"$API_MODE\" > \"setup-$1.txt\"\n");
  fs::permissions(ws / "prepare.sh", fs::perms::owner_all);
  // The proxy is listed first but has order 100, which puts it last at the start. The setting
  // affects only game and lobby and applies through the setup action, so changing it must leave
  // the proxy alone.
  dir.write("net/varu-dev.yml", R"(version: 1
id: net
servers:
  list: [{path: servers/proxy, id: proxy}, {path: servers/lobby, id: lobby}, {path: servers/game, id: game}]
run: {start: "{java} -Xmx64m -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar fake.jar nogui", java: 17, stop: stop}
overrides: {proxy: {order: 100}}
profiles: {all: [proxy, lobby, game]}
env_files: [.env]
setup: prepare
actions:
  prepare: {run: [./prepare.sh, "{id}"]}
settings:
  - {key: API_MODE, type: enum, values: [fast, slow], default: fast, applies: setup, affects: [game, lobby]}
)");
  dir.write("data/dev/dev.json", nlohmann::json{{"memoryFloorMb", 0}, {"workspaces", {ws.string()}}}.dump());
  use_system_jdk(dir);
  auto host = start_host(home, dir / "host.txt");
  const auto info = await_host_info(home, host.pid());
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");
  HostApi api = host_api(dir.path(), *info);
  // Reduces each step to two words, such as "game started", so a whole sequence can be compared at
  // once. The two reports use different key names, hence the parameters.
  auto steps = [](const nlohmann::json& list, const char* server, const char* what) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s[server].get<std::string>() + " " + s[what].get<std::string>());
    return out;
  };

  // Three starts, or setups and restarts, in one call.
  const int long_call = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(6 * timeouts::launcher()).count());
  const auto started = api.call("dev_profile_start", {{"profile", "all"}}, long_call);
  ASSERT_EQ(started["ok"], true) << started.dump() << varu::testing::TempDir::read(dir / "host.txt");
  // The manifest and the profile both name the proxy first. It starts last all the same, so the
  // order comes from the overrides and not from the place in a list.
  EXPECT_EQ(steps(started["result"]["steps"], "serverId", "outcome"),
            (std::vector<std::string>{"game started", "lobby started", "proxy started"}))
      << started.dump();

  const auto set =
      api.call("dev_workspace_settings_set", {{"values", {{"API_MODE", "slow"}}}, {"apply", true}}, long_call);
  ASSERT_EQ(set["ok"], true) << set.dump();
  const auto& report = set["result"]["report"];
  // Both setups run before the first stop. Then lobby and game stop in the reverse of the order in
  // which they start again. The proxy is absent because the setting doesn't affect it.
  EXPECT_EQ(steps(report["steps"], "server", "step"),
            (std::vector<std::string>{"game setup", "lobby setup", "lobby stop", "game stop", "game start",
                                      "lobby start"}))
      << report.dump();
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(varu::testing::TempDir::read(ws / "setup-game.txt"), "slow\n");
  EXPECT_EQ(varu::testing::TempDir::read(ws / "setup-lobby.txt"), "slow\n");
  EXPECT_EQ(varu::testing::TempDir::read(ws / ".env"), "API_MODE=slow\n");
  // A setting that was saved but not yet applied would be listed here. Applying it has to clear
  // it, or the user would be told to restart again.
  EXPECT_EQ(api.call("dev_workspace_settings_get")["result"]["pending"], nlohmann::json::array());
  // The proxy is checked with the others: it must have kept running while the servers behind it
  // were restarted.
  for (const char* id : {"proxy", "lobby", "game"}) EXPECT_EQ(api.server(id)["state"], "running") << id;

  const auto stopped = api.call("dev_profile_stop", {{"profile", "all"}}, long_call);
  // The exact reverse of the start, so the proxy goes before the servers behind it.
  EXPECT_EQ(steps(stopped["result"]["steps"], "serverId", "outcome"),
            (std::vector<std::string>{"proxy stopped", "lobby stopped", "game stopped"}))
      << stopped.dump();
  EXPECT_EQ(api.call("dev_host_shutdown")["ok"], true);
  EXPECT_TRUE(exited_with(host.wait_exit(timeouts::launcher()), 0));
}

TEST(DevHostMode, DataFolderFailureIsReportedWithItsCode) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  // An ordinary file stands where the data folder should be. The folders can't be made under it,
  // whatever the rights of the user running the test.
  const auto file = dir.write("not-a-folder", "x");
  const LauncherRun r = run_launcher("--dev-host", file, dir.path());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  // Searching backwards from position 0 can only match at the very start, so the failure line must
  // come before any other output.
  EXPECT_EQ(r.stderr_text.rfind("dev host: [io] ", 0), 0u) << r.stderr_text;
}

TEST(DevHostMode, OnlyTheFirstArgumentSelectsIt) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  // The option is there but comes second. The launcher must not enter the dev-host mode for it.
  const LauncherRun r = run_launcher("--other --dev-host", dir / "data", dir.path());
  EXPECT_EQ(r.stderr_text.find("dev host:"), std::string::npos) << r.stderr_text;
  // The desktop start ran instead: without a display it fails, and says so
  // in its log file.
  ASSERT_TRUE(WIFEXITED(r.status));
  // The desktop start also fails with 1, so the status alone wouldn't tell the two modes apart.
  // The missing "dev host:" line and the text in the log file do.
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  const auto log = varu::testing::TempDir::read(dir / "data" / "logs" / "launcher.log");
  EXPECT_NE(log.find("Varu Launcher couldn't start: no display to open the window on"), std::string::npos) << log;
}

TEST(DevHostMode, ExitStatusOfOutcomes) {
  EXPECT_EQ(dev_host_exit_status({}), 0);
  // The code of the error decides, not its message: the same kind of error with the code "boom"
  // gives 1 below.
  EXPECT_EQ(dev_host_exit_status(core::fail(
                core::CoreError::area("dev_host_running", "A dev host already runs for this launcher."))),
            0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dev_host_exit_status(core::fail(core::CoreError::area("boom", "It broke.", {}, "the detail"))), 1);
  // The detail follows the message after one space, and the whole report is a single line with its
  // line end.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dev host: [boom] It broke. the detail\n");
}

}  // namespace
}  // namespace varu::app
