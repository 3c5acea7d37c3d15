/*
 * Checks the server record from both sides: valid texts must give the expected values and
 * defaults, and bad ones the expected error. Most inputs are made from one minimal record by
 * replacing a piece of its text, so each case shows just what differs. Fuller records come from
 * two builder functions and are written, read back and compared, in a temporary folder or against
 * committed samples. The last tests cover the names of deploy outcomes and templates.
 */
#include "dev/records/server_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;

// Holds the required keys and nothing else. The helpers find pieces by their exact text, spaces
// included, so a change of layout here can break the cases that name them.
constexpr std::string_view kMinimal = R"({
  "id": "lobby", "name": "Lobby", "kind": "paper", "version": "1.21.4", "memoryMb": 2048,
  "ports": {"game": 25700}, "location": {"type": "managed"}, "createdAt": "2026-01-02T03:04:05Z"
})";

// Replaces the first occurrence only. `replace` has to occur in the minimal record: otherwise
// `find` gives `npos` and `std::string::replace` throws `std::out_of_range`. To insert a key, the
// tests replace `"createdAt"` with the new key followed by `"createdAt"`.
std::string with(std::string_view replace, std::string_view by) {
  std::string s(kMinimal);
  s.replace(s.find(replace), replace.size(), by);
  return s;
}

std::string error_of(std::string_view text) {
  auto r = read_server_config(text);
  // A successful read returns this marker, which contains none of the expected messages, so a bad
  // record that is accepted fails its case.
  if (r) return "(read)";
  const auto* e = r.error().get<core::JsonError>();
  return e ? e->source.text : r.error().to_string();
}

// An external proxy with every optional value set but its name, its
// projects, its location and its time, which each test gives.
ServerConfig shop_proxy() {
  ServerConfig c;
  c.id = "shop";
  c.kind = ServerKind::Velocity;
  c.version = "3.4.0";
  c.build = "436";
  c.jar = "velocity.jar";
  c.java_major = 21;
  c.memory_mb = 512;
  // In the order of the fields: game, rcon, steward.
  c.ports = {25577, 25578, 25579};
  c.rcon_password = "0123456789abcdef01234567";
  c.steward_token = "ffffffffffffffffffffffffffffffff";
  c.launch = {false, true, {"-Xss2m", "-Dx=y"}};
  c.network = NetworkLink{"net1", NetworkRole::Proxy, "Main"};
  c.template_ = ServerTemplate::PluginPlayground;
  return c;
}

// A linked project with every value set.
Project deployed_project() {
  return Project{.id = "p", .name = "P", .path = "/w/p", .build_command = "gradle jar", .watch = true,
                 .last_deploy = DeploySummary{"2026-01-01T00:00:00Z", DeployOutcome::RestartNeeded, "p.jar", 2, 900}};
}

TEST(ServerConfigRecord, EightRequiredKeysAndTheDefaults) {
  auto c = read_server_config(kMinimal);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->id, "lobby");
  EXPECT_EQ(c->kind, ServerKind::Paper);
  // One assertion covers them all: it fails if any of these optionals holds a value.
  EXPECT_FALSE(c->build || c->jar || c->java_major || c->rcon_password || c->steward_token || c->network || c->template_);
  EXPECT_EQ(c->launch, LaunchFlags{});
  EXPECT_TRUE(c->launch.cds);
  EXPECT_TRUE(c->projects.empty());
  EXPECT_TRUE(std::holds_alternative<ManagedLocation>(c->location));
  auto text = encode_server_config(*c);
  ASSERT_TRUE(text);
  // `launch` and `projects` were not in the input but are written with their defaults, while unset
  // optionals leave no key. A minimal record thus grows when it is written back.
  EXPECT_EQ(*text, R"({
  "id": "lobby",
  "name": "Lobby",
  "kind": "paper",
  "version": "1.21.4",
  "memoryMb": 2048,
  "ports": {
    "game": 25700
  },
  "launch": {
    "cds": true,
    "c1Only": false,
    "jvmArgs": []
  },
  "projects": [],
  "location": {
    "type": "managed"
  },
  "createdAt": "2026-01-02T03:04:05Z"
})");
}

