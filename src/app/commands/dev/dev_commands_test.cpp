#include "app/commands/dev/dev_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/command_test_support.h"
#include "app/commands/dev/dev_state.h"
#include "app/commands/dispatch_test_support.h"
#include "app/dev_host/real_host_test_support.h"
#include "core/json/param_list.h"
#include "dev/host/dispatch.h"
#include "dev/process/server_files.h"
#include "tests/support/committed_file.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using varu::testing::RecordedRequest;
using varu::testing::Reply;

const std::string kToken(64, 'd');

TEST(DevForwarding, EveryRowIsAHostMethodAndARegisteredTask) {
  std::set<std::string_view> host(dev::host_method_names().begin(), dev::host_method_names().end());
  std::map<std::string_view, int> groups;
  std::set<std::string_view> names;
  for (const ForwardedCommand& c : forwarded_dev_commands()) {
    EXPECT_TRUE(host.contains(c.name)) << c.name << " isn't a host method";
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
    ++groups[c.group];
    const CommandRow* row = command_table().find(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->mode, RunMode::Task) << c.name;
  }
  EXPECT_EQ(names.size(), 73u);
  EXPECT_EQ(groups, (std::map<std::string_view, int>{{"dev", 62}, {"dev_clients", 6}, {"dev_tests", 5}}));
  // Answered by the application itself, never forwarded.
  for (const char* own : {"dev_client_watch", "dev_client_watch_ack", "dev_host_shutdown"})
    EXPECT_FALSE(names.contains(own)) << own;
}

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "Text";
    case ArgKind::OptionalText: return "OptionalText";
    case ArgKind::Flag: return "Flag";
    case ArgKind::OptionalFlag: return "OptionalFlag";
    case ArgKind::OptionalCount: return "OptionalCount";
    case ArgKind::OptionalTexts: return "OptionalTexts";
    case ArgKind::Value: return "Value";
    case ArgKind::OptionalValue: return "OptionalValue";
    case ArgKind::DryRun: return "DryRun";
  }
  return "?";
}

// The forwarded rows, each with its arguments in reading order and their
// kinds, held to the checked-in text (one line per row).
TEST(DevForwarding, RowsKeepTheirArguments) {
  const char* root = std::getenv("VARU_TEST_SOURCE_DIR");
  const fs::path file = fs::path(root ? root : fs::current_path().string()) / "src" / "app" / "commands" / "dev" /
                        "testdata" / "forwarded_commands.txt";
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file << " not found (VARU_TEST_SOURCE_DIR names the source tree)";
  std::stringstream expected;
  expected << in.rdbuf();
  std::string actual;
  for (const ForwardedCommand& c : forwarded_dev_commands()) {
    actual += std::string(c.name) + " " + std::string(c.group);
    for (const ForwardedArg& arg : forwarded_args(c)) actual += " " + std::string(arg.key) + ":" + std::string(kind_name(arg.kind));
    actual += "\n";
  }
  EXPECT_EQ(actual, expected.str());
}

// A row sends every described key it doesn't withhold, once; the keys
// withheld are the host's and are exactly these five.
TEST(DevForwarding, RowsDepartFromTheHostsDescriptionOnlyAsTheySay) {
  std::map<std::string_view, std::vector<std::string_view>> withheld;
  for (const ForwardedCommand& c : forwarded_dev_commands()) {
    const auto described = dev::host_method_params(c.name);
    ASSERT_TRUE(described) << c.name;
    std::set<std::string_view> keys;
    for (const auto& spec : *described) keys.insert(spec.key);
    std::set<std::string_view> sent;
    for (const ForwardedArg& arg : forwarded_args(c)) EXPECT_TRUE(sent.insert(arg.key).second) << c.name << " " << arg.key;
    for (const std::string_view key : c.withheld) {
      EXPECT_TRUE(keys.contains(key)) << c.name << " withholds " << key << ", which the host doesn't read";
      EXPECT_FALSE(sent.contains(key)) << c.name << " " << key;
      withheld[c.name].push_back(key);
      sent.insert(key);
    }
    EXPECT_EQ(sent, keys) << c.name;
    for (const ForwardedArg& own : c.kinds) EXPECT_TRUE(keys.contains(own.key)) << c.name << " " << own.key;
  }
  EXPECT_EQ(withheld, (std::map<std::string_view, std::vector<std::string_view>>{
                          {"dev_server_stop", {"timeoutSecs"}},
                          {"dev_server_call", {"timeoutSecs"}},
                          {"dev_client_call", {"timeoutSecs"}},
                          {"dev_test_status", {"waitS"}},
                          {"dev_clients_stop", {"owner"}},
                      }));
}

