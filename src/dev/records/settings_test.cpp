/*
 * Takes `DevSettings` through a real `dev.json` in a temporary home and checks what loading,
 * writing and patching accept, refuse and keep. Loading tests put a text in the home and look at
 * the record or the error that comes back; writing tests compare the file's text, in part or byte
 * for byte. Patch tests work on a record in memory and touch no file. Expected texts come from the
 * literal below and from the committed samples, so a change to the keys, defaults or layout has to
 * be carried into both.
 */
#include "dev/records/settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <string>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;
using testing::TempDir;

// Compared byte for byte after one port is swapped in, so the indentation, the key order and the
// missing final line feed all count. A field added to the record needs its line here, at the same
// place in the order.
constexpr std::string_view kDefaultsFile = R"({
  "stewardServerJar": null,
  "stewardClientJar": null,
  "stewardClientDir": null,
  "stewardRepo": "varu-launcher/steward",
  "eulaAcceptedAt": null,
  "portBase": 25700,
  "memoryFloorMb": 6144,
  "mcpPort": null,
  "leanClientMb": 900,
  "workspaces": [],
  "mcpToken": null,
  "clientIdleMinutes": 30,
  "workspaceSettings": {},
  "workspaceManifests": {}
})";

TEST(DevSettingsFile, MissingFileGivesTheDefaultsAndIsNotCreated) {
  TempDir home;
  auto s = load_dev_settings(home.path());
  ASSERT_TRUE(s) << s.error().to_string();
  // This comparison follows along when a default in the struct changes; the literal numbers below
  // it pin the values themselves.
  EXPECT_EQ(*s, DevSettings{});
  EXPECT_EQ(s->port_base, 25700);
  EXPECT_EQ(s->memory_floor_mb, 6144u);
  EXPECT_EQ(s->lean_client_mb, 900u);
  EXPECT_EQ(s->client_idle_minutes, 30u);
  EXPECT_FALSE(s->mcp_port || s->mcp_token);
  EXPECT_FALSE(std::filesystem::exists(home / "dev.json"));
}

