/*
 * Calls the dev server methods by name with JSON parameters and checks the answers, the exact
 * error texts and what is left on disk or in the manager. Two kinds of setup are used: a Bench
 * that already has the server `paper`, with its folder and record, and a bare MethodHost whose
 * servers come in through the adopt methods. Within a test the steps build on one another, since
 * an id, an identity or a run left by one call feeds the next, so moving a call can change what
 * later ones should answer. Where a real process is needed, a fake server jar, a fake game client
 * or a local peer plays its part.
 */
#include "dev/host/methods/server_methods.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/util/proc.h"
#include "dev/clients/headless_clients.h"
#include "dev/host/methods/method_test_support.h"
#include "dev/machine/loopback_listener_test_support.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/process/stop.h"
#include "dev/records/server_folder.h"
#include "dev/sources/server_setup.h"
#include "dev/spawn/launch_client.h"
#include "dev/spawn/spawn_clients.h"
#include "dev/spawn/spawn_target.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/fake_game.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Gives the outcome of a call as one text, the error code, a colon and the message, as in
// `dev_unknown_server: There's no dev server "paper".` The error's detail isn't part of it, so
// tests that check the detail use `h.call` and `error_detail` instead.
std::string failure(MethodHost& h, std::string_view method, const ordered_json& params) {
  return h.outcome(method, params.dump());
}

// The way on from a folder refused as moved, through the host: a look
// answers who owns and who else can write the folder now at the server's
// place and takes nothing; with confirm it is the server's folder from now
// on.
TEST(ServerMethods, AMovedFolderIsLookedAtThenUsedFromNowOn) {
  Bench b;
  MethodHost h(borrowed(b.manager));
  // The folder opens against its record before the swap, which ties the refusal further down to
  // the swap and not to the setup.
  ASSERT_TRUE(open_server_folder(b.files, b.entry->record_folder));
  // Moved aside rather than deleted: the old directory keeps its inode, so the new one made under
  // the same path can't be given the same inode by chance.
  fs::rename(b.files, b.home / "aside");
  fs::create_directories(b.files);
  // The mode is set by chmod because the umask would cut the one a new directory gets. 02775 lets
  // the group write but not others, so the look has a group to name while the folder isn't open to
  // everyone.
  ASSERT_EQ(::chmod(b.files.c_str(), 02775), 0);
  ASSERT_FALSE(open_server_folder(b.files, b.entry->record_folder));
  // Null when the group id has no entry in the group database, as can happen in a container; the
  // expected `groupWrites` is then the bare number.
  const group* g = ::getgrgid(::getegid());
  const ordered_json paper = {{"serverId", "paper"}};

  const auto look = answer(h, "dev_server_use_folder", paper);
  std::vector<std::string> keys;
  // The keys are compared as a whole list, so an added or lost field fails here. `groupWrites` is
  // present because the mode lets the group write, and the optional `leadsTo` is absent.
  for (const auto& [k, v] : look.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"everyoneWrites", "folder", "groupWrites", "identity", "kept", "message",
                                            "mode", "owner", "ownerIsYou", "sticky", "taken"}));
  EXPECT_EQ(look["folder"], b.files.string());
  EXPECT_EQ(look["ownerIsYou"], true);
  // The setgid bit is part of the answer as well as the nine permission bits: octal 02775 travels
  // as 1533 in the JSON.
  EXPECT_EQ(look["mode"], 02775);
  EXPECT_EQ(look["groupWrites"], g ? std::string(g->gr_name) : std::to_string(::getegid()));
  EXPECT_EQ(look["kept"], false);
  EXPECT_EQ(look["taken"], false);
  EXPECT_NE(look["message"].get<std::string>().find("can write it as well, so they can put files of theirs"),
            std::string::npos)
      << look["message"];
  EXPECT_FALSE(open_server_folder(b.files, b.entry->record_folder)) << "a look takes nothing";

  // Without the identity a confirm is refused, and the check after it shows that the refused call
  // left the record as it was.
  EXPECT_TRUE(failure(h, "dev_server_use_folder", {{"serverId", "paper"}, {"confirm", true}})
                  .starts_with("invalid_input: A confirm takes the identity the look answered"))
      << "a confirm gives back what its look showed";
  EXPECT_FALSE(open_server_folder(b.files, b.entry->record_folder));
  // Handing back the looked-at identity ties the confirm to that very folder, not to whatever
  // stands at the path by then.
  const auto used =
      answer(h, "dev_server_use_folder", {{"serverId", "paper"}, {"confirm", true}, {"identity", look["identity"]}});
  EXPECT_EQ(used["kept"], true);
  EXPECT_EQ(used["taken"], true);
  EXPECT_EQ(used["identity"], look["identity"]);
  // The same call that failed after the swap now succeeds, because the record has come to match
  // the new folder.
  EXPECT_TRUE(open_server_folder(b.files, b.entry->record_folder));
  EXPECT_TRUE(failure(h, "dev_server_use_folder", {{"serverId", "ghost"}}).starts_with("dev_unknown_server"));
}