std::string_view param_kind_name(core::json::ParamKind kind) {
  using core::json::ParamKind;
  switch (kind) {
    case ParamKind::Text: return "text";
    case ParamKind::Flag: return "flag";
    case ParamKind::Count: return "count";
    case ParamKind::Texts: return "texts";
    case ParamKind::Choice: return "choice";
    case ParamKind::Value: return "value";
    case ParamKind::Record: return "record";
  }
  return "?";
}

ordered_json param_json(const core::json::ParamSpec& spec) {
  ordered_json out = ordered_json::object();
  out["kind"] = param_kind_name(spec.kind);
  out["required"] = spec.required;
  if (!spec.words.empty()) {
    ordered_json words = ordered_json::array();
    for (const std::string_view word : spec.words) words.push_back(word);
    out["words"] = std::move(words);
  }
  if (!spec.fields.empty()) {
    ordered_json fields = ordered_json::object();
    for (const auto& field : spec.fields) fields[std::string(field.key)] = param_json(field);
    out["fields"] = std::move(fields);
  }
  return out;
}

// Every command's arguments as they are described (kind, whether it must be
// given, a choice's words, a request record's own fields), in reading
// order: the forwarded dev commands' as the host describes them, then every
// other row that describes its own, by name. Held to
// web/tests/records/params.json: the web suite holds the argument types of
// web/src/lib/commands.ts to that file.
ordered_json command_params_description() {
  ordered_json out = ordered_json::object();
  std::set<std::string_view> forwarded;
  for (const ForwardedCommand& c : forwarded_dev_commands()) {
    forwarded.insert(c.name);
    const auto described = dev::host_method_params(c.name).value_or(std::span<const core::json::ParamSpec>());
    ordered_json params = ordered_json::object();
    for (const ForwardedArg& arg : forwarded_args(c))
      for (const auto& spec : described)
        if (spec.key == arg.key) params[std::string(spec.key)] = param_json(spec);
    out[std::string(c.name)] = std::move(params);
  }
  for (const auto& [name, row] : command_table().rows()) {
    if (forwarded.contains(name) || !row.params) continue;
    ordered_json params = ordered_json::object();
    for (const auto& spec : *row.params) params[std::string(spec.key)] = param_json(spec);
    out[name] = std::move(params);
  }
  return out;
}

// Only the forwarded dev commands, whose params the host describes, leave
// their rows without a description of their own.
TEST(CommandTable, EveryOtherRowDescribesItsArguments) {
  std::set<std::string_view> forwarded;
  for (const ForwardedCommand& c : forwarded_dev_commands()) forwarded.insert(c.name);
  for (const auto& [name, row] : command_table().rows())
    EXPECT_EQ(row.params.has_value(), !forwarded.contains(name)) << name;
}

TEST(CommandTable, ParamsMatchTheCommittedFile) {
  varu::testing::expect_committed_file(
      command_params_description().dump(2) + "\n", fs::path("web") / "tests" / "records" / "params.json",
      "a command's params changed: regenerate with VARU_WRITE_RECORDS=1 VARU_TEST_SOURCE_DIR=$PWD "
      "build/asan/varu_app_tests --gtest_filter=CommandTable.ParamsMatchTheCommittedFile, then hold "
      "web/src/lib/commands.ts to it (npm --prefix web test)");
}

