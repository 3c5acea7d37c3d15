// Profiles of workspaces: finding one with and without a workspace id, and
// their start and stop on a network of fake dev servers through the dev
// host's methods.
#include "dev/workspace/profiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "core/command_error.h"
#include "dev/host/methods/fake_network_test_support.h"
#include "dev/process/run_file.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/timeouts.h"

extern char** environ;

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

std::string outcome(const core::Result<FoundProfile>& r) {
  if (!r) {
    const auto detail = core::error_detail(r.error());
    return core::error_code(r.error()) + ": " + core::error_user_message(r.error()) + (detail ? " / " + *detail : "");
  }
  std::string out = r->workspace->id + ":";
  for (const auto& id : r->server_ids) out += " " + id;
  return out;
}

// Registers workspaces whose servers are empty folders of the given names,
// with the given manifest text after `servers`.
struct Registered {
  testing::TempDir dir;
  std::unique_ptr<DevManager> manager;
  explicit Registered(const std::vector<std::pair<std::string, std::string>>& workspaces,
                      const std::vector<std::string>& servers = {"hub"}) {
    std::vector<std::string> folders;
    for (const auto& [id, extra] : workspaces) {
      const fs::path ws = dir / id;
      std::string list;
      for (const auto& s : servers) {
        fs::create_directories(ws / s);
        list += (list.empty() ? "" : ", ") + fmt::format("{{path: {0}, id: {0}}}", s);
      }
      std::ofstream(ws / "varu-dev.yml") << "version: 1\nid: " << id << "\nservers: {list: [" << list << "]}\n"
                                         << extra;
      folders.push_back(ws.string());
    }
    manager = std::move(*DevManager::open(dir / "home" / "dev", with_workspaces({})));
    EXPECT_TRUE(update_dev_settings(*manager, nlohmann::ordered_json{{"workspaces", folders}}));
    sync_servers(*manager, true);
  }
};

TEST(Profiles, FoundWithAndWithoutAWorkspace) {
  Registered r({{"one", "profiles: {net: [hub], solo: {servers: [hub], description: Alone.}}\n"},
                {"two", "profiles: {net: [hub], db: [hub, db]}\n"},
                {"three", ""}});
  const auto& m = *r.manager;
  struct Case {
    std::optional<std::string> workspace;
    std::string profile;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "net", "invalid_input: Several workspaces have a profile \"net\": say which (one, two)."},
      {"two", "net", "two: two:hub"},
      {std::nullopt, "solo", "one: hub"},  // the first workspace keeps the bare id
      {std::nullopt, "demo", "dev_unknown_profile: No workspace has a profile \"demo\". / profiles: net, solo, db, net"},
      {"three", "net", "dev_unknown_profile: The workspace three has no profile \"net\". / profiles: none"},
      {"one", "db", "dev_unknown_profile: The workspace one has no profile \"db\". / profiles: net, solo"},
      {"nope", "net", "dev_unknown_workspace: There's no workspace \"nope\"."},
      {"two", "db", "dev_unknown_server: The profile db names db, which the workspace two doesn't have."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(find_profile(m, c.workspace, c.profile)), c.want) << c.profile;

  EXPECT_EQ(workspace_server_names(m, "two"), (std::vector<std::pair<std::string, std::string>>{{"two:hub", "hub"}}));
  EXPECT_TRUE(workspace_server_names(m, "nope").empty());
}

TEST(Profiles, ReportInItsOwnKeyOrder) {
  ProfileRunResult r{.workspace = "w", .profile = "p", .steps = {}, .ok = false};
  r.steps.push_back({.server_id = "a",
                     .outcome = "failed",
                     .error = core::CommandError{.code = "dev_stop_failed", .params = {}, .message = "No.", .detail = "pid 1"},
                     .server = {}});
  r.steps.push_back({.server_id = "b", .outcome = "stopped", .error = {}, .server = {}});
  EXPECT_EQ(profile_run_result_json(r).dump(),
            R"({"workspace":"w","profile":"p","steps":[{"serverId":"a","outcome":"failed","error":)"
            R"({"code":"dev_stop_failed","message":"No.","detail":"pid 1"}},{"serverId":"b","outcome":"stopped"}],)"
            R"("ok":false})");
}

TEST(Profiles, NoWorkspaceDeclaresAnyProfile) {
  Registered r(std::vector<std::pair<std::string, std::string>>{{"one", ""}});
  EXPECT_EQ(outcome(find_profile(*r.manager, std::nullopt, "demo")),
            "dev_unknown_profile: No workspace has a profile \"demo\". / profiles: none");
}

// The fake network's profiles: a and b share the proxy, same lists a's
// servers in another order.
const char* kProfiles = R"(overrides: {proxy: {order: 100}}
profiles:
  a: [proxy, lobby]
  b: {servers: [proxy, game], description: The game.}
  same: [lobby, proxy]
)";

