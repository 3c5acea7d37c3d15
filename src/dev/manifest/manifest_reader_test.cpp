/*
 * Runs small YAML texts through the manifest reader and checks both the values that come out and
 * the exact wording of the problems. Accepted texts go to read_workspace_manifest directly;
 * refused ones go through validate_manifest, so that the words around the problem are covered too.
 * The wording matters beyond display, as the search for a problem's place compares and cuts these
 * messages.
 */
#include "dev/manifest/manifest_reader.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "dev/manifest/manifest_load.h"

namespace varu::dev {
namespace {

// The text must be well-formed YAML: a failure to read it is not turned into a manifest problem
// here, so syntax errors can't be tested through this helper.
YamlValue doc(const std::string& text) { return read_yaml_value(text, "varu-dev.yml").value(); }

// The manifest of a text, or its problem as the load reports it.
std::string problem_of(const std::string& text) {
  // This is the path a load takes, so the result carries the file's name in front and a full stop
  // at the end. A text that validates gives "(reads)", which then shows up as the mismatch in a
  // failing case.
  auto loaded = validate_manifest("/ws/shop", doc(text));
  if (loaded) return "(reads)";
  return core::error_user_message(loaded.error());
}

// One manifest uses the short and the long spellings of many sections side by side; the
// expectations below show that both end in the same types.
TEST(ManifestReader, ReadsEverySection) {
  const auto m = read_workspace_manifest(doc(R"(
version: 1
id: shop
servers:
  discover: dev/*
  list: [{path: /abs/lobby, id: lobby, group: net}, [other/game, game]]
  exclude: [old]
  group: "^([a-z]+)-"
  name: "{group}: {id}"
run: {start: java -Xmx2G -jar 'my server.jar', env: {A: 1, B: true}, order: -3, kind: {velocity: ~}}
variants: [{when: {file: velocity.toml}, stop: end, requires: [lobby]}]
overrides: {lobby: {snapshots: true, memory_mb: 2048, java: 21, env: {C: ~}}}
ports: [steward, {type: server_properties, file: config/server.properties}]
actions:
  build: {run: [gradle, 25565, true, ~], params: [mode], timeout_s: 0, env: {X: 2}}
params:
  mode: {values: [a, 1], values_from: {command: ls -1}}
  map: {values_from: maps/*}
profiles: {all: [lobby, game], net: {servers: [lobby], description: Net}}
env_files: .env
env_for: [servers]
settings: {OFFLINE: ~, API_TOKEN: {secret: true, type: {enum: ~}, values: [x], key: OTHER}}
tests: tests/*.json
join: {via: proxy, then: "server {id}"}
clients: {mods: [mods/chatkit, {modrinth: fabric-api}]}
deploy: {projects: plugins/*, then: [a b, [c, d e]], ignore: [], plugins: {reload: [restart, {type: plugman}], no_reload: [1]}}
logs: {hide: [noise], keep_files: 5}
share: {relay: "tunnel:4433", http: [8080, 3000, 8080], udp: {voice: 24454}, links: [[Map, map]]}
)"));
  // Stops the test on a failed read, since everything below dereferences the manifest, and prints
  // the reader's problem.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->servers.discover, (std::vector<std::string>{"dev/*"}));
  // A listed server may be a list instead of a map; its items fill the fields in turn, here path
  // and then id.
  EXPECT_EQ(m->servers.list[1], (ListedServer{.path = "other/game", .id = "game"}));
  // A command given as one text is split at spaces with no regard to quotes, so 'my server.jar'
  // becomes two arguments that keep their quote marks. A path with a space needs the list form.
  EXPECT_EQ(*m->run->start, (std::vector<std::string>{"java", "-Xmx2G", "-jar", "'my", "server.jar'"}));
  // Numbers and booleans become their text in an environment, as the values are strings there.
  EXPECT_EQ(m->run->env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "true"}}));
  EXPECT_EQ(m->run->order, -3);
  // A variant may be written as its name or as a map of that name to null, so `{velocity: ~}`
  // equals `velocity`.
  EXPECT_EQ(m->run->kind, ServerKind::Velocity);
  // The member's name ends in an underscore because `requires` is a keyword since C++20.
  EXPECT_EQ(m->variants[0].requires_, (std::vector<std::string>{"lobby"}));
  // A null value sets the variable to the empty text; at() would throw if the entry had been left
  // out.
  EXPECT_EQ(m->overrides.at("lobby").env.at("C"), "");
  // A plain `steward` gives a source with its defaults, while the map form picks the source by
  // `type` and takes its other keys as settings.
  EXPECT_EQ(m->ports, (std::vector<PortSource>{StewardSource{}, ServerPropertiesSource{"config/server.properties"}}));
  // In a command list the items that aren't text are converted one by one: 25565 and true to their
  // spelling, null to an empty argument that keeps its position.
  EXPECT_EQ(m->actions.at("build").run, (std::vector<std::string>{"gradle", "25565", "true", ""}));
  // A timeout of 0 is kept as a value and isn't taken for one left out.
  EXPECT_EQ(m->actions.at("build").timeout_s, 0u);
  EXPECT_EQ(m->params.at("mode").values, (std::vector<std::string>{"a", "1"}));
  // The command under `values_from` is split at spaces like `start`, while a plain text there, as
  // in `map` below, is a glob.
  EXPECT_EQ(m->params.at("mode").values_from_command, (std::vector<std::string>{"ls", "-1"}));
  EXPECT_EQ(m->params.at("map").values_from_globs, (std::vector<std::string>{"maps/*"}));
  // A bare list is short for a profile with those servers and nothing else set.
  EXPECT_EQ(m->profiles.at("all"), (ProfileSpec{.servers = {"lobby", "game"}}));
  EXPECT_EQ(m->profiles.at("net").description, "Net");
  // A single text stands for a list of one; `tests` uses the same reader.
  EXPECT_EQ(m->env_files, (std::vector<std::string>{".env"}));
  ASSERT_EQ(m->settings.size(), 2u);
  EXPECT_EQ(m->settings[0].key, "API_TOKEN");  // the map key wins, byte order
  EXPECT_EQ(m->settings[0].type, SettingType::Enum);
  EXPECT_TRUE(m->settings[0].secret);
  // A null entry in the settings map declares the setting by its key alone, with defaults for the
  // rest. It comes second though it is written first, since the map form is read in key order.
  EXPECT_EQ(m->settings[1], (SettingSpec{.key = "OFFLINE"}));
  EXPECT_EQ(m->join->then, "server {id}");
  // A bare text is a path to a mod; a Modrinth project needs the map form.
  EXPECT_EQ(m->clients->mods, (std::vector<ClientModSpec>{{ClientModSpec::Kind::Path, "mods/chatkit"},
                                                          {ClientModSpec::Kind::Modrinth, "fabric-api"}}));
  // Each step is one command: the text "a b" is split at the space, whereas the list [c, d e]
  // keeps "d e" as a single argument.
  EXPECT_EQ(m->deploy->then, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d e"}}));
  EXPECT_EQ(m->deploy->ignore, std::vector<std::string>{});
  // The bare `restart` and `{type: plugman}` are both accepted, and a form without further keys
  // equals the default value of its type.
  EXPECT_EQ(*m->deploy->plugins.reload, (std::vector<ReloadVia>{ReloadRestart{}, ReloadPlugman{}}));
  // The number 1 is taken as text here, while `logs.hide`, read by another reader, refuses the
  // same list in the cases below.
  EXPECT_EQ(m->deploy->plugins.no_reload, (std::vector<std::string>{"1"}));
  EXPECT_EQ(m->logs->keep_files, 5u);
  // A list of ports becomes a map in which each port is named by its own digits. The second 8080
  // falls on the same name, so three items leave two entries, in the byte order of the names.
  EXPECT_EQ(m->share->http, (std::map<std::string, std::uint16_t>{{"3000", 3000}, {"8080", 8080}}));
  // A link written as a list gives its label first.
  EXPECT_EQ(m->share->links, (std::vector<ShareLinkSpec>{{"Map", "map"}}));
}

// Each text has one problem, and the whole message is compared, not just a part of it.
TEST(ManifestReader, FirstReadingProblemNamesWhatItMet) {
  // Follows the order of the field list in read_workspace_manifest; a key added or moved there has
  // to be changed here as well.
  const std::string keys =
      "one of `version`, `id`, `name`, `servers`, `run`, `variants`, `overrides`, `ports`, `actions`, `rebuild`, "
      "`setup`, `params`, `profiles`, `env_files`, `env_for`, `env_example`, `settings_store`, `settings`, `tests`, "
      "`join`, `clients`, `deploy`, `logs`, `share`";
  // The problem is a std::string, not a literal, because the first case is put together from
  // `keys` at run time.
  struct Case {
    const char* text;
    std::string problem;
  };
  // A value of the wrong kind is an "invalid type", as 1.0 is for a u32, but a whole number
  // outside the range is an "invalid value": -1 for a u32, or 65536 for a u16, which ends at
  // 65535. An explicit null isn't the same as leaving a key out; `list`, `plugins` and `relay` all
  // refuse it. Problems in actions, profiles and settings start with the entry's path, such as
  // "actions.a.run: ", while many others, such as "missing field `path`", name no place.
  const Case cases[] = {
      {"extra: 1\n", "unknown field `extra`, expected " + keys},
      {"version: 1.0\n", "invalid type: floating point `1.0`, expected u32"},
      {"version: -1\n", "invalid value: integer `-1`, expected u32"},
      {"servers: {dir: x}\n",
       "unknown field `dir`, expected one of `discover`, `list`, `exclude`, `group`, `default_group`, `name`"},
      {"servers: {list: ~}\n", "invalid type: unit value, expected a sequence"},
      {"servers: {exclude: old}\n", "invalid type: string \"old\", expected a sequence"},
      {"servers: {discover: 3}\n", "data did not match any variant of untagged enum Either"},
      {"servers: {list: [lobby]}\n", "invalid type: string \"lobby\", expected struct ListedServer"},
      {"servers: {list: [{id: x}]}\n", "missing field `path`"},
      {"servers: {list: [[]]}\n", "invalid length 0, expected struct ListedServer with 4 elements"},
      {"run: {kind: Paper}\n", "unknown variant `Paper`, expected one of `paper`, `velocity`, `vanilla`, `fabric`"},
      {"run: {kind: 1}\n", "invalid type: integer `1`, expected string or map"},
      {"run: {stop_timeout_s: -1}\n", "invalid value: integer `-1`, expected u64"},
      {"run: {memory_mb: 2.5}\n", "invalid type: floating point `2.5`, expected u32"},
      {"run: {start: [[java]]}\n", "expected text, found [\"java\"]"},
      {"run: {when: {path: x}}\n", "unknown field `path`, expected `file` or `id`"},
      {"variants: {when: {}}\n", "invalid type: map, expected a sequence"},
      {"overrides: [a]\n", "invalid type: sequence, expected a map"},
      {"ports: steward\n", "invalid type: string \"steward\", expected a sequence"},
      {"ports: [{file: x}]\n", "missing field `type`"},
      {"ports: [{type: toml}]\n",
       "unknown variant `toml`, expected one of `server_properties`, `velocity_toml`, `steward`"},
      {"ports: [{type: steward, file: x}]\n", "unknown field `file`, expected one of `config`, `token_file`, `jar`"},
      {"ports: [3]\n", "invalid type: integer `3`, expected internally tagged enum PortSource"},
      // An action's problem names the action and its key.
      {"actions: {a: {args: x}}\n",
       "actions.a: unknown field `args`, expected one of `run`, `description`, `params`, `cwd`, `env`, `timeout_s`, "
       "`stopped`"},
      {"actions: {a: {run: 3}}\n", "actions.a.run: data did not match any variant of untagged enum Either"},
      {"actions: {a: {stopped: ~}}\n", "actions.a.stopped: invalid type: unit value, expected a boolean"},
      {"actions: {a: {timeout_s: 1.5}}\n", "actions.a.timeout_s: invalid type: floating point `1.5`, expected u64"},
      {"actions: {a: {env: {X: [1]}}}\n", "actions.a.env: expected text, found [1]"},
      {"actions: {a: x}\n", "actions.a: invalid type: string \"x\", expected an action: a map with its `run` command"},
      {"actions: {build: 5}\n",
       "actions.build: invalid type: integer `5`, expected an action: a map with its `run` command"},
      {"actions: [a]\n", "invalid type: sequence, expected a map"},
      {"params: {p: {values_from: {}}}\n", "values_from: a glob, { glob: … } or { command: … }"},
      {"params: {p: {values_from: {glob: a, command: b}}}\n", "values_from: a glob, { glob: … } or { command: … }"},
      {"params: {p: {values_from: {command: ''}}}\n", "values_from: a glob, { glob: … } or { command: … }"},
      {"params: {p: {values_from: 1}}\n", "invalid type: integer `1`, expected struct Spec"},
      {"profiles: {p: x}\n", "profiles.p: invalid type: string \"x\", expected struct ProfileSpec"},
      {"profiles: {p: {server: [a]}}\n", "profiles.p: unknown field `server`, expected `servers` or `description`"},
      {"env_files: 3\n", "data did not match any variant of untagged enum Either"},
      {"settings: x\n", "settings: a list or a map"},
      {"settings: [{nope: 1}]\n",
       "settings.0: unknown field `nope`, expected one of `key`, `label`, `description`, `type`, `default`, "
       "`values`, `secret`, `applies`, `affects`"},
      {"settings: {A: {type: integer}}\n",
       "settings.A: unknown variant `integer`, expected one of `bool`, `string`, `number`, `enum`"},
      {"settings: [{key: ~}]\n", "settings.0: invalid type: unit value, expected a string"},
      {"join: {via: a, port: 1}\n", "unknown field `port`, expected one of `via`, `host`, `then`"},
      {"clients: {mods: a}\n", "invalid type: string \"a\", expected a sequence"},
      {"clients: {mods: [{}]}\n", "clients.mods: a path, { path: … } or { modrinth: … }"},
      {"clients: {mods: [{path: a, modrinth: b}]}\n", "clients.mods: a path, { path: … } or { modrinth: … }"},
      {"clients: {mods: [1]}\n", "invalid type: integer `1`, expected struct Spec"},
      {"deploy: {Projects: x}\n",
       "unknown field `Projects`, expected one of `projects`, `build`, `then`, `artifacts`, `ignore`, `overrides`, "
       "`plugins`"},
      {"deploy: {plugins: ~}\n", "invalid type: unit value, expected struct PluginsSpec"},
      {"deploy: {overrides: ~}\n", "invalid type: unit value, expected a map"},
      {"deploy: {then: [5]}\n", "data did not match any variant of untagged enum Either"},
      {"deploy: {plugins: {reload: restart}}\n", "invalid type: string \"restart\", expected a sequence"},
      {"deploy: {plugins: {reload: [Restart]}}\n",
       "unknown variant `Restart`, expected one of `steward`, `plugman`, `restart`"},
      {"deploy: {plugins: {reload: [{type: plugman, tool: x}]}}\n",
       "unknown field `tool`, expected `command` or `jar`"},
      {"deploy: {plugins: {reload: [{tool: x}]}}\n", "missing field `type`"},
      {"deploy: {plugins: {no_reload: x}}\n", "invalid type: string \"x\", expected a sequence"},
      {"deploy: {plugins: {dir: 3}}\n", "invalid type: integer `3`, expected a string"},
      {"logs: {hide: [1]}\n", "data did not match any variant of untagged enum Either"},
      {"share: {relay: ~}\n", "invalid type: unit value, expected a string"},
      {"share: {minecraft: 65536}\n", "invalid value: integer `65536`, expected u16"},
      {"share: {http: 8080}\n", "share.http: a list of ports, or a map of names to ports"},
      {"share: {udp: [1]}\n", "invalid type: sequence, expected a map"},
      {"share: {links: [{prefix: a}]}\n", "missing field `label`"},
  };
  for (const auto& c : cases) {
    // Adds the words that validate_manifest puts around the problem, so the table holds only the
    // reader's own part. The streamed text tells which case failed, and EXPECT lets the remaining
    // ones run.
    EXPECT_EQ(problem_of(c.text), "varu-dev.yml isn't valid: " + c.problem + ".") << c.text;
  }
}

// Covers two allowances: `restart` accepts keys it has no use for, whereas `plugman` refuses an
// unknown one in the cases above, and a section may be a list that fills its fields in order.
TEST(ManifestReader, RestartIgnoresOtherKeysAndSectionsReadFromLists) {
  const auto m =
      read_workspace_manifest(doc("deploy: {plugins: {reload: [{type: restart, command: x}, [steward, my_tool]]}}\n"
                                  "servers: [[a, b]]\nlogs: [[x], 3]\n"));
  ASSERT_TRUE(m) << m.error();
  // `command: x` leaves no trace in the restart entry. In `[steward, my_tool]` the first item
  // picks the kind and the second fills its first field.
  EXPECT_EQ(*m->deploy->plugins.reload, (std::vector<ReloadVia>{ReloadRestart{}, ReloadSteward{"my_tool"}}));
  // The outer list stands for the section and its first item for `discover`, so the inner list is
  // the value and not a second server entry.
  EXPECT_EQ(m->servers.discover, (std::vector<std::string>{"a", "b"}));
  // The 3 lands in keep_days because that is the second field of read_logs; the list may stop
  // there, before keep_files.
  EXPECT_EQ(m->logs->keep_days, 3u);
}

}  // namespace
}  // namespace varu::dev