// A host that answers every call as `on_call` says, named by `host.json`
// (its pid is this process's, and its port is checked against it).
class DevForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "dev");
    ASSERT_TRUE(host.announce(dir / "dev", static_cast<std::uint32_t>(::getpid())));
    app.state().manage(std::make_shared<DevState>(client(dir / "dev")));
  }

  std::shared_ptr<HostClient> client(const fs::path& dev) {
    return new_host_client(dev, HostLaunch{"/bin/sh", {"-c", "echo started >> " + (dev / "starts").string()}},
                           HostWaits{.start = std::chrono::seconds(2)},
                           [](std::uint16_t port, pid_t) { return core::loopback_port_owner(port, ::getpid()); });
  }

  CommandOutput call(const std::string& name, const json& args = json::object()) {
    return testing::call_command(app, command_table(), name, args);
  }
  // The params of the host's last call, after checking its method.
  json last_params(const std::string& method) {
    const auto calls = host.server().requests("/api/call");
    if (calls.empty()) return "no call";
    const auto body = json::parse(calls.back().body);
    EXPECT_EQ(body["method"], method);
    return body["params"];
  }

  varu::testing::TempDir dir;
  varu::testing::FakeHost host{kToken, [] { return static_cast<std::uint32_t>(::getpid()); }};
  desktop::App app{desktop::AppConfig{}, nullptr};
};

