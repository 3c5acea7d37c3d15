/*
 * Tests the server tools at two levels. The argument readers are called directly on parsed JSON,
 * so defaults, wrong types and the order of errors are checked without a server. The other tests
 * call tools by name through a `ToolContext` over a manager and compare the answer text, in which
 * an error shows as its code, a colon and its message. They also look at the disk or the server's
 * entry to see whether the answer fits what was done. The last test takes one real process through
 * its life, so its steps depend on those before.
 */
#include "dev/mcp_tools/server_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dev/create/create_server.h"
#include "dev/host/methods/records.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_entry.h"
#include "dev/mcp_tools/server_tools_test_support.h"
#include "dev/records/server_folder.h"
#include "dev/sources/sources_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "game/zip_test_support.h"
#include "tests/support/port_block.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using CreateArgs = ToolArgsOf<bench_params::kServerCreateParams>;
using StartArgs = ToolArgsOf<bench_params::kServerStartParams>;

TEST(ServerTools, CreationArgumentsInTheirOrder) {
  // A case with an `error` is compared on that alone; its `template_` and `kind` are left at their
  // defaults and not looked at.
  struct Case {
    std::string args;
    std::string error;  // empty: read
    ServerTemplate template_ = ServerTemplate::PluginPlayground;
    std::optional<ServerKind> kind;
  };
  // The template 3 is no error: a value of the wrong type reads as absent and the playground
  // stays. " mini " is quoted back as "mini" because the word is trimmed before it is parsed. The
  // last case has a good kind and a blank name, so the reading gets as far as the name and fails
  // there.
  const Case cases[] = {
      {R"({"name": "N", "template": " Network "})", "", ServerTemplate::Network},
      {R"({"name": "N", "template": "playground"})", "", ServerTemplate::PluginPlayground},
      {R"({"name": "N", "template": "EMPTY", "kind": " Velocity "})", "", ServerTemplate::Empty, ServerKind::Velocity},
      {R"({"name": "N"})", "", ServerTemplate::PluginPlayground},
      {R"({"name": "N", "template": 3, "kind": ""})", "", ServerTemplate::PluginPlayground},
      // The words are checked before the name, template first.
      {R"({"template": "mini"})", "Unknown template \"mini\"."},
      {R"({"template": " mini ", "kind": "paper-mc"})", "Unknown template \"mini\"."},
      {R"({"kind": "paper-mc", "name": "N"})", "Unknown kind \"paper-mc\"."},
      {R"({"kind": "paper", "name": "  "})", "`name` is required."},
  };
  for (const auto& c : cases) {
    auto doc = core::json::Document::parse(c.args);
    ASSERT_TRUE(doc);
    auto spec = read_create_spec(CreateArgs(doc->root()));
    if (!c.error.empty()) {
      ASSERT_FALSE(spec) << c.args;
      EXPECT_EQ(core::error_code(spec.error()), "invalid_input");
      EXPECT_EQ(core::error_user_message(spec.error()), c.error) << c.args;
      // A failed read holds no spec, so the comparisons below must not be reached.
      continue;
    }
    ASSERT_TRUE(spec) << c.args << ": " << spec.error().to_string();
    EXPECT_EQ(spec->template_, c.template_) << c.args;
    EXPECT_EQ(spec->kind, c.kind) << c.args;
  }

  // Unusable values are dropped without an error. -1 can't be an unsigned size, so the memory
  // stays unset; the 1 leaves the plugin list while "a" and "b" stay; a bare string isn't a list,
  // so there are no ops; and "yes" isn't a boolean. The name loses its outer spaces.
  auto doc = core::json::Document::parse(
      R"({"name": " Lobby ", "version": "1.21.4", "memory_mb": -1, "plugins": [1, "a", "b"], "ops": "Alice", "steward": "yes"})");
  const auto spec = read_create_spec(CreateArgs(doc->root()));
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->name, "Lobby");
  EXPECT_EQ(spec->version, "1.21.4");
  EXPECT_FALSE(spec->memory_mb);
  EXPECT_EQ(spec->plugins, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(spec->ops.empty());
  EXPECT_FALSE(spec->steward);
  doc = core::json::Document::parse(R"({"name": "x", "memory_mb": 1024, "steward": false, "ops": ["Alice"]})");
  const auto more = read_create_spec(CreateArgs(doc->root()));
  EXPECT_EQ(more->memory_mb, 1024u);
  // An unset optional doesn't equal false, so this also proves that a given false arrives as a
  // value.
  EXPECT_EQ(more->steward, false);
  EXPECT_EQ(more->ops, std::vector<std::string>{"Alice"});
}