// Takes one server through its whole life, from first start to deletion. The counts of runs depend
// on the order: none before the first start, two after the restart, one once the ended run is
// cleared.
TEST(ServerMethods, AServerThroughItsMethods) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b(/*rcon=*/true);
  fs::copy_file(*testing::fake_dev_server_jar(), b.files / "fake.jar");
  b.entry->update_config([](ServerConfig& c) {
    c.jar = "fake.jar";
    c.memory_mb = 256;
  });
  // The config is changed in memory and then written out, because the second manager further down
  // is built from the dev home alone and has to find the same jar there.
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));
  MethodHost h(borrowed(b.manager));
  const ordered_json options = {{"java", testing::system_jdk_java()->string()}, {"timeoutSecs", 60}};
  const ordered_json paper = {{"serverId", "paper"}};

  EXPECT_EQ(answer(h, "dev_server_runs_clear", paper), (ordered_json{{"cleared", 0}}));
  const auto started = answer(h, "dev_server_start", {{"serverId", "paper"}, {"options", options}});
  EXPECT_EQ(started["state"], "running");
  EXPECT_EQ(answer(h, "dev_server_get", paper)["attached"], true);
  EXPECT_EQ(answer(h, "dev_servers_list", ordered_json::object())[0]["id"], "paper");

  EXPECT_TRUE(answer(h, "dev_server_send", {{"serverId", "paper"}, {"command", "say hello"}}).is_null());
  // The positional request: command, until, quietMs, timeoutMs.
  const auto console =
      answer(h, "dev_server_console", {{"serverId", "paper"}, {"request", {"list", "players online", nullptr, 20000}}});
  EXPECT_EQ(console["matched"], true) << console.dump();
  // The command goes over stdin even though this bench has RCON turned on; RCON matters later, for
  // the takeover by a manager that didn't start the process.
  EXPECT_EQ(console["via"], "stdin");
  const auto logs = answer(h, "dev_server_logs", {{"serverId", "paper"}, {"query", {{"grep", "Done"}}}});
  EXPECT_EQ(logs["source"], "console");
  EXPECT_FALSE(logs["lines"].empty()) << logs.dump();

  const auto listing = answer(h, "dev_server_files", {{"serverId", "paper"}, {"request", {{"action", "list"}}}});
  EXPECT_TRUE(listing.contains("entries"));
  // The positional form of a read. The final 4 caps the content at four characters, and since the
  // file is longer the answer is marked as truncated.
  const auto read =
      answer(h, "dev_server_files", {{"serverId", "paper"}, {"request", {"read", "server.properties", nullptr, 0, 4}}});
  EXPECT_EQ(read["content"].get<std::string>().size(), 4u);
  EXPECT_EQ(read["truncated"], true);
  // The path would climb out of the server's folder, so it is refused by its form and the message
  // repeats it as given.
  EXPECT_EQ(failure(h, "dev_server_files",
                    {{"serverId", "paper"}, {"request", {{"action", "read"}, {"path", "../server.json"}}}}),
            "invalid_input: Unsafe path \"../server.json\".");

  // Samples after `since` only.
  const std::uint64_t far = 4'000'000'000'000;
  // Both values lie far above those of samples the running server adds by itself, so `since` drops
  // all of those. The bound is exclusive: the sample at 4000000000000 is left out and the one at
  // 4000000000001 comes back, with just the fields that were set.
  b.entry->add_stats({.t = far, .cpu = 1.5});
  b.entry->add_stats({.t = far + 1, .players = 2});
  const auto stats = answer(h, "dev_server_stats", {{"serverId", "paper"}, {"since", far}});
  EXPECT_EQ(stats, ordered_json::parse(R"([{"players":2,"t":4000000000001}])"));

  EXPECT_EQ(answer(h, "dev_server_restart", paper)["state"], "running");
  // The restart ended the first run and began a second, so one is cleared and the live one is
  // kept.
  EXPECT_EQ(answer(h, "dev_server_runs_clear", paper), (ordered_json{{"cleared", 1}}));
  EXPECT_EQ(answer(h, "dev_server_runs", paper).size(), 1u);  // the current run stays
  // The longest time-out the params can say doesn't overflow the wait.
  const auto stopped = answer(h, "dev_server_stop", {{"serverId", "paper"}, {"timeoutSecs", UINT64_MAX}});
  EXPECT_EQ(stopped["alreadyStopped"], false);
  EXPECT_EQ(stopped["via"], "stdin");
  // Stopping a stopped server is no error; the answer just says that there was nothing to do.
  EXPECT_EQ(answer(h, "dev_server_stop", paper)["alreadyStopped"], true);
  // `serverId` is missing too, yet the error names `timeoutSecs`: a value of the wrong type is
  // reported ahead of a missing parameter.
  EXPECT_EQ(failure(h, "dev_server_stop", {{"timeoutSecs", "soon"}}),
            "invalid_input: Invalid `timeoutSecs`: invalid type: string \"soon\", expected u64.");

  // Several at once, in start order; an unknown id comes last whatever its place.
  EXPECT_EQ(answer(h, "dev_servers_order", {{"serverIds", {"ghost", "paper", "ghost"}}}),
            (ordered_json{"paper", "ghost"}));
  // One bad id doesn't fail the call: each id gets its own entry with `ok` and either a server or
  // an error, in the order that `dev_servers_order` gives.
  const auto several = answer(h, "dev_servers_start", {{"serverIds", {"ghost", "paper"}}, {"options", options}});
  ASSERT_EQ(several.size(), 2u);
  EXPECT_EQ(several[0]["serverId"], "paper");
  EXPECT_EQ(several[0]["ok"], true);
  EXPECT_EQ(several[0]["server"]["state"], "running");
  EXPECT_EQ(
      several[1],
      ordered_json::parse(
          R"({"error":{"code":"dev_unknown_server","message":"There's no dev server \"ghost\"."},"ok":false,"serverId":"ghost"})"));

  // Running under another manager, outside this one: taken over, the old
  // process stopped through RCON and the server started again here.
  {
    // A second manager on the same dev home knows the server from its record but doesn't hold the
    // process, which still belongs to the first.
    auto other = std::move(*new_server_manager(b.home / "dev", with_workspaces({})));
    MethodHost here(borrowed(other));
    const auto taken = answer(here, "dev_server_takeover", paper);
    EXPECT_EQ(taken["state"], "running");
    EXPECT_EQ(taken["attached"], true);
    // The old process is watched through the first manager's run, which proves that it really
    // ended and wasn't left beside the new one.
    ASSERT_TRUE(wait_run_ended(*b.entry->run(), 20s));
    auto mine = find_dev_server(*other, "paper");
    ASSERT_TRUE(mine && (*mine)->run());
    // An equal pid shows that a repeated takeover doesn't restart a server this manager already
    // holds.
    EXPECT_EQ(answer(here, "dev_server_takeover", paper)["pid"], taken["pid"]);  // already here: nothing moves
    answer(here, "dev_server_stop", paper);
    // The run is waited out before `other` goes at the end of the block, and before the first
    // manager is asked to delete the server.
    wait_run_ended(*(*mine)->run(), 20s);
  }

  EXPECT_EQ(answer(h, "dev_server_delete", paper), nullptr);
  EXPECT_EQ(failure(h, "dev_server_get", paper), "dev_unknown_server: There's no dev server \"paper\".");
}

// The refusal of a start whose game port another program holds names a way
// on, and that way leads to a start: `server-port` changed through Files is
// the port the next start checks, records, answers and hands to a test
// client, and `query.port`, written equal to the game port, follows it.
TEST(ServerMethods, TheTakenPortsWayOnLeadsToAServerAClientJoins) {
  if (!have_jdk() || !testing::fake_game_jar()) GTEST_SKIP() << "no JDK";
  // Missing peers fail the test instead of skipping it, since the setup script can install them,
  // whereas a missing JDK only skips.
  if (!testing::stand_in_peers_installed()) GTEST_FAIL() << "the npm peers aren't installed: run scripts/setup";
  Bench b;
  // Keeps its port taken for the whole test. The listener lives in this process, so the refusal
  // has to name the test's own program and pid.
  const LoopbackListener holder;
  // Chosen while `holder` is listening, so the two ports can't be the same.
  const std::uint16_t moved = testing::free_loopback_port();
  fs::copy_file(*testing::fake_dev_server_jar(), b.files / "fake.jar");
  b.entry->update_config([&](ServerConfig& c) {
    c.jar = "fake.jar";
    c.memory_mb = 256;
    c.ports.game = holder.port();
  });
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));
  // The file as the launcher writes it, and the fake server's game mode.
  fs::remove(b.files / "server.properties");
  // Written from the config's ports, so `server-port` starts out as the taken port; the edit
  // further down searches for exactly that line.
  ASSERT_TRUE(sources::write_server_properties(b.files, "Paper", b.entry->config().ports, std::nullopt, false));
  std::ofstream(b.files / "server.properties", std::ios::app) << "fake-game-port=true\n";
  MethodHost h(borrowed(b.manager));
  // The start option takes whole seconds, so the shared process limit is converted once and used
  // for the server, the client and the log wait alike.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(testing::timeouts::process());
  const ordered_json start = {
      {"serverId", "paper"},
      {"options", {{"java", testing::system_jdk_java()->string()}, {"timeoutSecs", limit.count()}}}};

  const auto self = core::proc::stat_of(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  // The result itself is kept, because both the message and the detail are checked: the message
  // says who holds the port, the detail what to do about it.
  auto refused = h.call("dev_server_start", start.dump());
  ASSERT_FALSE(refused);
  EXPECT_EQ(MethodHost::outcome_of(refused),
            fmt::format("dev_port_in_use: Port {} is taken by {} (pid {}).", holder.port(), self->comm, self->pid));
  EXPECT_EQ(core::error_detail(refused.error()),
            fmt::format("busy: [{}]: change server-port in the server's Files, or stop {}", holder.port(), self->comm));

  // The way on, as the Files tab takes it: the file read, one line changed, written back.
  const ordered_json read = {{"serverId", "paper"}, {"request", {{"action", "read"}, {"path", "server.properties"}}}};
  std::string text = answer(h, "dev_server_files", read)["content"];
  // The line break is part of the search, so a port can't match the beginning of a longer one, as
  // `server-port=2556` would in `server-port=25565`.
  const std::string old_line = fmt::format("server-port={}\n", holder.port());
  const auto at = text.find(old_line);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, old_line.size(), fmt::format("server-port={}\n", moved));
  answer(h, "dev_server_files",
         {{"serverId", "paper"}, {"request", {{"action", "write"}, {"path", "server.properties"}, {"content", text}}}});

  // The same parameters as the refused start. The config still holds the taken port at this point,
  // so success means that the port was read from the edited file.
  const auto started = answer(h, "dev_server_start", start);
  ASSERT_TRUE(started.is_object());
  EXPECT_EQ(started["state"], "running") << started.dump();
  const auto got = answer(h, "dev_server_get", {{"serverId", "paper"}});
  EXPECT_EQ(got["address"], fmt::format("127.0.0.1:{}", moved));
  EXPECT_EQ(got["ports"]["game"], moved);
  const std::string after = answer(h, "dev_server_files", read)["content"];
  // Nobody edited `query.port`: it was equal to the old game port and moved along with it. The
  // leading line break makes sure that the match starts a line.
  EXPECT_NE(after.find(fmt::format("\nquery.port={}\n", moved)), std::string::npos) << after;
  // Saved: a later host reads the same port.
  auto stored = read_server_config(testing::TempDir::read(b.entry->record_folder / "server.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ports.game, moved);

  // A test client sent where the record says joins the server there.
  auto target = resolve_target_server(*b.manager, "paper");
  // The address is resolved from the manager's record, not built from `moved`, so the client below
  // goes where the server's own start said.
  ASSERT_TRUE(target) << target.error().to_string();
  EXPECT_EQ(target->address, fmt::format("127.0.0.1:{}", moved));
  ClientLaunchPlan plan{.target = *target, .minecraft = "1.20.4", .dev_home = b.home / "dev"};
  const fs::path folder = plan.dev_home / "clients" / client_id_of("Tester1");
  fs::create_directories(folder / "mods");
  std::ofstream(folder / "mods" / "steward-1.0+1.20.4.jar") << "jar";
  // The client is launched with the resolved address as its quick-play target, so a stale port in
  // the record would keep it from joining.
  auto client =
      start_test_client(*b.manager, plan, "Tester1",
                        {.program = *testing::system_jdk_java(),
                         .args = {"-Dsteward.lean=true", "-Dsteward.mcp.port=0", "-cp",
                                  testing::fake_game_jar()->string(), testing::kFakeClientMainClass, "--username",
                                  "Tester1", "--version", "1.20.4", "--quickPlayMultiplayer", target->address}});
  ASSERT_TRUE(client) << client.error().to_string();
  const StopWaits stops{.term = testing::timeouts::process(), .kill = testing::timeouts::process()};
  // Waits for the one client to get into the game or fail within the limit; a failure's message is
  // printed by the check on the count.
  auto outcome = collect_spawn_outcome(*b.manager, {*client}, {}, limit, std::nullopt, {}, stops);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  ASSERT_EQ(outcome->clients.size(), 1u) << (outcome->failed.empty() ? "" : outcome->failed[0].message);
  EXPECT_EQ(outcome->clients[0].state, ClientState::InGame);
  // The client's own state isn't enough: the join has to show in the server's log too, which
  // proves that it reached this server.
  EXPECT_TRUE(b.events.wait(is_log_line_with("Tester1 joined the game"), limit));
  EXPECT_TRUE(stop_test_client(b.manager->test_clients(), "Tester1", stops));
  answer(h, "dev_server_stop", {{"serverId", "paper"}});
}

// The adopt dialog's look into a folder before the adopt: what the adopt
// would take from it, never the RCON password, and nothing registered.
TEST(ServerMethods, AnAdoptScanSaysWhatTheAdoptWouldTake) {
  MethodHost h;
  put_file(h.dir / "survival" / "paper-1.21.4.jar", "jar");
  put_file(h.dir / "survival" / "server.properties", "server-port=25999\n");
  put_file(h.dir / "hub" / "server.jar", "jar");
  put_file(h.dir / "hub" / "server.properties",
           "enable-rcon=true\nrcon.port=25998\nrcon.password=hunter2\n");
  // The answers are compared as text, so missing fields count as well. `server.jar` carries no
  // version, hence no `version`; without a `server-port` line the game port is 25565; the RCON
  // port is told but the password isn't.
  const std::pair<std::string, std::string> cases[] = {
      {"survival", R"({"gamePort":25999,"jar":"paper-1.21.4.jar","kind":"paper","version":"1.21.4"})"},
      {"hub", R"({"gamePort":25565,"jar":"server.jar","kind":"vanilla","rconPort":25998})"},
  };
  // The blanks around the path are deliberate: the scan has to trim them before it looks for the
  // folder.
  for (const auto& [folder, want] : cases)
    EXPECT_EQ(answer(h, "dev_server_adopt_scan", {{"path", " " + (h.dir / folder).string() + " "}}).dump(), want);
  EXPECT_EQ(failure(h, "dev_server_adopt_scan", {{"path", (h.dir / "empty").string()}}).substr(0, 3), "io:");
  EXPECT_EQ(answer(h, "dev_servers_list", ordered_json::object()), ordered_json::array());
}

// Follows two adopted servers, one with a folder and one external. Projects are linked to the
// first, while the second is there to fail the resume, as it can't be started from here.
TEST(ServerMethods, AdoptionProjectsDeploysAndResume) {
  MethodHost h;
  const fs::path folder = h.dir / "survival";
  put_file(folder / "paper-1.21.4.jar", "jar");
  put_file(folder / "server.properties", "server-port=25999\n");
  // The request in its positional form, path and then name; the refused adoption below uses the
  // named form.
  const auto adopted = answer(h, "dev_server_adopt_folder", {{"request", {folder.string(), "Survival"}}});
  EXPECT_EQ(adopted["name"], "Survival");
  EXPECT_EQ(adopted["location"], "folder");
  const std::string id = adopted["id"];
  EXPECT_EQ(failure(h, "dev_server_adopt_folder", {{"request", {{"path", (h.dir / "empty").string()}}}}).substr(0, 3),
            "io:");

  const auto ext =
      answer(h, "dev_server_adopt_external",
             {{"request", {{"name", "Ext"}, {"address", "127.0.0.1:1"}, {"rconPort", 65535}, {"rconPassword", "pw"}}}});
  EXPECT_EQ(ext["location"], "external");

  // Two folders of one name: the second id gets "-2".
  put_file(h.dir / "a" / "plugin" / "build.gradle", "");
  put_file(h.dir / "b" / "plugin" / "build.gradle", "");
  const auto first =
      answer(h, "dev_project_link", {{"serverId", id}, {"spec", {{"path", (h.dir / "a" / "plugin").string()}}}});
  EXPECT_EQ(first["id"], "plugin");
  EXPECT_EQ(first["jarGlob"], "build/libs/*.jar");
  EXPECT_EQ(first["watch"], false);
  const auto second =
      answer(h, "dev_project_link",
             {{"serverId", id}, {"spec", {" " + (h.dir / "b" / "plugin").string() + " ", "Plugin", "out/*.jar"}}});
  EXPECT_EQ(second["id"], "plugin-2");
  EXPECT_EQ(second["name"], "Plugin");
  // The stored path is the canonical one, so the blanks around the input are gone and symlinks are
  // resolved.
  EXPECT_EQ(second["path"], fs::canonical(h.dir / "b" / "plugin").string());
  EXPECT_EQ(second["jarGlob"], "out/*.jar");
  EXPECT_EQ(answer(h, "dev_server_get", {{"serverId", id}})["projects"].size(), 2u);
  // The path ends in a blank, and the detail checked below has none: the error shows the path as
  // it was looked up.
  auto missing = h.call("dev_project_link", R"({"serverId": ")" + id + R"(", "spec": {"path": "/nowhere "}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(MethodHost::outcome_of(missing), "dev_project_missing: This project folder doesn't exist.");
  EXPECT_EQ(core::error_detail(missing.error()), "/nowhere");
  EXPECT_EQ(failure(h, "dev_deploy", {{"build", true}, {"serverId", id}, {"projectId", "plugin"}}),
            "dev_deploy_no_jar: No jar matches build/libs/*.jar in this project. Build it first.");
  EXPECT_EQ(failure(h, "dev_deploy", {{"build", "yes"}}),
            "invalid_input: Invalid `build`: invalid type: string \"yes\", expected a boolean.");

  // Due for a resume: the server that can't start here is an outcome of its own.
  h.state.manager->note_server_running(ext["id"], true);
  const auto resumed = answer(h, "dev_resume", ordered_json::object());
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0]["serverId"], ext["id"]);
  EXPECT_EQ(resumed[0]["ok"], false);
  EXPECT_EQ(resumed[0]["error"]["code"], "dev_external");
  // The failed resume doesn't use up the mark: the server is still listed as due afterwards.
  EXPECT_EQ(answer(h, "dev_resume_info", ordered_json::object())["servers"], ordered_json::array({ext["id"]}));
}