// Each row with its least arguments: every key sent, the absent optional
// ones as null.
TEST_F(DevForwardingTest, EachCommandSendsOneMemberPerArgument) {
  const struct {
    const char* name;
    const char* args;
    const char* params;
  } rows[] = {
      {"dev_settings_get", R"({"extra":1})", R"({})"},
      {"dev_settings_set", R"({"patch":{"portBase":1}})", R"({"patch":{"portBase":1}})"},
      {"dev_eula_accept", R"({})", R"({})"},
      {"dev_mcp_start", R"({})", R"({})"},
      {"dev_mcp_info", R"({})", R"({})"},
      {"dev_mcp_stop", R"({})", R"({})"},
      {"dev_share_on", R"({})", R"({"workspaceId":null,"waitS":null})"},
      {"dev_share_off", R"({})", R"({"workspaceId":null})"},
      {"dev_share_status", R"({})", R"({"workspaceId":null})"},
      {"dev_targets_list", R"({})", R"({})"},
      {"dev_host_info", R"({})", R"({})"},
      {"dev_resume", R"({})", R"({"options":null})"},
      {"dev_resume_info", R"({})", R"({})"},
      {"dev_status", R"({})", R"({})"},
      {"dev_agent_setup", R"({"dir":"/w"})",
       R"({"dir":"/w","agentsMd":null,"force":null,"throughLinks":null,"replaceOutside":null,"trustFolder":null})"},
      {"dev_clean", R"({})", R"({"dryRun":false})"},
      {"dev_servers_list", R"({"serverId":"a"})", R"({})"},
      {"dev_server_get", R"({"serverId":"a"})", R"({"serverId":"a"})"},
      {"dev_server_stats", R"({"serverId":"a"})", R"({"serverId":"a","since":null})"},
      {"dev_server_create", R"({"spec":{"name":"A"}})", R"({"spec":{"name":"A"}})"},
      {"dev_server_adopt_folder", R"({"request":"/srv"})", R"({"request":"/srv"})"},
      {"dev_server_adopt_scan", R"({"path":"/srv"})", R"({"path":"/srv"})"},
      {"dev_server_adopt_external", R"({"request":{"address":"h:1"}})", R"({"request":{"address":"h:1"}})"},
      {"dev_server_start", R"({"serverId":"a"})", R"({"serverId":"a","options":null})"},
      {"dev_server_stop", R"({"serverId":"a","timeoutSecs":5})", R"({"serverId":"a","force":null})"},
      {"dev_server_stop", R"({"serverId":"a","force":true})", R"({"serverId":"a","force":true})"},
      {"dev_server_restart", R"({"serverId":"a"})", R"({"serverId":"a","rebuild":null})"},
      {"dev_server_takeover", R"({"serverId":"a"})", R"({"serverId":"a"})"},
      {"dev_server_delete", R"({"serverId":"a"})", R"({"serverId":"a"})"},
      {"dev_server_use_folder", R"({"serverId":"a"})",
       R"({"serverId":"a","confirm":null,"identity":null,"trustFolder":null})"},
      {"dev_server_use_folder", R"({"serverId":"a","confirm":true,"identity":"1:2","trustFolder":true})",
       R"({"serverId":"a","confirm":true,"identity":"1:2","trustFolder":true})"},
      {"dev_server_send", R"({"serverId":"a","command":"list"})", R"({"serverId":"a","command":"list"})"},
      {"dev_server_console", R"({"serverId":"a","request":["list"]})", R"({"serverId":"a","request":["list"]})"},
      {"dev_server_logs", R"({"serverId":"a"})", R"({"serverId":"a","query":null})"},
      {"dev_server_exceptions", R"({"serverId":"a"})", R"({"serverId":"a","fromSeq":null,"run":null})"},
      {"dev_server_runs", R"({"serverId":"a"})", R"({"serverId":"a"})"},
      {"dev_server_runs_clear", R"({"serverId":"a"})", R"({"serverId":"a"})"},
      {"dev_server_files", R"({"serverId":"a","request":{"action":"list"}})",
       R"({"serverId":"a","request":{"action":"list"}})"},
      {"dev_server_call", R"({"serverId":"a"})", R"({"serverId":"a","tool":null,"arguments":null})"},
      {"dev_project_link", R"({"serverId":"a","spec":{"path":"/p"}})", R"({"serverId":"a","spec":{"path":"/p"}})"},
      {"dev_project_unlink", R"({"serverId":"a","projectId":"p"})", R"({"serverId":"a","projectId":"p"})"},
      {"dev_project_watch", R"({"serverId":"a","projectId":"p","watch":false})",
       R"({"serverId":"a","projectId":"p","watch":false})"},
      {"dev_deploy", R"({"serverId":"a","projectId":"p"})",
       R"({"serverId":"a","projectId":"p","build":null,"runId":null,"trustFolder":null})"},
      {"dev_deploy", R"({"serverId":"a","projectId":"p","build":true,"runId":"r1"})",
       R"({"serverId":"a","projectId":"p","build":true,"runId":"r1","trustFolder":null})"},
      {"dev_snapshots_list", R"({"serverId":"a"})", R"({"serverId":"a"})"},
      {"dev_snapshot_create", R"({"serverId":"a","name":"s"})",
       R"({"serverId":"a","name":"s","pluginData":null,"trustFolder":null})"},
      {"dev_snapshot_restore", R"({"serverId":"a","name":"s"})",
       R"({"serverId":"a","name":"s","restart":null,"trustFolder":null})"},
      {"dev_snapshot_delete", R"({"serverId":"a","name":"s"})", R"({"serverId":"a","name":"s"})"},
      {"dev_workspaces_list", R"({})", R"({})"},
      {"dev_workspace_add", R"({"path":"/w"})", R"({"path":"/w"})"},
      {"dev_workspace_reload", R"({"force":true})", R"({})"},
      {"dev_workspace_remove", R"({"workspaceId":"w"})", R"({"workspaceId":"w"})"},
      {"dev_workspace_detect", R"({"path":"/w"})", R"({"path":"/w"})"},
      {"dev_workspace_save_manifest", R"({"root":"/w","manifest":"m"})",
       R"({"root":"/w","manifest":"m","store":null,"overwrite":null,"throughLinks":null,"replaceOutside":null,"trustFolder":null})"},
      {"dev_workspace_check", R"({"manifest":"m"})", R"({"manifest":"m","root":null})"},
      {"dev_workspace_settings_get", R"({})", R"({"workspaceId":null,"reveal":null})"},
      {"dev_workspace_settings_set", R"({"values":7})",
       R"({"workspaceId":null,"values":7,"apply":null,"throughLinks":null,"trustFolder":null})"},
      {"dev_workspace_settings_plan", R"({})", R"({"workspaceId":null,"keys":null})"},
      {"dev_workspace_settings_apply", R"({"keys":["a","b"]})", R"({"workspaceId":null,"keys":["a","b"]})"},
      {"dev_workspace_param_values", R"({"param":"p"})", R"({"workspaceId":null,"param":"p"})"},
      {"dev_action_run", R"({"action":"build"})",
       R"({"action":"build","workspaceId":null,"serverId":null,"args":null,"runId":null})"},
      {"dev_action_cancel", R"({"runId":"r1"})", R"({"runId":"r1"})"},
      {"dev_profile_start", R"({"profile":"p","options":null})",
       R"({"profile":"p","workspaceId":null,"options":null})"},
      {"dev_profile_stop", R"({"profile":"p"})", R"({"profile":"p","workspaceId":null})"},
      {"dev_mods_install", R"({"request":null})", R"({"workspaceId":null,"request":null})"},
      {"dev_clients_list", R"({})", R"({})"},
      {"dev_client_stats", R"({"clientId":"c"})", R"({"clientId":"c","since":null})"},
      {"dev_clients_spawn", R"({"request":{"target":"a"}})", R"({"request":{"target":"a"}})"},
      {"dev_clients_stop", R"({"owner":"x"})", R"({"clientId":null})"},
      {"dev_client_screenshot", R"({"clientId":"c"})", R"({"clientId":"c"})"},
      {"dev_client_call", R"({"clientId":"c"})", R"({"clientId":"c","tool":null,"arguments":null})"},
      {"dev_tests_list", R"({})", R"({})"},
      {"dev_test_status", R"({"waitS":5})", R"({"runId":null})"},
      {"dev_test_report", R"({"runId":"r1"})", R"({"runId":"r1"})"},
      {"dev_test_run", R"({"request":null})", R"({"request":null})"},
      {"dev_test_cancel", R"({"runId":null})", R"({"runId":null})"},
  };
  std::set<std::string> seen;
  for (const auto& r : rows) {
    const auto out = call(r.name, json::parse(r.args));
    EXPECT_TRUE(out) << r.name << ": " << testing::code_of(out);
    EXPECT_EQ(out.value_or(""), "\"pong\"") << r.name;
    EXPECT_EQ(last_params(r.name), json::parse(r.params)) << r.name << " " << r.args;
    seen.insert(r.name);
  }
  for (const ForwardedCommand& c : forwarded_dev_commands())
    EXPECT_TRUE(seen.contains(std::string(c.name))) << c.name << " has no case";
}