TEST(DevSettingsFile, OnlyPortBaseLoadsAndRewritesWithAllKeysPrivately) {
  TempDir home;
  // The unknown key holds an object with a list inside, so skipping it means passing over a whole
  // nested value and not just a single word.
  home.write("dev.json", R"({"portBase": 30000, "someday": {"x": [1, 2]}})");
  auto s = load_dev_settings(home.path());
  ASSERT_TRUE(s) << s.error().to_string();
  DevSettings want;
  want.port_base = 30000;
  EXPECT_EQ(*s, want);

  // An empty patch sends the record through the patch's rewrite and reread without changing a
  // value, so the file below shows the result of load, patch and write together.
  ASSERT_TRUE(apply_dev_settings_patch(*s, ordered_json::object()));
  ASSERT_TRUE(write_dev_settings(*s, home.path()));
  std::string expected(kDefaultsFile);
  // `25700` occurs once in the text and both numbers have five digits, so the port is the only
  // difference from the defaults.
  expected.replace(expected.find("25700"), 5, "30000");
  EXPECT_EQ(TempDir::read(home / "dev.json"), expected);  // the unknown key is gone, no final line feed
  struct stat st {};
  ASSERT_EQ(::stat((home / "dev.json").c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also carries and leaves the permissions of
  // owner, group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DevSettingsFile, WritesEveryFieldInOrder) {
  TempDir home;
  DevSettings s;
  s.steward_server_jar = "/jars/steward.jar";
  s.mcp_port = 25800;
  s.mcp_token = "tab\tand \"quote\"";
  // The list is out of alphabetical order and must stay so, while the map keys below, also set as
  // b then a, must come out as a then b.
  s.workspaces = {"/w/b", "/w/a"};
  s.workspace_settings["b"]["x"] = "1";
  s.workspace_settings["a"] = {};
  s.workspace_manifests["/w/b"] = "servers: {}\n";
  ASSERT_TRUE(write_dev_settings(s, home.path()));
  const std::string text = TempDir::read(home / "dev.json");
  EXPECT_NE(text.find("\"mcpToken\": \"tab\\tand \\\"quote\\\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"workspaces\": [\n    \"/w/b\",\n    \"/w/a\"\n  ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"workspaceSettings\": {\n    \"a\": {},\n    \"b\": {\n      \"x\": \"1\"\n    }\n  }"),
            std::string::npos)
      << text;
  auto back = load_dev_settings(home.path());
  ASSERT_TRUE(back) << back.error().to_string();
  // The substring checks above cover only the escapes, the list and one map; this comparison
  // covers the remaining fields too.
  EXPECT_EQ(*back, s);
}

// Settings read from a JSON text.
core::Result<DevSettings> json_settings(std::string_view text) {
  // The folder only has to last for the call: the returned record owns its strings and doesn't
  // refer to the file.
  TempDir home;
  home.write("dev.json", std::string(text));
  return load_dev_settings(home.path());
}

// Every field set away from its default, maps nested and a text that
// needs escapes.
DevSettings full_sample() {
  // Must agree with the committed `settings_full.json`, so changing a value here means changing
  // that sample as well. A new field belongs here with a value other than its default, or the
  // round trip can't tell a lost field from a kept one.
  DevSettings s;
  s.steward_server_jar = "/jars/steward-server.jar";
  s.steward_client_jar = "/jars/steward-client.jar";
  s.steward_client_dir = "/src/steward/build/libs";
  s.steward_repo = "someone/steward-fork";
  s.eula_accepted_at = "2026-03-04T05:06:07.890Z";
  s.port_base = 30000;
  s.memory_floor_mb = 8192;
  s.mcp_port = 25800;
  s.lean_client_mb = 1200;
  s.workspaces = {"/w/b", "/w/a \u00e9"};
  s.mcp_token = "tab\tand \"quote\" \u00e9t\u00e9";
  s.client_idle_minutes = 0;
  s.workspace_settings["/w/b"] = {{"memory", "2048"}, {"java", "/usr/bin/java"}};
  s.workspace_settings["/w/a \u00e9"] = {};
  s.workspace_manifests["/w/b"] = "servers:\n  lobby: {}\n";
  return s;
}

// dev.json files as the writer wrote them when they were committed read back
// to the record and write back byte for byte.
TEST(DevSettingsFile, CommittedFilesReadAndWriteBackUnchanged) {
  const std::pair<const char*, DevSettings> cases[] = {
      {"src/dev/records/testdata/settings_full.json", full_sample()},
      {"src/dev/records/testdata/settings_bare.json", DevSettings{}},
  };
  for (const auto& [file, record] : cases) {
    SCOPED_TRACE(file);
    TempDir fresh;
    // This first write only produces the text handed to `committed_sample`. The sample is then
    // loaded from a second home, so the record compared below comes from the sample's text and not
    // from the file just written.
    ASSERT_TRUE(write_dev_settings(record, fresh.path()));
    const std::string sample_text = core::json::testing::committed_sample(file, TempDir::read(fresh / "dev.json"));
    TempDir home;
    home.write("dev.json", sample_text);
    auto back = load_dev_settings(home.path());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, record);
    ASSERT_TRUE(write_dev_settings(*back, home.path()));
    // Equal records aren't enough here: a changed indent, key order or escape would still load to
    // the same record, and only the text shows it.
    EXPECT_EQ(TempDir::read(home / "dev.json"), sample_text);
  }
}

// Each case gives a text and a fragment of the reason expected for it. The fragment is searched
// for within the message, so the position or wording around it may vary. 70000 fails because a
// port is a 16-bit number that ends at 65535, and the repeated key `a` shows that the rule reaches
// into the maps as well as the top level.
TEST(DevSettingsFile, BadFilesFailWholeWithThePath) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // 1 << 20 is 1,048,576 characters: a very long value of the wrong type must end in the same
  // ordinary type error as a short one.
  const std::string huge(1 << 20, 'x');
  const Case cases[] = {
      {"not json", "{\"portBase\": ", "EOF"},
      {"string port", R"({"portBase": "25700"})", "invalid type"},
      {"port out of range", R"({"portBase": 70000})", "70000"},
      {"negative", R"({"memoryFloorMb": -1})", "-1"},
      {"fraction", R"({"leanClientMb": 1.5})", "invalid type"},
      {"null repo", R"({"stewardRepo": null})", "invalid type: null"},
      {"number in workspaces", R"({"workspaces": ["/a", 3]})", "invalid type"},
      {"number in a map", R"({"workspaceSettings": {"a": {"x": 1}}})", "invalid type"},
      {"duplicate key", R"({"mcpPort": 1, "mcpPort": 2})", "duplicate field `mcpPort`"},
      {"duplicate map key", R"({"workspaceManifests": {"a": "x", "a": "y"}})", "duplicate field `a`"},
      {"an array", R"([])", "expected struct DevSettings"},
      {"trailing data", R"({} x)", "trailing characters"},
      {"huge string where a number goes", "{\"portBase\": \"" + huge + "\"}", "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    home.write("dev.json", c.text);
    auto s = load_dev_settings(home.path());
    ASSERT_FALSE(s);
    // `get` gives a pointer that is tested before use, so an error of another kind stops the case
    // with its text printed.
    const auto* e = s.error().get<core::JsonError>();
    ASSERT_TRUE(e) << s.error().to_string();
    EXPECT_EQ(e->context, (home / "dev.json").string());
    EXPECT_NE(e->source.text.find(c.reason), std::string::npos) << e->source.text;
  }
}

TEST(DevSettingsFile, HugeStringAndOddTokenLoadAsTheyAre) {
  TempDir home;
  const std::string huge(1 << 20, 'r');
  // "short token" breaks the patch rule twice, with 11 characters and a space, yet a file holding
  // it must load, or a hand edit could lock the user out of all settings.
  home.write("dev.json", "{\"stewardRepo\": \"" + huge + "\", \"mcpToken\": \"short token\"}");
  auto s = load_dev_settings(home.path());
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->steward_repo, huge);
  EXPECT_EQ(s->mcp_token, "short token");  // the token rule is for patches only
}

