/*
 * Pins how JSON parameter text becomes typed request records, down to the exact wording of a
 * refusal. The first test sends whole method calls through a host, so a row ends either in the
 * reader's invalid_input text or in a service's refusal, which proves that reading got through.
 * The second skips the host and reads records straight from parsed text, to check defaults,
 * positional lists and conversions that an error text can't show. The last one checks how an
 * asked-for wait is bounded by a limit.
 */
#include "dev/host/methods/params.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "dev/host/methods/method_test_support.h"

namespace varu::dev {
namespace {

// Reduces a call to one comparable text. What an answer holds doesn't matter here, so an outcome
// that begins with "answered" is cut to that word, while a refusal keeps its whole text for a
// letter-for-letter comparison.
struct Host : MethodHost {
  std::string call(std::string_view method, std::string_view params) {
    const std::string out = outcome(method, params);
    return out.starts_with("answered") ? "answered" : out;
  }
};

// Each call fails at its first bad param with the reader's own words; a
// param that reads well lets the call reach its service, whose refusal shows
// how far the call got.
TEST(HostParams, EveryKindReadsExactlyAndRefusesInTheReadersWords) {
  // One host serves the whole table. The rows all end in a refusal, which is what keeps them
  // independent of each other; a row that really changed a server could affect the ones after it.
  Host h;
  struct Case {
    std::string_view method;
    std::string_view params;
    std::string expected;
  };
  // What a row expects when its params read well: no server is called "nope", so the lookup
  // refuses it after the reading is done.
  const std::string unknown = "dev_unknown_server: There's no dev server \"nope\".";
  // Rows sit on the edges of each kind. 18446744073709551615 is the largest u64 and reads; one
  // more fits no integer and is reported as a floating point number, as is 5e2, whose value is
  // whole but whose spelling is not. A null directly under a required key counts as absent, but a
  // null for a text inside a record is a wrong type. Some rows leave serverId out on purpose: the
  // bad param is read before it, so its refusal comes first.
  const std::vector<Case> cases = {
      // texts, flags and counts are never converted
      {"dev_server_get", R"({"serverId": 7})",
       "invalid_input: Invalid `serverId`: invalid type: integer `7`, expected a string."},
      {"dev_server_get", R"({"serverId": ""})", "dev_unknown_server: There's no dev server \"\"."},
      {"dev_server_get", R"({"serverId": null})", "invalid_input: `serverId` is required."},
      {"dev_server_restart", R"({"serverId": "nope", "rebuild": 1})",
       "invalid_input: Invalid `rebuild`: invalid type: integer `1`, expected a boolean."},
      {"dev_server_stop", R"({"timeoutSecs": -1})",
       "invalid_input: Invalid `timeoutSecs`: invalid value: integer `-1`, expected u64."},
      {"dev_server_stop", R"({"timeoutSecs": 1.5})",
       "invalid_input: Invalid `timeoutSecs`: invalid type: floating point `1.5`, expected u64."},
      {"dev_server_stop", R"({"timeoutSecs": 5e2, "serverId": "nope"})",
       "invalid_input: Invalid `timeoutSecs`: invalid type: floating point `500.0`, expected u64."},
      {"dev_server_stop", R"({"timeoutSecs": "30"})",
       "invalid_input: Invalid `timeoutSecs`: invalid type: string \"30\", expected u64."},
      {"dev_server_stop", R"({"timeoutSecs": 18446744073709551615, "serverId": "nope"})", unknown},
      {"dev_server_stop", R"({"timeoutSecs": 18446744073709551616, "serverId": "nope"})",
       "invalid_input: Invalid `timeoutSecs`: invalid type: floating point `1.8446744073709552e+19`, expected u64."},
      {"dev_server_stats", R"({"serverId": "nope", "since": null})", unknown},
      // a record: its fields' kinds, only the inner reason under the key
      {"dev_server_adopt_external", R"({"request": {"name": "a", "address": "b", "rconPort": 65536}})",
       "invalid_input: Invalid `request`: invalid value: integer `65536`, expected u16."},
      {"dev_server_adopt_external", R"({"request": {"name": null, "address": "b"}})",
       "invalid_input: Invalid `request`: invalid type: null, expected a string."},
      {"dev_clients_spawn", R"({"request": {"target": "s", "count": "3"}})",
       "invalid_input: Invalid `request`: invalid type: string \"3\", expected u32."},
      {"dev_clients_spawn", R"({"request": {"names": ["a", 2]}})",
       "invalid_input: Invalid `request`: invalid type: integer `2`, expected a string."},
      {"dev_server_logs", R"({"serverId": "nope", "query": {"tail": -1}})",
       "invalid_input: Invalid `query`: invalid value: integer `-1`, expected usize."},
      {"dev_server_logs", R"({"serverId": "nope", "query": {"tail": 18446744073709551615, "run": null}})", unknown},
      {"dev_server_start", R"({"serverId": "nope", "options": {"wait": null}})",
       "invalid_input: Invalid `options`: invalid type: null, expected a boolean."},
      {"dev_server_start", R"({"serverId": "nope", "options": 5})",
       "invalid_input: Invalid `options`: invalid type: integer `5`, expected struct StartOptions."},
      {"dev_server_start", R"({"serverId": "nope", "options": null})", unknown},
      {"dev_server_create", R"({"spec": {"name": "x", "template": null}})",
       "invalid_input: Invalid `spec`: invalid type: null, expected string or map."},
      {"dev_server_console", R"({"serverId": "nope", "request": {}})",
       "invalid_input: Invalid `request`: missing field `command`."},
      {"dev_server_console", R"({"serverId": "nope", "request": []})",
       "invalid_input: Invalid `request`: invalid length 0, expected struct ConsoleRequest with 4 elements."},
      {"dev_server_console", R"({"serverId": "nope", "request": ["say", null, 1, 2, 3]})",
       "invalid_input: Invalid `request`: invalid length 5, expected fewer elements in array."},
      {"dev_server_console", R"({"serverId": "nope", "request": {"command": "say", "future": [1]}})", unknown},
      {"dev_server_files", R"({"serverId": "nope", "request": []})",
       "invalid_input: Invalid `request`: invalid length 0, expected struct FilesRequest with 5 elements."},
      {"dev_server_files", R"({"serverId": "nope", "request": {"action": "delete"}})",
       "invalid_input: Invalid `request`: unknown variant `delete`, expected one of `list`, `read`, `write`."},
      {"dev_server_files", R"({"serverId": "nope", "request": {"action": "list", "path": null}})",
       "invalid_input: Invalid `request`: invalid type: null, expected a string."},
      // enumerations: exact names, or the one-member object form
      {"dev_server_adopt_folder", R"({"request": {"kind": "Paper"}})",
       "invalid_input: Invalid `request`: unknown variant `Paper`, expected one of `paper`, `velocity`, `vanilla`, "
       "`fabric`."},
      {"dev_server_adopt_folder", R"({"request": {"kind": {"paper": 1}}})",
       "invalid_input: Invalid `request`: invalid type: integer `1`, expected unit."},
      {"dev_server_adopt_folder", R"({"request": {"kind": {}}})",
       "invalid_input: Invalid `request`: invalid value: map, expected map with a single key."},
      {"dev_server_adopt_folder", R"({"request": {"kind": 3}})",
       "invalid_input: Invalid `request`: invalid type: integer `3`, expected string or map."},
      {"dev_workspace_save_manifest", R"({"store": "other"})",
       "invalid_input: Invalid `store`: unknown variant `other`, expected `folder` or `launcher`."},
      {"dev_workspace_deploy", R"({"request": {"mode": "hot"}})",
       "invalid_input: Invalid `request`: unknown variant `hot`, expected one of `reload`, `restart`, `setup`, "
       "`force`."},
      // lists and maps
      {"dev_servers_order", R"({"serverIds": [1]})",
       "invalid_input: Invalid `serverIds`: invalid type: integer `1`, expected a string."},
      {"dev_servers_order", R"({"serverIds": "a"})",
       "invalid_input: Invalid `serverIds`: invalid type: string \"a\", expected a sequence."},
      {"dev_workspace_settings_set", R"({"values": {"a": "1", "b": null}})",
       "invalid_input: Invalid `values`: invalid type: null, expected a string."},
      {"dev_workspace_settings_set", R"({"values": []})",
       "invalid_input: Invalid `values`: invalid type: sequence, expected a map."},
      {"dev_action_run", R"({"args": 5})",
       "invalid_input: Invalid `args`: invalid type: integer `5`, expected a sequence."},
      {"dev_workspace_check", R"({"root": "/x"})", "invalid_input: `manifest` is required."},
  };
  // EXPECT rather than ASSERT, so one wrong text doesn't hide the rows after it; the method and
  // params printed are what identifies the row.
  for (const auto& c : cases) EXPECT_EQ(h.call(c.method, c.params), c.expected) << c.method << " " << c.params;
}

// Reads text as a T without any method call. A refusal is recorded as a test failure and a default
// T is returned, so T must be default constructible. The parsed document ends with this function,
// so T has to own its text and not view into the document.
template <class T>
T read(std::string_view text) {
  auto doc = core::json::Document::parse(text);
  EXPECT_TRUE(doc) << text;
  auto r = core::json::read_as<T>(doc->root());
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

TEST(HostParams, RecordsTakeTheirDefaultsAndThePositionalForm) {
  // Flags whose absence means true, and the template whose absence is empty.
  for (const auto* text : {"{}", R"({"java": null, "cds": null, "future": 1})"}) {
    // Both texts must give the same record: null counts as absent for java and cds, and the
    // unknown key future is passed over.
    const auto o = read<StartOptions>(text);
    EXPECT_TRUE(o.wait && o.with_network) << text;
    EXPECT_FALSE(o.rebuild || o.setup || o.java || o.timeout_secs || o.cds) << text;
  }
  EXPECT_EQ(read<CreateSpec>(R"({"name": "x"})").template_, ServerTemplate::Empty);
  // The object form names the enumerator by its single key, with null as its content, and means
  // the same as the plain text "network".
  EXPECT_EQ(read<CreateSpec>(R"({"template": {"network": null}})").template_, ServerTemplate::Network);

  // A list fills the fields by position and may end early: two elements give path and name, and
  // kind, which has no element, stays empty.
  const auto folder = read<AdoptFolder>(R"(["/srv/mc", "Survival"])");
  EXPECT_EQ(folder.path, "/srv/mc");
  EXPECT_EQ(folder.name, "Survival");
  EXPECT_FALSE(folder.kind);

  // Fields in their wire order, which isn't the structs'.
  const auto console = read<ConsoleRequest>(R"(["say hi", "done", 5, 7])");
  // The two numbers differ so that a swap would show: 5 is the third element and lands in
  // quiet_ms, 7 the fourth and lands in timeout_ms.
  EXPECT_EQ(console.command, "say hi");
  EXPECT_EQ(console.until, "done");
  EXPECT_EQ(console.quiet_ms, 5u);
  EXPECT_EQ(console.timeout_ms, 7u);
  // The five elements are action, path, content, offset and max_bytes; again 3 and 9 differ, to
  // catch fields read in the wrong order.
  const auto files = read<FilesRequest>(R"(["read", "a.txt", "body", 3, 9])");
  EXPECT_EQ(files.action, "read");
  EXPECT_EQ(files.content, "body");
  EXPECT_EQ(files.offset, 3u);
  EXPECT_EQ(files.max_bytes, 9u);
  // The action is kept as text although it is read like an enumeration, so the object form must
  // come out as the bare name.
  EXPECT_EQ(read<FilesRequest>(R"({"action": {"write": null}})").action, "write");

  // A tail past the log service's range reaches it as its largest count.
  EXPECT_EQ(read<LogQuery>(R"({"tail": 18446744073709551615})").tail, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(read<LogQuery>(R"({"tail": 25, "raw": false})").tail, 25);

  // The key bots occurs twice: the list inside scenario stays part of that JSON value, and only
  // the outer 4 fills the field.
  const auto test = read<TestRunRequest>(R"({"scenario": {"bots": [1, 2]}, "bots": 4})");
  // Stops the test here when there is no scenario, as the next line dereferences it.
  ASSERT_TRUE(test.scenario);
  EXPECT_EQ(test.scenario->dump(), R"({"bots":[1,2]})");
  EXPECT_EQ(test.bots, 4u);
  // A null scenario means none given; it must not become a scenario whose value is JSON null.
  EXPECT_FALSE(read<TestRunRequest>(R"({"scenario": null})").scenario);

  const auto spawn = read<SpawnRequest>(R"({"target": "lobby", "lean": false, "names": []})");
  EXPECT_EQ(spawn.lean, false);
  EXPECT_FALSE(read<SpawnRequest>("{}").lean);

  // The text names b before a and still equals a map written the other way round. The empty text
  // is a value and keeps its key.
  const auto map = read<TextMap>(R"({"b": "2", "a": ""})");
  EXPECT_EQ(map, (TextMap{{"a", ""}, {"b", "2"}}));
  EXPECT_TRUE(read<TextMap>("{}").empty());
}

TEST(HostParams, DefaultsAndLimitsOfTheCallers) {
  // No wait asked for means not waiting at all, rather than waiting up to the limit.
  EXPECT_EQ(capped_wait(std::nullopt, 60), std::chrono::seconds(0));
  // The second argument is the limit in seconds, so the smaller one wins: 600 against 60 gives 60,
  // and 1000 against 300 gives 300.
  EXPECT_EQ(capped_wait(600, 60), std::chrono::seconds(60));
  EXPECT_EQ(capped_wait(1000, 300), std::chrono::seconds(300));
}

}  // namespace
}  // namespace varu::dev