// The argument kinds: what each accepts, sends, and refuses before anything
// reaches the host.
TEST_F(DevForwardingTest, ArgumentsAreReadByTheirKinds) {
  const struct {
    const char* name;
    const char* args;
    const char* params;  // null: refused
  } cases[] = {
      {"dev_clean", R"({"dryRun":null})", R"({"dryRun":false})"},
      {"dev_clean", R"({"dryRun":true})", R"({"dryRun":true})"},
      {"dev_clean", R"({"dryRun":"yes"})", nullptr},
      {"dev_share_on", R"({"waitS":0})", R"({"workspaceId":null,"waitS":0})"},
      {"dev_share_on", R"({"waitS":18446744073709551615})", R"({"workspaceId":null,"waitS":18446744073709551615})"},
      {"dev_share_on", R"({"waitS":-1})", nullptr},
      {"dev_share_on", R"({"waitS":2.5})", nullptr},
      {"dev_share_on", R"({"waitS":3.0})", nullptr},
      {"dev_share_on", R"({"waitS":"3"})", nullptr},
      {"dev_server_exceptions", R"({"serverId":"a","fromSeq":-1})", nullptr},
      {"dev_server_stats", R"({"serverId":"a","since":0})", R"({"serverId":"a","since":0})"},
      {"dev_server_get", R"({"serverId":5})", nullptr},
      {"dev_server_get", R"({"serverId":null})", nullptr},
      {"dev_server_get", R"({})", nullptr},
      {"dev_server_create", R"({})", nullptr},
      {"dev_server_create", R"({"spec":null})", R"({"spec":null})"},
      {"dev_server_send", R"({"serverId":"a","command":5})", nullptr},
      {"dev_project_watch", R"({"serverId":"a","projectId":"p","watch":null})", nullptr},
      {"dev_project_watch", R"({"serverId":"a","projectId":"p"})", nullptr},
      {"dev_agent_setup", R"({"dir":"/w","agentsMd":"yes"})", nullptr},
      {"dev_action_run", R"({"action":"a","args":["x",1]})", nullptr},
      {"dev_action_run", R"({"action":"a","args":"x"})", nullptr},
      {"dev_action_cancel", R"({})", nullptr},
      {"dev_test_report", R"({"runId":7})", nullptr},
      {"dev_server_start", R"({"serverId":"a","options":{}})", R"({"serverId":"a","options":{}})"},
      // A value goes as given, members the host doesn't read included.
      {"dev_server_logs", R"({"serverId":"a","query":{"tail":5,"odd":[1,{"x":null}]}})",
       R"({"serverId":"a","query":{"tail":5,"odd":[1,{"x":null}]}})"},
      {"dev_resume", R"({"options":[1,2.5,"x",true,null]})", R"({"options":[1,2.5,"x",true,null]})"},
  };
  for (const auto& c : cases) {
    host.server().clear_requests();
    const auto out = call(c.name, json::parse(c.args));
    if (!c.params) {
      EXPECT_EQ(testing::code_of(out), "refused") << c.name << " " << c.args;
      EXPECT_EQ(host.server().requests().size(), 0u) << c.name << " " << c.args;
      continue;
    }
    EXPECT_TRUE(out) << c.name << " " << c.args << ": " << testing::code_of(out);
    EXPECT_EQ(last_params(c.name), json::parse(c.params)) << c.name << " " << c.args;
  }
  // The refusal is the dispatcher's own text.
  const auto refused = call("dev_share_on", json{{"waitS", -1}});
  ASSERT_FALSE(refused);
  const auto* text = std::get_if<Refusal>(&refused.error());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text.rfind("invalid args `waitS` for command `dev_share_on`: ", 0), 0u) << text->text;
}