TEST(DevSettingsFile, UnreadableFileIsIo) {
  TempDir home;
  // The path exists but has no bytes to read, which keeps this apart from the missing file that
  // gives the defaults.
  std::filesystem::create_directories(home / "dev.json");  // a folder in its place
  auto s = load_dev_settings(home.path());
  ASSERT_FALSE(s);
  ASSERT_TRUE(s.error().is<core::IoError>()) << s.error().to_string();
}

TEST(DevSettingsFields, KeysMatchExactly) {
  // The near misses differ from real keys by a capital letter or by using the field's C++ name.
  // Their values have the right types, so a looser match would fill a field and fail the
  // comparison.
  auto s = json_settings(R"({"StewardRepo": "a/b", "workspace_settings": {"w": {"x": "1"}}, "": 1,)"
                         R"( "workspaceManifests": {"/w": "servers: {}"}})");
  ASSERT_TRUE(s) << s.error().to_string();
  DevSettings want;
  want.workspace_manifests["/w"] = "servers: {}";
  EXPECT_EQ(*s, want);
}

TEST(DevSettingsJson, MapsComeOutSortedAndEmptyAsObjects) {
  DevSettings s;
  s.workspace_settings["b"]["z"] = "2";
  // Indexing alone creates the inner map, so `a` is present with no settings and must be written
  // as an empty object, not left out.
  s.workspace_settings["a"];
  ordered_json o = ordered_json::object();
  // Each call appends one entry to an object that keeps insertion order, so the order of these two
  // calls decides the order in the dump.
  dev_settings_workspace_settings(o, s);
  dev_settings_manifests(o, s);
  EXPECT_EQ(o.dump(), R"({"workspaceSettings":{"a":{},"b":{"z":"2"}},"workspaceManifests":{}})");
  ordered_json whole = dev_settings_json(DevSettings{});
  // The size has to be checked before the lookup below, because `operator[]` on a mutable object
  // inserts a missing key as null.
  ASSERT_EQ(whole.size(), 14u);
  EXPECT_TRUE(whole["mcpToken"].is_null());
}

// A patch applied to settings holding the token "0123456789abcdef".
struct PatchCase {
  const char* name;
  // Must be valid JSON, since `ordered_json::parse` throws on a syntax error before the patch code
  // is reached.
  const char* patch;
  const char* error;  // nullptr: accepted
};