TEST(ServerTools, StartOptionsDefaultInTheTool) {
  // The cases fill these members by position, so one that sets a late member has to repeat the
  // defaults before it: a timeout comes after wait, network, rebuild and cds.
  struct Case {
    std::string args;
    bool wait = true;
    bool network = true;
    bool rebuild = false;
    std::optional<bool> cds;
    std::optional<std::uint64_t> timeout;
    std::optional<std::string> java;
  };
  // The string "false" isn't a boolean, so waiting stays on. A timeout of 0 is kept as given,
  // while 2.0 and -5 are dropped because neither reads as an unsigned whole number. A blank `java`
  // reads as absent, and a real path is trimmed.
  const Case cases[] = {
      {R"({})"},
      {R"({"wait": false})", false},
      {R"({"wait": "false"})", true},
      {R"({"cds": false})", true, true, false, false},
      {R"({"cds": true, "network": false, "rebuild": true})", true, false, true, true},
      {R"({"timeout_s": 0})", true, true, false, std::nullopt, 0},
      {R"({"timeout_s": 2.0, "java": "  "})"},
      {R"({"timeout_s": -5, "java": " /opt/java/bin/java "})", true, true, false, std::nullopt, std::nullopt,
       "/opt/java/bin/java"},
  };
  for (const auto& c : cases) {
    auto doc = core::json::Document::parse(c.args);
    ASSERT_TRUE(doc);
    const StartOptions o = read_start_options(StartArgs(doc->root()));
    EXPECT_EQ(o.wait, c.wait) << c.args;
    EXPECT_EQ(o.with_network, c.network) << c.args;
    EXPECT_EQ(o.rebuild, c.rebuild) << c.args;
    EXPECT_EQ(o.cds, c.cds) << c.args;
    EXPECT_EQ(o.timeout_secs, c.timeout) << c.args;
    EXPECT_EQ(o.java, c.java) << c.args;
    // No argument sets `setup`, so it has to stay unset in each case.
    EXPECT_FALSE(o.setup);
  }
}

TEST(ServerTools, CreationWaitsForTheEulaUnlessAProxyIsMadeAlone) {
  dev::testing::SourcesBench bench;
  const varu::testing::PortBlock ports = varu::testing::PortBlock::claim(6);
  bench.settings({{"portBase", ports.base()}});
  // Plain text is enough for this jar, since the test creates the server but doesn't start it.
  bench.fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar", "a server jar");
  varu::testing::TempDir scratch;
  game::testing::write_zip(scratch / "v.jar", {{"default-velocity.toml", "bind = \"0.0.0.0:25577\"\n[servers]\n"}});
  bench.fill.add_build("velocity", "3.4.0", 500, "velocity-3.4.0-500.jar", varu::testing::TempDir::read(scratch / "v.jar"));
  const ToolContext tools(*bench.manager);
  // The whole answer is compared, so a change to the code or to the wording of the message shows
  // up here.
  const std::string refused =
      "eula_required: Accept Minecraft's EULA (https://aka.ms/MinecraftEULA) in the launcher before starting this "
      "server.";

  // A refusal isn't JSON, so the parse would throw and fail the test should the proxy be held
  // back. The kind in capitals also shows that case doesn't matter to the EULA check, which sees
  // the parsed kind.
  const auto proxy = ordered_json::parse(
      tools.call("dev_server_create", R"({"name": "Proxy", "template": "empty", "kind": "VELOCITY"})"));
  ASSERT_TRUE(proxy.is_object()) << proxy;
  EXPECT_EQ(proxy.begin().key(), "ms");  // built as a value: members in byte order
  ASSERT_EQ(proxy["servers"].size(), 1u);
  EXPECT_EQ(proxy["servers"][0]["id"], "proxy");
  EXPECT_EQ(proxy["servers"][0]["kind"], "velocity");
  EXPECT_TRUE(proxy["warnings"].is_array());

  // Three ways to need the EULA: the empty template with a kind other than Velocity, a network,
  // and the playground that stands in when no template is named.
  EXPECT_EQ(tools.call("dev_server_create", R"({"name": "Hub", "template": "empty", "kind": "paper"})"), refused);
  EXPECT_EQ(tools.call("dev_server_create", R"({"name": "Net", "template": "Network"})"), refused);
  EXPECT_EQ(tools.call("dev_server_create", R"({"name": "Play"})"), refused);
  // The refusal has to come before the creation writes anything, so no folder may be left for the
  // refused server.
  EXPECT_FALSE(fs::exists(bench.dev_home() / "servers" / "hub"));
  // A bad word answers before the gate, even without a name.
  EXPECT_EQ(tools.call("dev_server_create", R"({"template": "mini"})"), "invalid_input: Unknown template \"mini\".");

  // The same manager is used on. `run_create` takes a new snapshot of the settings for each call,
  // so the acceptance counts from the next call.
  ASSERT_TRUE(accept_eula(*bench.manager));
  const auto hub = ordered_json::parse(tools.call(
      "dev_server_create",
      R"({"name": "Hub", "template": "empty", "kind": "paper", "version": "1.21.4", "plugins": [1, "a", "b"]})"));
  ASSERT_TRUE(hub.is_object()) << hub;
  EXPECT_EQ(hub["servers"][0]["id"], "hub");
  // The two slugs were asked for (the fake Modrinth has neither), the number dropped.
  EXPECT_EQ(hub["warnings"], (ordered_json{"a wasn't installed: Modrinth has no project \"a\".",
                                           "b wasn't installed: Modrinth has no project \"b\"."}));
  // The acceptance has to reach the new server's own `eula.txt`, not just the launcher's settings.
  EXPECT_NE(varu::testing::TempDir::read(bench.dev_home() / "servers" / "hub" / "server" / "eula.txt").find("eula=true"),
            std::string::npos);
}