TEST_F(DevForwardingTest, ARefusedArgumentStartsNoHost) {
  varu::testing::TempDir other;
  fs::create_directories(other / "dev");
  desktop::App bare{desktop::AppConfig{}, nullptr};
  bare.state().manage(std::make_shared<DevState>(client(other / "dev")));
  const auto out = testing::call_command(bare, command_table(), "dev_server_get", json{{"serverId", 1}});
  EXPECT_EQ(testing::code_of(out), "refused");
  EXPECT_FALSE(fs::exists(other / "dev" / "starts"));
  // Without arguments a host is looked for, and started when none answers.
  const auto started = testing::call_command(bare, command_table(), "dev_status");
  EXPECT_EQ(testing::code_of(started), "dev_host_failed");
  EXPECT_TRUE(fs::exists(other / "dev" / "starts"));
}

TEST_F(DevForwardingTest, ResultsAndHostErrorsPassThroughWithTheirParams) {
  const struct {
    const char* answer;
    const char* result;  // null: failed with `code`
    const char* code;
    const char* message;
    const char* params = "{}";  // the failure's params as the page gets them
  } cases[] = {
      {R"({"ok":true,"result":null})", "null", nullptr, nullptr},
      {R"({"ok":true,"result":[]})", "[]", nullptr, nullptr},
      {R"({"ok":true,"result":"text"})", "\"text\"", nullptr, nullptr},
      {R"({"ok":true,"result":{"b":1,"a":[2.5,18446744073709551615]}})", R"({"b":1,"a":[2.5,18446744073709551615]})",
       nullptr, nullptr},
      {R"({"ok":true})", "null", nullptr, nullptr},
      {R"({"ok":"yes","result":1})", nullptr, "dev_host_error", "The dev host failed."},
      {R"({"ok":1,"result":1})", nullptr, "dev_host_error", "The dev host failed."},
      {R"({"ok":false})", nullptr, "dev_host_error", "The dev host failed."},
      // The page words the host's error with its params, not with a guess.
      {R"({"ok":false,"error":{"code":"dev_java_unavailable","params":{"major":21},"message":"The server needs Java 21."}})",
       nullptr, "dev_java_unavailable", "The server needs Java 21.", R"({"major":21})"},
      {R"({"ok":false,"error":{"code":"dev_unknown_server","params":{"id":"a"},"message":"There's no dev server \"a\".","detail":"d"}})",
       nullptr, "dev_unknown_server", "There's no dev server \"a\".", R"({"id":"a"})"},
  };
  for (const auto& c : cases) {
    host.set_on_call([answer = c.answer](const RecordedRequest&) {
      return Reply{.body = answer, .content_type = "application/json"};
    });
    const auto out = call("dev_server_get", json{{"serverId", "a"}});
    if (c.result) {
      ASSERT_TRUE(out) << c.answer << ": " << testing::code_of(out);
      EXPECT_EQ(json::parse(*out), json::parse(c.result)) << c.answer;
      continue;
    }
    ASSERT_FALSE(out) << c.answer;
    const auto* error = std::get_if<core::CommandError>(&out.error());
    ASSERT_NE(error, nullptr) << c.answer;
    EXPECT_EQ(error->code, c.code) << c.answer;
    EXPECT_EQ(error->message, c.message) << c.answer;
    const auto written = write_command_error(*error);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value("params", ordered_json::object()).dump(), json::parse(c.params).dump()) << written->dump();
  }
  const auto last = call("dev_server_get", json{{"serverId", "a"}});
  ASSERT_FALSE(last);
  const auto* error = std::get_if<core::CommandError>(&last.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->detail, "d");
}