TEST(Profiles, StartAndStopKeepWhatAnotherRunningProfileUses) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  FakeNetwork n(kProfiles);
  auto start = [&](const std::string& profile, nlohmann::ordered_json options = nullptr) {
    return n.call("dev_profile_start", {{"profile", profile}, {"options", options}});
  };
  auto stop = [&](const std::string& profile) { return n.call("dev_profile_stop", {{"profile", profile}}); };

  // Stopped servers start in start order (the proxy's order puts it last)
  // with the call's options.
  const auto first = start("a", {{"timeoutSecs", 90}});
  EXPECT_EQ(profile_steps(first), (std::vector<std::string>{"lobby started", "proxy started"})) << first.dump();
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["workspace"], "net");
  EXPECT_EQ(first["steps"][0]["server"]["id"], "lobby");
  EXPECT_FALSE(first["steps"][0].contains("error"));
  EXPECT_EQ(n.manager->registered("proxy")->last_start_options()->timeout_secs, 90u);

  // Running servers come first as "running", then the started ones.
  const auto again = start("a");
  EXPECT_EQ(profile_steps(again), (std::vector<std::string>{"lobby running", "proxy running"}));
  EXPECT_EQ(again["steps"][1]["server"]["id"], "proxy");
  const auto b = start("b");
  EXPECT_EQ(profile_steps(b), (std::vector<std::string>{"proxy running", "game started"})) << b.dump();

  // b runs game, which a lacks: a's stop keeps the proxy, stops lobby.
  const auto stopped_a = stop("a");
  EXPECT_EQ(profile_steps(stopped_a), (std::vector<std::string>{"proxy kept", "lobby stopped"})) << stopped_a.dump();
  EXPECT_EQ(stopped_a["steps"][0]["error"].dump(),
            R"({"code":"dev_profile_shared","message":"Kept: the profile b uses it."})");
  EXPECT_FALSE(stopped_a["steps"][0].contains("server"));
  EXPECT_EQ(stopped_a["ok"], true);
  EXPECT_TRUE(n.runs("proxy"));
  EXPECT_FALSE(n.runs("lobby"));

  // Proxy first; then a profile whose servers are all stopped has no steps.
  EXPECT_EQ(profile_steps(stop("b")), (std::vector<std::string>{"proxy stopped", "game stopped"}));
  const auto none = stop("b");
  EXPECT_EQ(none["steps"], nlohmann::ordered_json::array());
  EXPECT_EQ(none["ok"], true);

  // A profile with the same servers never counts as running for the other.
  start("a");
  EXPECT_EQ(profile_steps(stop("same")), (std::vector<std::string>{"proxy stopped", "lobby stopped"}));
}

// A child process that plays a server running outside the host: one that
// ends on SIGTERM, or one that ignores it. A thread reaps it at once.
struct OutsideProcess {
  pid_t pid = -1;
  std::thread reaper;
  explicit OutsideProcess(bool ignore_term) {
    const std::string script = ignore_term ? "trap '' TERM; exec sleep 600" : "exec sleep 600";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    reaper = std::thread([p = pid] { ::waitpid(p, nullptr, 0); });
  }
  ~OutsideProcess() {
    ::kill(pid, SIGKILL);
    reaper.join();
  }
};

TEST(Profiles, AFailedStopIsAStepAndTheOthersStillStop) {
  Registered r({{"ws", R"(overrides: {hub: {order: 100, stop_timeout_s: 1}}
profiles: {p: [side, hub], q: [side, db]}
)"}},
               {"hub", "side"});
  OutsideProcess stubborn(true), plain(false);
  write_run_file(r.manager->registered("hub")->record_folder, RunFile{.pid = static_cast<std::uint32_t>(stubborn.pid)});
  write_run_file(r.manager->registered("side")->record_folder, RunFile{.pid = static_cast<std::uint32_t>(plain.pid)});

  // A profile naming a server the workspace lacks stops nothing.
  auto bad = stop_workspace_profile(*r.manager, std::nullopt, "q");
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_code(bad.error()), "dev_unknown_server");
  EXPECT_EQ(::kill(plain.pid, 0), 0);

  auto report = stop_workspace_profile(*r.manager, "ws", "p");
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->steps.size(), 2u);
  EXPECT_EQ(report->steps[0].server_id, "hub");
  EXPECT_EQ(report->steps[0].outcome, "failed");
  ASSERT_TRUE(report->steps[0].error);
  EXPECT_EQ(report->steps[0].error->code, "dev_stop_failed");
  EXPECT_EQ(report->steps[1].server_id, "side");
  EXPECT_EQ(report->steps[1].outcome, "stopped");
  EXPECT_FALSE(report->ok);
  EXPECT_EQ(profile_run_result_json(*report)["steps"][0]["error"]["message"], "The server didn't stop in time.");
}

}  // namespace
}  // namespace varu::dev