// A folder refused as moved: the tool first says what stands there and
// how to go on, taking nothing; with confirm (and, for this folder every
// user may change, the user's trust) the folder is the server's.
TEST(ServerTools, AMovedFolderIsUsedAgainOnlyWithConfirm) {
  Bench b;
  const ToolContext tools(*b.manager);
  // The starting point: the folder opens against its record. The same call is repeated after each
  // step to see whether the folder now standing there has been taken.
  ASSERT_TRUE(open_server_folder(b.files, b.entry->record_folder));
  // The old folder is renamed and not deleted, so it still exists beside the new one. The path is
  // then the same as before, but the folder behind it is another.
  fs::rename(b.files, b.home / "aside");
  fs::create_directories(b.files);
  // Write access for everyone is what makes the later confirm ask for `trust_folder` too.
  fs::permissions(b.files, fs::perms::all);
  const std::string looked = tools.call("dev_server_use_folder", R"({"server": "paper"})");
  EXPECT_TRUE(looked.starts_with(b.files.string() + " belongs to you")) << looked;
  EXPECT_NE(looked.find("every user can write it as well"), std::string::npos) << looked;
  // The look ends with the identity a confirm gives back.
  const std::string word = " To use it, confirm with identity \"";
  const auto at = looked.find(word);
  ASSERT_NE(at, std::string::npos) << looked;
  EXPECT_TRUE(looked.substr(0, at).ends_with("nothing was changed yet.")) << looked;
  ASSERT_TRUE(looked.ends_with("\".")) << looked;
  // The identity lies between the lead-in and the last two characters, the closing quote and the
  // full stop, which is why 2 is taken off.
  const std::string identity = looked.substr(at + word.size(), looked.size() - at - word.size() - 2);
  // Looking must not take the folder, so it is still refused here.
  EXPECT_FALSE(open_server_folder(b.files, b.entry->record_folder));
  // `confirm` without an identity isn't enough: the caller has to name the folder it was shown.
  const std::string unsaid = tools.call("dev_server_use_folder", R"({"server": "paper", "confirm": true})");
  EXPECT_NE(unsaid.find("A confirm takes the identity the look answered"), std::string::npos) << unsaid;
  EXPECT_FALSE(open_server_folder(b.files, b.entry->record_folder));
  // A folder every user may change is taken only on the user's word.
  const std::string asked =
      tools.call("dev_server_use_folder",
                 nlohmann::ordered_json{{"server", "paper"}, {"confirm", true}, {"identity", identity}}.dump());
  // The identity is right this time, so the refusal rests on the missing trust alone.
  EXPECT_NE(asked.find("dev_folder_others_can_change"), std::string::npos) << asked;
  EXPECT_FALSE(open_server_folder(b.files, b.entry->record_folder));
  // The identity from the first look still works, as the refused calls in between left the folder
  // as it was.
  const std::string used = tools.call(
      "dev_server_use_folder",
      nlohmann::ordered_json{{"server", "paper"}, {"confirm", true}, {"identity", identity}, {"trust_folder", true}}
          .dump());
  EXPECT_TRUE(used.starts_with(b.files.string() + " is Paper's folder from now on")) << used;
  EXPECT_TRUE(open_server_folder(b.files, b.entry->record_folder));
}

