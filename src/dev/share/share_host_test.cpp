// Sharing through the real dev host: a workspace shared with the stand-in
// relay lets a Minecraft client of an independent implementation join its
// server, shows its address and guests, writes its state file, ends at the
// host's shut-down, and a state file a killed host left is removed at the
// next start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/child_test.h"
#include "tests/support/curl_peer.h"
#include "tests/support/launcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;
using relay::testing::PeerProcess;
using relay::testing::StandInRelay;
using varu::testing::TempDir;

// The launcher is looked up beside this test binary, through the link /proc/self/exe, so the
// working directory doesn't matter.
fs::path launcher_exe() { return fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher"; }

// A started dev host and its API, reached with curl.
struct Host {
  // Starts the launcher as a dev host and polls the home's dev/host.json for its address and
  // token. When the time runs out nothing is thrown: url stays empty, and up() tells the test so.
  Host(const fs::path& home, const fs::path& output)
      : scratch(output.parent_path()),
        process(varu::testing::start_launcher_process(launcher_exe(), {"--dev-host"},
                                                      {"VARU_LAUNCHER_HOME=" + home.string(), "VARU_LOG=info"},
                                                      output)) {
    (void)varu::testing::eventually(
        [&] {
          // Parsing without exceptions turns empty or half-written text into a value that is no
          // object, so the next poll tries again.
          const auto j = nlohmann::json::parse(TempDir::read(home / "dev" / "host.json"), nullptr, false);
          // Two hosts in turn use the same home, and a killed one can leave its host.json behind.
          // Comparing the pid keeps the second from being reached at the address of the first.
          if (!j.is_object() || j.value("pid", 0) != process.pid()) return false;
          url = j["url"];
          token = j["token"];
          return true;
        },
        2 * timeouts::launcher());
  }
  bool up() const { return !url.empty(); }
  nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    const auto a = varu::testing::curl(
        scratch,
        {"-H", "Authorization: Bearer " + token, "--data", nlohmann::json{{"method", method}, {"params", params}}.dump()},
        url + "/api/call", 60);
    return nlohmann::json::parse(a.body, nullptr, false);
  }
  // The result of a call that must succeed.
  nlohmann::json result(const std::string& method, const nlohmann::json& params) {
    // value() throws on anything but a JSON object, so a reply that can't be parsed ends the test
    // here. A reply with ok false only records a failure, and the caller goes on with a null
    // result.
    auto a = call(method, params);
    EXPECT_EQ(a.value("ok", false), true) << method << ": " << a.dump();
    return a.value("result", nlohmann::json());
  }
  // curl -N on the event stream, one line per event line.
  PeerProcess events() {
    // The -N switch stops curl from holding back output, so an event line can be read as soon as
    // it comes. The time limit ends curl even if the stream never closes.
    return PeerProcess({"curl", "-sN", "--max-time", "120", "-H", "Authorization: Bearer " + token, url + "/api/events"},
                       false);
  }

  fs::path scratch;
  varu::testing::LauncherProcess process;
  std::string url, token;
};

// A TCP connection to 127.0.0.1:`port`, held open.
base::UniqueFd connect_to(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If socket() failed, connect() fails too on the invalid descriptor, so this one check covers
  // both. The caller sees an empty descriptor, below 0.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
  return fd;
}