// Calls tools on a local peer through an external server's Steward address. The peer and the
// adoption are given the same token.
TEST(ServerMethods, StewardCallsWithTheCallersTimeOut) {
  testing::McpPeer peer("json", "steward-token-0123456789");
  ASSERT_TRUE(peer.ready());
  MethodHost h;
  const auto ext = answer(h, "dev_server_adopt_external",
                          {{"request",
                            {{"name", "Ext"},
                             {"address", "127.0.0.1:1"},
                             {"stewardUrl", peer.url()},
                             {"stewardToken", "steward-token-0123456789"}}}});
  const std::string id = ext["id"];
  // Without a `tool` the call lists the tools on offer instead of running one.
  const auto tools = answer(h, "dev_server_call", {{"serverId", id}});
  ASSERT_TRUE(tools.is_array());
  EXPECT_EQ(tools[0], (ordered_json{{"description", "Says the text back"}, {"name", "echo"}}));
  // No arguments: an empty object reaches the tool.
  const auto log = answer(h, "dev_server_call", {{"serverId", id}, {"tool", "server_log"}});
  EXPECT_NE(log.dump().find("args {}"), std::string::npos) << log.dump();
  // 0 s counts as 1 s: a quick answer comes, a slow one is cut.
  const auto quick = answer(h, "dev_server_call",
                            {{"tool", "slow"}, {"arguments", {{"ms", 50}}}, {"timeoutSecs", 0}, {"serverId", id}});
  EXPECT_NE(quick.dump().find("late"), std::string::npos);
  // With 0 raised to 1 s, the 50 ms answer above fits and this one of 4000 ms doesn't. It is
  // enough that the call fails; its error text isn't checked.
  EXPECT_FALSE(h.call(
      "dev_server_call",
      ordered_json{{"tool", "slow"}, {"arguments", {{"ms", 4000}}}, {"timeoutSecs", 0}, {"serverId", id}}.dump()));
  // `arguments` is a plain number here, yet the error is about `timeoutSecs`. A negative count is
  // refused outright, unlike 0, which is raised to 1.
  EXPECT_EQ(failure(h, "dev_server_call", {{"arguments", 5}, {"timeoutSecs", -1}, {"serverId", id}}),
            "invalid_input: Invalid `timeoutSecs`: invalid value: integer `-1`, expected u64.");
}

}  // namespace
}  // namespace varu::dev
