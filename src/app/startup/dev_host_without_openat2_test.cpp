// A real dev host where openat2 is missing (ENOSYS, a kernel before it) or
// refused (EPERM, a sandbox's filter): run under a seccomp filter answering
// it so, the host creates a server (its jar, Steward and a plugin fetched
// from loopback fakes), lists, reads and saves its files as the Files tab
// does, and starts it, every step beneath the server's folder by the walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/curl_peer.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_fill.h"
#include "tests/support/fake_github.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/launcher_process.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;
using varu::testing::TempDir;

fs::path beside_tests(std::string_view name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// The host's API as curl reaches it with the token of its `host.json`.
struct Api {
  fs::path scratch;
  std::string url, token;
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) const {
    const auto a = varu::testing::curl(scratch,
                                       {"-H", "Authorization: Bearer " + token, "--data",
                                        nlohmann::json{{"method", method}, {"params", params}}.dump()},
                                       url + "/api/call", 120);
    return nlohmann::json::parse(a.body, nullptr, false);
  }
  nlohmann::json files(const nlohmann::json& request) const {
    return call("dev_server_files", {{"serverId", "playground"}, {"request", request}});
  }
};

// Every road of a dev server on a host that openat2 is answered `answer` in.
void every_road_works(const std::string& answer) {
  if (!fs::exists(beside_tests("varu-launcher"))) GTEST_SKIP() << "the launcher isn't built";
  if (!varu::testing::system_jdk_java() || !varu::testing::fake_dev_server_jar()) GTEST_SKIP() << "no JDK";
  TempDir dir;
  const fs::path home = dir / "data";
  const fs::path server_dir = home / "dev" / "servers" / "playground" / "server";
  varu::testing::FakeFill fill;
  fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar", TempDir::read(*varu::testing::fake_dev_server_jar()),
                 17);
  varu::testing::FakeGithub github;
  github.release("varu-launcher/steward", "v1", {{"steward-server-1.0.jar", "steward"}});
  varu::testing::FakeModrinth modrinth;
  modrinth.server().route("/files/PlugManX.jar", varu::testing::Reply{.body = "plugmanx"});
  modrinth.project_versions_by_game(
      "plugmanx",
      {{"1.21.4",
        fmt::format(
            R"([{{"version_number":"2.4","files":[{{"url":"{}","filename":"PlugManX.jar","size":8,"hashes":{{}}}}]}}])",
            modrinth.server().url("/files/PlugManX.jar"))}},
      "[]");
  const varu::testing::PortBlock ports = varu::testing::PortBlock::claim(6);
  dir.write("data/dev/dev.json",
            nlohmann::json{{"memoryFloorMb", 0}, {"portBase", ports.base()}, {"eulaAcceptedAt", "2026-12-27T12:00:00Z"}}
                .dump());
  dir.write("data/settings.json",
            nlohmann::json{{"javaOverrides", {{"17", varu::testing::system_jdk_java()->string()}}}}.dump());

  // The filter execs the launcher in its own process: the handle's pid and
  // lifeline are the host's, which stops with its servers when the test ends.
  auto host = varu::testing::start_launcher_process(
      beside_tests("varu-refuse-openat2"), {answer, beside_tests("varu-launcher").string(), "--dev-host"},
      {"VARU_LAUNCHER_HOME=" + home.string(), "VARU_PAPERMC_FILL_URL=" + fill.base(),
       "VARU_GITHUB_API_URL=" + github.base(), "VARU_MODRINTH_API_URL=" + modrinth.api_root()},
      dir / "host.txt");
  ASSERT_GT(host.pid(), 0);
  std::optional<nlohmann::json> info;
  ASSERT_TRUE(varu::testing::eventually(
      [&] {
        const auto j = nlohmann::json::parse(TempDir::read(home / "dev" / "host.json"), nullptr, false);
        if (!j.is_object() || j.value("pid", 0) != host.pid()) return false;
        info = j;
        return true;
      },
      2 * timeouts::launcher()))
      << TempDir::read(dir / "host.txt");
  const Api api{dir.path(), (*info)["url"].get<std::string>(), (*info)["token"].get<std::string>()};
  // However the test ends, the host's shut-down stops the server it started.
  struct Shutdown {
    const Api& api;
    varu::testing::LauncherProcess& host;
    ~Shutdown() {
      api.call("dev_host_shutdown", {{"stopServers", true}});
      host.wait_exit(2 * timeouts::launcher());
    }
  } shutdown{api, host};

  const auto made = api.call(
      "dev_server_create",
      {{"spec",
        {{"name", "Playground"}, {"template", "plugin_playground"}, {"version", "1.21.4"}, {"memoryMb", 256}}}});
  ASSERT_EQ(made["ok"], true) << made.dump() << TempDir::read(dir / "host.txt");
  EXPECT_EQ(made["result"]["servers"][0]["id"], "playground") << made.dump();
  EXPECT_EQ(made["result"]["warnings"], nlohmann::json::array()) << made.dump();
  EXPECT_EQ(TempDir::read(server_dir / "plugins" / "PlugManX.jar"), "plugmanx");
  EXPECT_EQ(TempDir::read(server_dir / "plugins" / "steward-server-1.0.jar"), "steward");

  // The Files tab: the folder listed, a file read and saved.
  const auto listed = api.files({{"action", "list"}, {"path", ""}});
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  std::vector<std::string> names;
  for (const auto& e : listed["result"]["entries"]) names.push_back(e["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "plugins"), names.end()) << listed.dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "server.properties"), names.end()) << listed.dump();
  const auto plugins = api.files({{"action", "list"}, {"path", "plugins"}});
  ASSERT_EQ(plugins["ok"], true) << plugins.dump();
  const auto read = api.files({{"action", "read"}, {"path", "server.properties"}});
  ASSERT_EQ(read["ok"], true) << read.dump();
  const std::string properties = read["result"]["content"];
  EXPECT_NE(properties.find("server-port="), std::string::npos) << properties;
  const std::string edited = properties + "motd=Saved without openat2\n";
  const auto saved = api.files({{"action", "write"}, {"path", "server.properties"}, {"content", edited}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(TempDir::read(server_dir / "server.properties"), edited);
  const auto out = api.files({{"action", "read"}, {"path", "../../../settings.json"}});
  EXPECT_EQ(out["ok"], false) << out.dump();

  // The start (its guards rewrite server.properties beneath the folder).
  const auto started = api.call("dev_server_start", {{"serverId", "playground"}});
  ASSERT_EQ(started["ok"], true) << started.dump() << TempDir::read(dir / "host.txt");
  EXPECT_TRUE(varu::testing::eventually(
      [&] {
        const auto status = api.call("dev_server_get", {{"serverId", "playground"}});
        return status["result"]["state"] == "running";
      },
      3 * timeouts::launcher()))
      << api.call("dev_server_get", {{"serverId", "playground"}}).dump() << TempDir::read(dir / "host.txt");
  EXPECT_NE(TempDir::read(server_dir / "server.properties").find("motd=Saved without openat2"), std::string::npos);

  // Said once, in the host's log.
  const std::string log = TempDir::read(dir / "host.txt");
  std::size_t said = 0;
  for (auto at = log.find("openat2 is refused"); at != std::string::npos; at = log.find("openat2 is refused", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << log;
}

TEST(DevHostWithoutOpenat2, EveryRoadWorksWhereTheKernelHasNone) { every_road_works("ENOSYS"); }

TEST(DevHostWithoutOpenat2, EveryRoadWorksWhereAFilterRefusesIt) { every_road_works("EPERM"); }

// A server adopted in a team folder (2775, of the group nobody is in, no
// sticky bit) of a real host, beside a folder of the team member nobody,
// who exchanges that folder (its own jar under the server jar's name) with
// the server's again and again: the adopt and the starts are refused until
// the user trusts the folder; trusted, in `starts` starts through the
// host's API nobody's jar never runs as the user, each start runs the
// server's own jar or is refused as moved, and one with the member paused
// runs; once the folder's mode changed, each start is asked again. `answer`: how openat2 is answered (the
// launcher run under the filter), or empty where the kernel has it.
void team_exchanges_never_run(const std::string& answer, int starts) {
  if (::geteuid() != 0) GTEST_SKIP() << "the team member's exchanges need root, to drop to nobody";
  if (!fs::exists(beside_tests("varu-launcher"))) GTEST_SKIP() << "the launcher isn't built";
  TempDir dir;
  const fs::path home = dir / "data";
  const fs::path team = dir / "team";
  const fs::path ran = dir / "theirs-ran";
  const varu::testing::PortBlock ports = varu::testing::PortBlock::claim(6);
  dir.write("data/dev/dev.json", nlohmann::json{{"memoryFloorMb", 0}, {"portBase", ports.base()}}.dump());
  const fs::path java = dir.write("jdk/bin/java",
                                  "#!/bin/sh\n"
                                  "if [ \"$1\" = -version ]; then echo 'openjdk version \"21.0.3\" 2024-04-16' >&2; "
                                  "exit 0; fi\n"
                                  "while [ $# -gt 0 ] && [ \"$1\" != -jar ]; do shift; done\n"
                                  "exec /bin/sh \"$2\"\n");
  fs::permissions(java, fs::perms(0755));
  const auto fill = [&](const std::string& name, const std::string& first) {
    dir.write("team/" + name + "/server.jar",
              first + "\necho 'Done (0.1s)! For help, type \"help\"'\nexec cat > /dev/null\n");
    dir.write("team/" + name + "/eula.txt", "eula=true\n");
    dir.write("team/" + name + "/server.properties", fmt::format("server-port={}\n", ports.base() + 5));
  };
  fill("server", "");
  fill("theirs", fmt::format("echo ran >> '{}'", ran.string()));
  ASSERT_EQ(::chown(team.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
  for (const char* name : {"", "server.jar", "eula.txt", "server.properties"})
    ASSERT_EQ(::lchown((team / "theirs" / name).c_str(), 65534, 65534), 0);

  const std::vector<std::string> env{"VARU_LAUNCHER_HOME=" + home.string()};
  auto host =
      answer.empty()
          ? varu::testing::start_launcher_process(beside_tests("varu-launcher"), {"--dev-host"}, env, dir / "host.txt")
          : varu::testing::start_launcher_process(beside_tests("varu-refuse-openat2"),
                                                  {answer, beside_tests("varu-launcher").string(), "--dev-host"}, env,
                                                  dir / "host.txt");
  ASSERT_GT(host.pid(), 0);
  std::optional<nlohmann::json> info;
  ASSERT_TRUE(varu::testing::eventually(
      [&] {
        const auto j = nlohmann::json::parse(TempDir::read(home / "dev" / "host.json"), nullptr, false);
        if (!j.is_object() || j.value("pid", 0) != host.pid()) return false;
        info = j;
        return true;
      },
      2 * timeouts::launcher()))
      << TempDir::read(dir / "host.txt");
  const Api api{dir.path(), (*info)["url"].get<std::string>(), (*info)["token"].get<std::string>()};
  struct Shutdown {
    const Api& api;
    varu::testing::LauncherProcess& host;
    ~Shutdown() {
      api.call("dev_host_shutdown", {{"stopServers", true}});
      host.wait_exit(2 * timeouts::launcher());
    }
  } shutdown{api, host};
  // The team folder others can change: the adopt is refused, then goes on
  // with the user's trust.
  const auto refused = api.call("dev_server_adopt_folder", {{"request", {(team / "server").string(), "Team"}}});
  ASSERT_EQ(refused["error"]["code"], "dev_folder_others_can_change") << refused.dump();
  const auto adopted =
      api.call("dev_server_adopt_folder",
               {{"request", {{"path", (team / "server").string()}, {"name", "Team"}, {"trustFolder", true}}}});
  ASSERT_EQ(adopted["ok"], true) << adopted.dump();
  const std::string id = adopted["result"]["id"];

  // The team member: nobody, in its group, exchanging the two folders in one
  // step until the test ends.
  dev::testing::TeamExchange member(team, "server", "theirs");
  ASSERT_TRUE(member.started()) << "the exchanges didn't start";

  const nlohmann::json asked = {{"java", java.string()}, {"timeoutSecs", 60}};
  nlohmann::json trusted = asked;
  trusted["trustFolder"] = true;
  // Without the trust given at the start, the recorded one holds only for
  // the chain as it was; trusted at each start, the held folder is the one
  // door: each start runs the server's own jar or is refused as moved.
  for (int start = 0; start < starts; ++start) {
    const auto started = api.call("dev_server_start", {{"serverId", id}, {"options", trusted}});
    if (started["ok"] == true) {
      const auto stopped = api.call("dev_server_stop", {{"serverId", id}, {"force", true}});
      ASSERT_EQ(stopped["ok"], true) << stopped.dump();
    } else {
      ASSERT_EQ(started["error"]["code"], "dev_server_folder_moved") << started.dump();
    }
    ASSERT_FALSE(fs::exists(ran)) << "the team member's jar ran as the user at start " << start;
  }
  // With the member paused, each folder in its place, a start runs.
  ASSERT_TRUE(member.pause());
  const auto live = api.call("dev_server_start", {{"serverId", id}, {"options", trusted}});
  ASSERT_EQ(live["ok"], true) << live.dump();
  ASSERT_EQ(api.call("dev_server_stop", {{"serverId", id}, {"force", true}})["ok"], true);

  // The chain changed since the trust (others may now write the team
  // folder): every start is asked again, and nothing runs, raced or not.
  ASSERT_EQ(::chmod(team.c_str(), 02777), 0);
  ASSERT_TRUE(member.resume());
  for (int start = 0; start < starts; ++start) {
    const auto again = api.call("dev_server_start", {{"serverId", id}, {"options", asked}});
    ASSERT_NE(again["ok"], true) << "a start in a changed team folder ran, at start " << start;
    const std::string code = again["error"]["code"];
    ASSERT_TRUE(code == "dev_folder_others_can_change" || code == "dev_server_folder_moved") << again.dump();
    if (code == "dev_folder_others_can_change") {
      EXPECT_EQ(again["error"]["params"]["askedAgain"], 1) << again.dump();
    }
    ASSERT_FALSE(fs::exists(ran)) << "the team member's jar ran as the user at start " << start;
  }
}

TEST(DevHostWithoutOpenat2, ATeamMembersExchangedFolderNeverRunsWhereTheKernelHasOpenat2) {
  team_exchanges_never_run("", 100);
}

TEST(DevHostWithoutOpenat2, ATeamMembersExchangedFolderNeverRunsWhereAFilterRefusesOpenat2) {
  team_exchanges_never_run("EPERM", 100);
}

}  // namespace
}  // namespace varu::app