TEST(ServerConfigRecord, EverythingRoundTripsAndIsPrivate) {
  ServerConfig c = shop_proxy();
  // The quotes in the name have to be escaped on writing and restored on reading.
  c.name = "Shop \"test\"";
  c.projects = {deployed_project(), Project{.id = "q", .name = "Q", .path = "/w/q"}};
  c.location = ExternalLocation{"example.org:25565", "10.0.0.1", "http://10.0.0.1:8080/mcp", std::nullopt};
  // An empty string is still a value: the required key is written and reads back, where a missing
  // key would be an error.
  c.created_at = "";
  TempDir home;
  ASSERT_TRUE(write_server_config(home.path(), c));
  const auto path = home / "servers" / "shop" / "server.json";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which `st_mode` holds too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = read_server_config(TempDir::read(path));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
  // Equality alone wouldn't tell a missing key from one written as null, so the text is searched
  // for the unset value's key.
  EXPECT_EQ(TempDir::read(path).find("\"pluginsDir\""), std::string::npos);

  c.location = FolderLocation{"/srv/mc"};
  // With a record folder given, the file goes straight into it, without a further `servers/shop`
  // below. The folders don't exist yet and are created by the write.
  ASSERT_TRUE(write_server_config(home.path(), c, home / "workspaces" / "w" / "servers" / "shop"));
  auto folder = read_server_config(TempDir::read(home / "workspaces" / "w" / "servers" / "shop" / "server.json"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(std::get<FolderLocation>(folder->location).path, "/srv/mc");
}

// server.json files as the writer wrote them when they were committed: each
// location's form, every optional value set in the external one, none in the
// managed one. They read back to the record and write back byte for byte.
TEST(ServerConfigRecord, CommittedFilesReadAndWriteBackUnchanged) {
  ServerConfig external = shop_proxy();
  // A character outside ASCII, to fix how the writer puts it into the file.
  external.name = "Shop \"test\" \u00e9";
  external.projects = {
      deployed_project(),
      Project{.id = "q", .name = "Q", .path = "/w/q", .jar_glob = "out/*.jar",
              .last_deploy = DeploySummary{"2026-01-02T00:00:00Z", DeployOutcome::BuildFailed, std::nullopt, 1, 12}}};
  external.location = ExternalLocation{"example.org:25565", "10.0.0.1", "http://10.0.0.1:8080/mcp", "/srv/plugins"};
  external.created_at = "2026-01-02T03:04:05Z";

  ServerConfig folder;
  folder.id = "lobby";
  folder.name = "Lobby";
  folder.kind = ServerKind::Fabric;
  folder.version = "1.21.4";
  folder.memory_mb = 2048;
  // `rcon` is left out between two set ports, so the written object must skip the middle key.
  folder.ports = {25700, std::nullopt, 25702};
  folder.network = NetworkLink{"net1", NetworkRole::Backend, "Lobby"};
  folder.location = FolderLocation{"/srv/mc"};
  folder.template_ = ServerTemplate::Network;
  folder.created_at = "2026-01-02T03:04:05Z";

  auto managed = read_server_config(kMinimal);
  ASSERT_TRUE(managed);

  const std::pair<const char*, ServerConfig> cases[] = {
      {"src/dev/records/testdata/server_external.json", external},
      {"src/dev/records/testdata/server_folder.json", folder},
      {"src/dev/records/testdata/server_managed.json", *managed},
  };
  for (const auto& [file, record] : cases) {
    // Each record is tested in both directions: the sample's text must read to the record, and
    // what was read must encode to the same text.
    const std::string sample = core::json::testing::committed_sample(file, encode_server_config(record).value());
    auto back = read_server_config(sample);
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(*back, record) << file;
    EXPECT_EQ(encode_server_config(*back).value(), sample) << file;
  }
}

TEST(ServerConfigRecord, NestedDefaultsAndNulls) {
  auto launch = read_server_config(with(R"("createdAt")", R"("launch": {"cds": false}, "createdAt")"));
  ASSERT_TRUE(launch);
  // Only `cds` was given, so the other two flags come from the defaults of the structure.
  EXPECT_EQ(launch->launch, (LaunchFlags{false, false, {}}));
  auto empty_launch = read_server_config(with(R"("createdAt")", R"("launch": {}, "createdAt")"));
  EXPECT_EQ(empty_launch->launch, LaunchFlags{});
  // For optional values null means the same as a missing key. `launch` and `projects` aren't
  // optional in that sense: they may be missing, but null is an error, as the bad records show.
  auto nulls = read_server_config(with(R"("createdAt")", R"("javaMajor": null, "network": null, "template": null, "createdAt")"));
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_FALSE(nulls->java_major || nulls->network || nulls->template_);
  // The unknown key `x` sits inside a project, which shows that skipping works in nested
  // structures too.
  auto project = read_server_config(with(R"("createdAt")", R"("projects": [{"id": "a", "name": "A", "path": "/a", "x": [1]}], "createdAt")"));
  ASSERT_TRUE(project);
  EXPECT_EQ(project->projects[0].jar_glob, "build/libs/*.jar");
  EXPECT_FALSE(project->projects[0].watch);
  // The type comes second here, which the separate search for it must cope with.
  auto path_first = read_server_config(with(R"({"type": "managed"})", R"({"path": "/srv", "type": "folder"})"));
  ASSERT_TRUE(path_first);
  EXPECT_EQ(std::get<FolderLocation>(path_first->location).path, "/srv");
  // A managed location ignores a path that stands beside it.
  auto managed_path = read_server_config(with(R"({"type": "managed"})", R"({"type": "managed", "path": "/srv"})"));
  EXPECT_TRUE(std::holds_alternative<ManagedLocation>(managed_path->location));
  auto unknown = read_server_config(with(R"("createdAt")", R"("future": {"deep": [null]}, "createdAt")"));
  EXPECT_TRUE(unknown);
}

TEST(ServerConfigRecord, BadRecords) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Each case pairs a text with a part of the message it must cause. 65536 is one more than a
  // 16-bit port can hold, and -1 and 1.5 don't fit the unsigned memory size. "playground" is
  // refused as a template here, although `parse_template` takes it. The text cut to 40 characters
  // ends inside the key `"kind"`, so the input runs out in the middle of a string.
  const Case cases[] = {
      {with("\"paper\"", "\"Paper\""), "unknown variant `Paper`, expected one of `paper`, `velocity`, `vanilla`, `fabric`"},
      {with(R"("createdAt")", R"("template": "playground", "createdAt")"),
       "unknown variant `playground`, expected one of `plugin_playground`, `network`, `empty`"},
      {with(R"("createdAt")",
            R"("projects": [{"id": "a", "name": "A", "path": "/a", "lastDeploy": {"at": "x", "outcome": "ok", "problems": 0, "ms": 1}}], "createdAt")"),
       "unknown variant `ok`, expected one of `reloaded`, `restarted`, `copied`, `restart_needed`, `build_failed`"},
      {with(R"("createdAt")", R"("launch": null, "createdAt")"), "invalid type: null"},
      {with(R"("createdAt")", R"("projects": null, "createdAt")"), "invalid type: null"},
      {with("25700", "65536"), "65536"},
      {with("2048", "-1"), "-1"},
      {with("2048", "1.5"), "invalid type"},
      {with(R"("createdAt")", R"("projects": [{"id": "a", "name": "A", "path": "/a", "watch": "yes"}], "createdAt")"),
       "invalid type: string"},
      {with(R"({"type": "managed"})", R"({"path": "/x"})"), "missing field `type`"},
      {with(R"({"type": "managed"})", R"({"type": "folder"})"), "missing field `path`"},
      {with(R"({"type": "managed"})", R"({"type": "managed", "type": "folder"})"), "duplicate field `type`"},
      {with(R"("name": "Lobby")", R"("name": "Lobby", "name": "Again")"), "duplicate field `name`"},
      {with(R"("id": "lobby", )", "").substr(0), "missing field `id`"},
      {std::string(kMinimal) + " x", "trailing characters"},
      {std::string(kMinimal).substr(0, 40), "EOF"},
      {"", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string e = error_of(c.text);
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
    // The position is expected for every text but the empty one.
    if (!c.text.empty()) {
      EXPECT_NE(e.find(" at line "), std::string::npos) << e;
    }
  }
  // Two required keys are removed, one from each end of the record. The error must name `id`,
  // whose row comes first in the table.
  auto erase = [](std::string& s, std::string_view piece) { s.erase(s.find(piece), piece.size()); };
  std::string neither(kMinimal);
  erase(neither, R"("id": "lobby", )");
  erase(neither, R"(, "createdAt": "2026-01-02T03:04:05Z")");
  EXPECT_NE(error_of(neither).find("missing field `id`"), std::string::npos) << error_of(neither);
}

TEST(ServerConfigRecord, DeployOutcomesByTheirExactTexts) {
  for (auto o : {DeployOutcome::Reloaded, DeployOutcome::Restarted, DeployOutcome::Copied, DeployOutcome::RestartNeeded,
                 DeployOutcome::BuildFailed}) {
    // Goes from value to name and back, which fails if two outcomes share a name.
    EXPECT_EQ(parse_deploy_outcome(deploy_outcome_name(o)), o);
  }
  // Wrong case, a hyphen, no text and a trailing space: none of them is forgiven, unlike in
  // template names.
  for (const char* text : {"Reloaded", "restart-needed", "", "copied "}) EXPECT_EQ(parse_deploy_outcome(text), std::nullopt);
}

TEST(ServerTemplates, Lenient) {
  EXPECT_EQ(parse_template(""), std::nullopt);
  // Needs both foldings at once, the lower case and the hyphen turned into an underscore.
  EXPECT_EQ(parse_template("Plugin-Playground"), ServerTemplate::PluginPlayground);
  EXPECT_EQ(parse_template("playground"), ServerTemplate::PluginPlayground);
  EXPECT_EQ(parse_template("NETWORK"), ServerTemplate::Network);
  EXPECT_EQ(parse_template("empty"), ServerTemplate::Empty);
  EXPECT_EQ(parse_template("lobby"), std::nullopt);
  EXPECT_EQ(server_kind_display(ServerKind::Fabric), "Fabric");
}

}  // namespace
}  // namespace varu::dev