TEST(ServerTools, ARealServerStartedWatchedStoppedAndDeleted) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  // RCON is needed near the end, where a manager that didn't start the process has to stop it.
  Bench b(/*rcon=*/true);
  fs::copy_file(*varu::testing::fake_dev_server_jar(), b.files / "fake.jar");
  b.entry->update_config([](ServerConfig& c) {
    c.jar = "fake.jar";
    c.memory_mb = 256;
  });
  // The config was changed in the entry just now. It is written to disk too, because the second
  // manager below is built from the same home and doesn't share this entry.
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));
  // The server holds its Done line until the test has the answer, so the
  // answer can't come after the server is ready.
  const fs::path ready = b.home / "ready";
  // Opened for appending, so the properties already in the file stay.
  std::ofstream(b.files / "server.properties", std::ios::app) << "fake-ready-after=" << ready.string() << "\n";
  const ToolContext tools(*b.manager);
  const ordered_json java = varu::testing::system_jdk_java()->string();

  // Without waiting: still starting when it answers.
  const auto started = ordered_json::parse(tools.call(
      "dev_server_start", ordered_json{{"server", "paper"}, {"wait", false}, {"java", java}, {"timeout_s", 60}}.dump()));
  ASSERT_TRUE(started.is_object()) << started;
  EXPECT_EQ(started["state"], "starting");
  EXPECT_EQ(started["id"], "paper");
  // Creating the file releases the Done line. The test then waits for the run to be running, since
  // the console and log calls below need a server that is up.
  std::ofstream(ready) << "";
  ASSERT_TRUE(b.entry->run());
  ASSERT_TRUE(wait_run_running(*b.entry->run()));
  // A running server isn't deleted, and the refusal must leave it usable: the calls below go on
  // with the same one.
  EXPECT_EQ(tools.call("dev_server_delete", R"({"server": "paper"})"),
            "dev_server_running: Stop the server before deleting it.");

  // Through its standard input, the lines it printed meanwhile.
  const std::string console =
      tools.call("dev_server_console", R"({"server": "paper", "command": " list ", "until": "players online"})");
  std::string count;
  ASSERT_TRUE(RE2::PartialMatch(console, R"(^\((\d+) lines via stdin, \d+ ms, matched\)\n)", &count)) << console;
  EXPECT_NE(console.find("players online"), std::string::npos);
  // The heading ends with a line feed and the last line has none, so the feeds in the whole answer
  // equal the number of lines stated: a heading and 3 lines make 3 feeds.
  EXPECT_EQ(std::to_string(std::count(console.begin(), console.end(), '\n')), count) << console;
  // "(" is an unclosed group. The pattern's error is answered as invalid input.
  EXPECT_TRUE(tools.call("dev_server_console", R"({"server": "paper", "command": "list", "until": "("})")
                  .starts_with("invalid_input: Invalid regex for until: "));
  EXPECT_EQ(tools.call("dev_server_console", R"({"server": "paper"})"), "invalid_input: `command` is required.");

  // The log view of the current run, numbered, with its footer.
  const std::string logs = tools.call("dev_server_logs", R"({"server": "paper", "grep": "Done", "raw": "true"})");
  EXPECT_TRUE(logs.starts_with("Run 1 (1 kept, the current one): ")) << logs;
  EXPECT_TRUE(RE2::PartialMatch(logs, R"(\n#\d+ \[[^\n]*Done \()")) << logs;
  EXPECT_TRUE(RE2::PartialMatch(logs, R"(\n\(source console, next line #\d+\)$)")) << logs;
  const std::string raw = tools.call("dev_server_logs", R"({"server": "paper", "grep": "Done", "raw": true})");
  EXPECT_TRUE(RE2::PartialMatch(raw, R"(\n\n\[[^\n]*Done \()")) << raw;  // the raw form: no numbers
  EXPECT_TRUE(tools.call("dev_server_logs", R"({"server": "paper", "grep": "("})")
                  .starts_with("invalid_input: Invalid regex for grep: "));

  // "Paper" is the server's name and "paper" its id; the tools find the server by either.
  EXPECT_EQ(ordered_json::parse(tools.call("dev_server_restart", R"({"server": "Paper"})"))["state"], "running");
  const auto taken = ordered_json::parse(tools.call("dev_server_takeover", R"({"server": "paper"})"));
  EXPECT_EQ(taken["state"], "running");  // already here: nothing moves
  EXPECT_EQ(tools.call("dev_server_takeover", R"({"server": "ghost"})"),
            "dev_unknown_server: There's no dev server \"ghost\".");

  // The stop document in its writer's order.
  const std::string stopped = tools.call("dev_server_stop", R"({"server": "paper", "timeout_s": 60})");
  // `stopMs` differs from run to run, so the text is checked up to that number and after it. The
  // input is "stdin" at the end because this manager started the process and can write to it.
  EXPECT_TRUE(stopped.starts_with("{\n  \"serverId\": \"paper\",\n  \"alreadyStopped\": false,\n  \"stopMs\": "))
      << stopped;
  EXPECT_TRUE(stopped.ends_with(",\n  \"via\": \"stdin\"\n}")) << stopped;

  // Started by another manager: its log read from `latest.log`, its stop
  // sent through RCON.
  ASSERT_TRUE(ordered_json::parse(tools.call("dev_server_start", ordered_json{{"server", "paper"}, {"java", java}}.dump()))
                  .is_object());
  {
    // A second manager over the same home finds the running server but has no console of it. The
    // inner scope ends this manager before the first one is asked again.
    auto other = std::move(*new_server_manager(b.home / "dev", with_workspaces({})));
    const ToolContext there(*other);
    const std::string file_log = there.call("dev_server_logs", R"({"server": "paper", "grep": "Done"})");
    // The match is anchored at the start: a log read from the file begins with a numbered line,
    // without the `Run 1` heading seen above.
    EXPECT_TRUE(RE2::PartialMatch(file_log, R"(^#\d+ \[[^\n]*Done \()")) << file_log;
    EXPECT_TRUE(RE2::PartialMatch(file_log, R"(\n\(source file, next line #\d+\)$)")) << file_log;
    const auto by_rcon = ordered_json::parse(there.call("dev_server_stop", R"({"server": "paper"})"));
    EXPECT_EQ(by_rcon["via"], "rcon") << by_rcon;
    EXPECT_EQ(by_rcon["alreadyStopped"], false);
    // The stop went through the other manager, so the first one has to notice the end of its run
    // before the next call can answer `alreadyStopped`.
    ASSERT_TRUE(wait_run_ended(*b.entry->run(), 20s));
  }
  // Stopping a stopped server is a success and takes 0 ms, so here the whole text can be compared.
  const std::string again = tools.call("dev_server_stop", R"({"server": "paper", "timeout_s": 0})");
  EXPECT_EQ(again, "{\n  \"serverId\": \"paper\",\n  \"alreadyStopped\": true,\n  \"stopMs\": 0,\n  \"via\": \"\"\n}");

  // By name, answered with the name as given.
  EXPECT_EQ(tools.call("dev_server_delete", R"({"server": " Paper "})"), "Deleted Paper.");
  // The delete above removed the server from the manager, so the same name is now unknown.
  EXPECT_EQ(tools.call("dev_server_delete", R"({"server": "Paper"})"), "dev_unknown_server: There's no dev server \"Paper\".");
  // A valid `timeout_s` doesn't make up for a missing `server`; the call ends before any stop is
  // tried.
  EXPECT_EQ(tools.call("dev_server_stop", R"({"timeout_s": 5})"), "invalid_input: `server` is required.");
}

}  // namespace
}  // namespace varu::dev