// The exit status and standard output of a shell command.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  // The text goes through a shell, so callers must quote their arguments. Error output is folded
  // into the result to show up in a failed check, and timeout ends a hanging command with status
  // 124.
  FILE* p = ::popen(("timeout 60 " + cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // A command line ended by a signal has no exit status and gives -1, as a failed popen does, so 0
  // stands only for a normal exit with success.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Two hosts run one after the other on the same home. The first shares and is killed; the second
// clears what was left, then shares twice, ending once by dev_share_off and once by its own
// shut-down.
TEST(ShareThroughTheDevHost, AGuestJoinsTheSharedServerAndTheShareEndsWithTheHost) {
  if (!fs::exists(launcher_exe())) GTEST_SKIP() << "the launcher isn't built";
  TempDir dir;
  PeerProcess server({"node", relay::testing::minecraft_peer_script().string(), "serve",
                      R"([{"name":"dev","version":"1.20.1","motd":"shared","online":0,"max":20}])"});
  ASSERT_TRUE(server.ready());
  StandInRelay relay({});
  ASSERT_TRUE(relay.ready());
  // The relay's address and fingerprint and the server's port are known only once both peers run,
  // so the workspace file is written after them. The token comes from the env file alone, and the
  // hello line checked below shows that it reached the relay.
  dir.write("ws/varu-dev.yml", "id: ws\nenv_files: [.env]\nshare:\n  relay: '" + relay.address() +
                                   "'\n  fingerprint: '" + relay.text("fingerprint") + "'\n  minecraft: " +
                                   std::to_string(server.port("dev")) +
                                   "\n  links: [[Lobby, lobby]]\n  state_file: .share/state.json\n");
  dir.write("ws/.env", "VARU_RELAY_TOKEN=the-token\n");
  const fs::path home = dir / "data";
  // The second host's log is searched for this exact path, so symbolic links in the temp
  // directory's path are resolved first.
  const fs::path state_file = fs::weakly_canonical(dir / "ws") / ".share/state.json";

  {
    Host host(home, dir / "first.txt");
    ASSERT_TRUE(host.up()) << TempDir::read(dir / "first.txt");
    host.result("dev_workspace_add", {{"path", (dir / "ws").string()}});
    auto events = host.events();
    // The stream must be subscribed before the share is turned on, or the ready event could pass
    // unseen.
    ASSERT_TRUE(events.wait_line(": subscribed"));
    const auto on = host.result("dev_share_on", {{"workspaceId", "ws"}, {"waitS", 60}});
    ASSERT_EQ(on.value("state", ""), "ready") << on.dump();
    EXPECT_EQ(on["address"], "play.example");
    // The code is taken from the answer, since the link's address is its prefix, a dash, the code
    // and the domain.
    EXPECT_EQ(on["links"][0]["address"], "lobby-" + on["code"].get<std::string>() + ".share.example");
    EXPECT_TRUE(events.wait_contains(R"("state":"ready")")) << TempDir::read(dir / "first.txt");
    EXPECT_NE(relay.wait_line("hello ")->find(R"("token":"the-token")"), std::string::npos);
    const auto written = nlohmann::json::parse(TempDir::read(state_file), nullptr, false);
    ASSERT_TRUE(written.is_object()) << TempDir::read(state_file);
    EXPECT_EQ(written["code"], on["code"]);
    EXPECT_EQ(written["started_at"], on["startedAt"]);

    // A player joins the dev server through the relay's public port.
    const std::string script = varu::testing::shell_quote(relay::testing::minecraft_peer_script().string());
    const auto [joined, out] =
        run("node " + script + " join 127.0.0.1 " + std::to_string(relay.port("tcp")) + " 1.20.1 Guest1");
    EXPECT_EQ(joined, 0) << out;
    EXPECT_NE(out.find(R"({"joined":"Guest1"})"), std::string::npos) << out;

    // A guest that stays is counted.
    const auto guest = connect_to(relay.port("tcp"));
    ASSERT_TRUE(guest.get() >= 0);
    EXPECT_TRUE(events.wait_contains(R"("guests":1)")) << TempDir::read(dir / "first.txt");
    const auto status = host.result("dev_status", nlohmann::json::object());
    ASSERT_EQ(status["shares"].size(), 1u) << status.dump();
    EXPECT_EQ(status["shares"][0]["address"], "play.example");

    // Killed, the host leaves its state file behind.
    host.process.kill(SIGKILL);
    host.process.wait_exit(timeouts::launcher());
  }
  EXPECT_TRUE(fs::exists(state_file));

  Host next(home, dir / "next.txt");
  ASSERT_TRUE(next.up()) << TempDir::read(dir / "next.txt");
  // There is no wait here: the leftover must be gone by the time the new host has announced itself
  // in host.json.
  EXPECT_FALSE(fs::exists(state_file));
  EXPECT_NE(TempDir::read(dir / "next.txt")
                .find("removed " + state_file.string() + ": its share ended with the last dev host"),
            std::string::npos)
      << TempDir::read(dir / "next.txt");
  auto events = next.events();
  ASSERT_TRUE(events.wait_line(": subscribed"));
  // No workspace is added or named this time; the second host has to know it from the shared home.
  ASSERT_EQ(next.result("dev_share_on", {{"waitS", 60}}).value("state", ""), "ready");
  EXPECT_TRUE(fs::exists(state_file));
  EXPECT_EQ(next.result("dev_share_off", nlohmann::json::object()).value("state", ""), "off");
  EXPECT_TRUE(events.wait_contains(R"("state":"off")"));
  EXPECT_FALSE(fs::exists(state_file));
  EXPECT_TRUE(relay.wait_line("stop"));

  // Shared again, the share ends with the host's shut-down, and a stream
  // open then hears of it before it ends.
  ASSERT_EQ(next.result("dev_share_on", {{"waitS", 60}}).value("state", ""), "ready");
  EXPECT_TRUE(fs::exists(state_file));
  // The older stream has already shown an off state, which would satisfy the check below. A new
  // stream can only show the second one.
  auto last = next.events();
  ASSERT_TRUE(last.wait_line(": subscribed"));
  EXPECT_EQ(next.call("dev_host_shutdown", {{"stopServers", false}}).value("ok", false), true);
  EXPECT_TRUE(last.wait_contains(R"("state":"off")")) << "the share's end never reached the stream";
  const auto exit = next.process.wait_exit(timeouts::launcher());
  ASSERT_TRUE(exit && WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0);
  EXPECT_FALSE(fs::exists(state_file));
  const std::string log = TempDir::read(dir / "next.txt");
  // One entry is due for dev_share_off and one for the shut-down. The exact count also catches an
  // end that is logged twice.
  std::size_t offs = 0;
  for (auto at = log.find("share off"); at != std::string::npos; at = log.find("share off", at + 1)) ++offs;
  EXPECT_EQ(offs, 2u) << log;
  EXPECT_TRUE(relay.wait_line("stop", 2));
}

}  // namespace
}  // namespace varu::dev