TEST(DevSettingsPatch, RefusedPatchesChangeNothing) {
  // The token cases separate the two rules: 15 digits are one short, while the ones with white
  // space have 17 or 21 characters and fail for the space alone. In the ideographic case the
  // literal is split after `\x80`, because a hex escape would otherwise take in the digits that
  // follow it.
  const PatchCase cases[] = {
      {"a list", R"([])", "Dev settings must be an object."},
      {"a string", R"("x")", "Dev settings must be an object."},
      {"null repo", R"({"stewardRepo": null})", "Invalid dev settings: invalid type: null, expected a string"},
      {"port above range", R"({"portBase": 65536})", "Invalid dev settings: invalid value: integer `65536`"},
      {"string for a number", R"({"clientIdleMinutes": "5"})", "Invalid dev settings: invalid type: string"},
      {"15 characters", R"({"mcpToken": "123456789012345"})",
       "The Dev MCP token needs 16 characters or more, without spaces."},
      {"space inside", R"({"mcpToken": "1234567890 1234567890"})",
       "The Dev MCP token needs 16 characters or more, without spaces."},
      {"ideographic space inside", "{\"mcpToken\": \"12345678\xE3\x80\x80" "12345678\"}",
       "The Dev MCP token needs 16 characters or more, without spaces."},
      {"no-break space at the end", "{\"mcpToken\": \"1234567890123456\xC2\xA0\"}",
       "The Dev MCP token needs 16 characters or more, without spaces."},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    DevSettings s;
    s.mcp_token = "0123456789abcdef";
    s.workspaces = {"/w"};
    const DevSettings before = s;
    auto r = apply_dev_settings_patch(s, ordered_json::parse(c.patch));
    ASSERT_FALSE(r);
    const auto* e = r.error().get<core::InvalidInputError>();
    ASSERT_TRUE(e) << r.error().to_string();
    // Only the beginning is compared, so a case can leave out the end of a longer message.
    EXPECT_TRUE(e->message.starts_with(c.error)) << e->message;
    EXPECT_EQ(s, before);
  }
}

// Each block patches its own copy of `base`, so no block sees another's changes.
TEST(DevSettingsPatch, AcceptedPatches) {
  DevSettings base;
  base.mcp_token = "0123456789abcdef";
  base.workspaces = {"/w/a", "/w/b"};
  base.workspace_settings["/w/a"]["x"] = "1";
  base.workspace_settings["/w/b"]["y"] = "2";

  {
    SCOPED_TRACE("null token removes it without a check");
    DevSettings s = base;
    ASSERT_TRUE(apply_dev_settings_patch(s, ordered_json::parse(R"({"mcpToken": null})")));
    EXPECT_FALSE(s.mcp_token);
  }
  {
    SCOPED_TRACE("a short token equal to the current one is not checked again");
    DevSettings s = base;
    s.mcp_token = "short";
    // "short" has 5 characters and would be refused as a new token; it passes because it equals
    // the stored one. The port in the same patch shows that the rest is still applied.
    ASSERT_TRUE(apply_dev_settings_patch(s, ordered_json::parse(R"({"mcpToken": "short", "portBase": 1})")));
    EXPECT_EQ(s.mcp_token, "short");
    EXPECT_EQ(s.port_base, 1);
  }
  {
    SCOPED_TRACE("16 characters, counted as characters, not bytes");
    DevSettings s = base;
    // The literal is split before `abcdefghijkl` because a to f are hex digits and would be read
    // as part of the `\xA9` escape.
    ASSERT_TRUE(apply_dev_settings_patch(s, ordered_json::parse("{\"mcpToken\": \"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "abcdefghijkl\"}")));
  }
  {
    SCOPED_TRACE("lists and maps are replaced whole; unknown keys dropped");
    DevSettings s = base;
    ASSERT_TRUE(apply_dev_settings_patch(
        s, ordered_json::parse(R"({"workspaces": [], "workspaceSettings": {"/w/b": {"z": "3"}}, "later": 1})")));
    EXPECT_TRUE(s.workspaces.empty());
    ASSERT_EQ(s.workspace_settings.size(), 1u);
    // Nothing is merged at either level: `/w/a` is gone, and so is the old `y` inside `/w/b`.
    EXPECT_EQ(s.workspace_settings["/w/b"], (std::map<std::string, std::string>{{"z", "3"}}));
    EXPECT_EQ(dev_settings_json(s).size(), 14u);
  }
}

}  // namespace
}  // namespace varu::dev