// The real host, started by the first dev command through the dispatcher's
// gate with dev mode on; the host's own answers and refusals come back as
// they are. Whatever the outcome, the hosts it started end with the test.
class DevCommandsWithTheLauncher : public testing::CommandFixture {
 protected:
  void TearDown() override { varu::testing::stop_real_hosts(dir / "dev"); }
};

TEST_F(DevCommandsWithTheLauncher, CommandsReachTheRealHost) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  if (!fs::exists(exe)) GTEST_SKIP() << "the launcher isn't built";
  auto settings = core_->settings();
  settings.dev_mode = true;
  core_->replace_settings(settings);
  auto host_client = new_host_client(dir / "dev", dev_host_launch(exe), HostWaits{.start = std::chrono::seconds(60)});
  app.state().manage(std::make_shared<DevState>(host_client));

  const auto got = call("dev_settings_get");
  ASSERT_TRUE(got.ok) << got.text << "\n" << varu::testing::TempDir::read(dir / "logs" / "dev-host.log");
  EXPECT_TRUE(got.value.is_object());
  EXPECT_EQ(call("dev_servers_list").value, json::array());
  EXPECT_EQ(call("dev_server_runs_clear", {{"serverId", "ghost"}}).value,
            (json{{"code", "dev_unknown_server"}, {"message", "There's no dev server \"ghost\"."}}));
  EXPECT_EQ(call("dev_server_create", {{"spec", nullptr}}).value,
            (json{{"code", "invalid_input"}, {"message", "`spec` is required."}}));
  EXPECT_EQ(call("dev_server_console", {{"serverId", "x"}, {"request", {"say", nullptr, 1, 2, 3}}}).value["message"],
            "Invalid `request`: invalid length 5, expected fewer elements in array.");
  EXPECT_EQ(call("dev_test_report", {{"runId", "../x"}}).value["message"], "\"../x\" isn't a run id.");
  const auto info = call("dev_host_info");
  ASSERT_TRUE(info.ok) << info.text;
  auto host = ensure_host_started(*host_client);
  ASSERT_TRUE(host);
  EXPECT_EQ(info.value["pid"], host->info.pid);
  EXPECT_EQ(info.value["token"], host->info.token);

  ASSERT_TRUE(call_host_method(*host_client, "dev_host_shutdown", ordered_json{{"stopServers", false}}));
  EXPECT_TRUE(
      varu::testing::eventually([&] { return !dev::pid_alive(host->info.pid); }, varu::testing::timeouts::launcher()));
}

}  // namespace
}  // namespace varu::app
