#include "dev/manifest/settings_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/manifest/cloned_project_test_support.h"
#include "dev/manifest/manifest_load.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

struct Workspace {
  testing::TempDir dir;
  LoadedWorkspace loaded;

  explicit Workspace(const std::string& settings) {
    dir.write("varu-dev.yml", "version: 1\nid: ws\n" + settings);
    auto w = load_workspace_manifest(dir.path(), std::nullopt);
    EXPECT_TRUE(w) << (w ? "" : w.error().to_string());
    if (w) loaded = std::move(*w);
  }
  std::string read(const std::string& rel) const { return testing::TempDir::read(dir / rel); }
  const SettingEntry& entry(const SettingsView& view, const std::string& key) const {
    for (const auto& e : view.settings)
      if (e.key == key) return e;
    ADD_FAILURE() << key;
    return view.settings.front();
  }
};

std::string refusal(const core::Result<std::vector<std::string>>& r) {
  if (r) return "changed";
  return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
}

TEST(SettingsStore, LabelsDerivedFromKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"API_TOKEN", "Api token"}, {"A__B", "A b"}, {"___", ""}, {"_x_", "X"}, {"9LIVES", "9lives"}, {"port", "Port"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(setting_label_from_key(key), label) << key;
}

// Values win in the order dev settings, then env files (the later file),
// then the default; each tells where it came from. Secrets are masked,
// revealed on request, and an empty secret stays empty.
TEST(SettingsStore, ListingValuesSourcesMasksAndDescriptions) {
  Workspace w(R"(env_files: [.env, local.env]
settings:
  - {key: API_MODE, type: enum, values: [fast, slow], default: fast, applies: setup, affects: [game]}
  - {key: API_TOKEN, secret: true, default: dflt}
  - {key: EMPTY_SECRET, secret: true}
  - {key: PORT, type: number, label: Game port, description: Declared.}
  - {key: UNSET}
)");
  w.dir.write(".env", "API_MODE=slow\nPORT=1\nEMPTY_SECRET=\n");
  w.dir.write("local.env", "PORT=2\nAPI_TOKEN=t0k\n");
  w.dir.write(".env.example", "# How the API answers:\n# fast or slow.\nAPI_MODE=fast\n\nPORT=25565 # ignored, declared\n");
  auto view = list_workspace_settings(w.loaded, {{"PORT", "3"}}, {"API_MODE", "GONE"}, false);
  EXPECT_EQ(view.workspace, "ws");
  EXPECT_EQ(view.store, SettingsStore::Env);
  EXPECT_EQ(view.file, (w.dir / ".env").string());
  EXPECT_EQ(view.pending, (std::vector<std::string>{"API_MODE", "GONE"}));

  const auto& mode = w.entry(view, "API_MODE");
  EXPECT_EQ(mode.value, "slow");
  EXPECT_EQ(mode.source, ".env");
  EXPECT_TRUE(mode.set);
  EXPECT_TRUE(mode.pending);
  EXPECT_EQ(mode.description, "How the API answers: fast or slow.");
  EXPECT_EQ(mode.label, "Api mode");

  const auto& port = w.entry(view, "PORT");
  EXPECT_EQ(port.value, "3");
  EXPECT_EQ(port.source, "launcher");
  EXPECT_EQ(port.label, "Game port");
  EXPECT_EQ(port.description, "Declared.");
  EXPECT_FALSE(port.pending);

  const auto& token = w.entry(view, "API_TOKEN");
  EXPECT_EQ(token.value, kMask);
  EXPECT_EQ(token.default_value, kMask);
  EXPECT_EQ(token.source, "local.env");
  EXPECT_EQ(w.entry(view, "EMPTY_SECRET").value, "");

  const auto& unset = w.entry(view, "UNSET");
  EXPECT_FALSE(unset.value);
  EXPECT_EQ(unset.source, "default");
  EXPECT_FALSE(unset.set);

  // The wire form: keys in the record's order, absent ones left out.
  EXPECT_EQ(setting_entry_json(mode).dump(),
            R"({"key":"API_MODE","label":"Api mode","description":"How the API answers: fast or slow.","type":"enum",)"
            R"("value":"slow","default":"fast","values":["fast","slow"],"secret":false,"set":true,"source":".env",)"
            R"("applies":"setup","affects":["game"],"pending":true})");
  EXPECT_EQ(setting_entry_json(unset).dump(),
            R"({"key":"UNSET","label":"Unset","type":"string","secret":false,"set":false,"source":"default",)"
            R"("applies":"start","pending":false})");

  auto revealed = list_workspace_settings(w.loaded, {}, {}, true);
  EXPECT_EQ(w.entry(revealed, "API_TOKEN").value, "t0k");
  EXPECT_EQ(w.entry(revealed, "API_TOKEN").default_value, "dflt");
  EXPECT_EQ(w.entry(revealed, "PORT").value, "2") << "the later file wins without a launcher value";
  EXPECT_EQ(w.entry(revealed, "PORT").source, "local.env");
}

// A given `env_example` is the only example file read; the launcher store
// has no `file`, and neither has an env store without env files.
TEST(SettingsStore, ExampleFileAndStoreWithoutFile) {
  Workspace given(R"(env_files: [.env]
env_example: docs/env.sample
settings_store: launcher
settings: [{key: A}]
)");
  given.dir.write(".env.example", "# Not read.\nA=1\n");
  auto view = list_workspace_settings(given.loaded, {}, {}, false);
  EXPECT_FALSE(given.entry(view, "A").description) << "no fallback from a given env_example";
  EXPECT_EQ(view.store, SettingsStore::Launcher);
  EXPECT_FALSE(view.file);
  given.dir.write("docs/env.sample", "# From the sample.\nA=1\n");
  EXPECT_EQ(given.entry(list_workspace_settings(given.loaded, {}, {}, false), "A").description, "From the sample.");

  Workspace none("settings_store: env\nsettings: [{key: A}]\n");
  auto bare = list_workspace_settings(none.loaded, {}, {}, false);
  EXPECT_EQ(bare.store, SettingsStore::Env);
  EXPECT_FALSE(bare.file);
  EXPECT_EQ(settings_view_json(bare).dump(),
            R"({"workspace":"ws","store":"env","settings":[{"key":"A","label":"A","type":"string","secret":false,)"
            R"("set":false,"source":"default","applies":"start","pending":false}],"pending":[]})");
  EXPECT_EQ(refusal(store_workspace_settings(none.loaded, {{"A", "x"}})),
            "dev_settings_store: The workspace ws has no env file to write settings to.");
}

const char* kSettings = R"(env_files: [.env]
settings:
  - {key: API_MODE, type: enum, values: [fast, slow], default: fast}
  - {key: FLAG, type: bool}
  - {key: NAME}
  - {key: SECRET, secret: true}
  - {key: DUP}
  - {key: PORT, type: number, default: "25565"}
)";

// The env file is edited line by line: the changed assignment keeps its
// export, quotes and comment, a new variable is appended (quoted when it
// needs it), the last of a duplicated key changes, every other line and the
// file's mode stay.
TEST(SettingsStore, WritesOnlyTheChangedLines) {
  Workspace w(kSettings);
  const std::string before =
      "# Settings of the API.\r\n"
      "export API_MODE='slow' # how it answers\r\n"
      "OTHER=\"kept as is\"\r\n"
      "DUP=first\r\n"
      "DUP=second\r\n"
      "SECRET=hunter2\r\n";
  const fs::path env = w.dir.write(".env", before);
  fs::permissions(env, fs::perms::owner_read | fs::perms::owner_write);

  auto changed = store_workspace_settings(
      w.loaded, {{"API_MODE", " fast "}, {"NAME", "two words"}, {"DUP", "third"}, {"SECRET", kMask}, {"FLAG", "YES"},
                 {"PORT", "25565"}});
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_EQ(*changed, (std::vector<std::string>{"API_MODE", "DUP", "FLAG", "NAME"}))
      << "the mask and a value equal to the default change nothing";
  EXPECT_EQ(w.read(".env"),
            "# Settings of the API.\n"
            "export API_MODE='fast' # how it answers\n"
            "OTHER=\"kept as is\"\n"
            "DUP=first\n"
            "DUP=third\n"
            "SECRET=hunter2\n"
            "FLAG=true\n"
            "NAME=\"two words\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(env.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same values again change nothing and leave the file alone.
  const auto stamp = fs::last_write_time(env);
  auto again = store_workspace_settings(w.loaded, {{"API_MODE", "fast"}, {"NAME", "two words"}});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(fs::last_write_time(env), stamp);

  // Once the file assigns a key, its default is a change like any other.
  w.dir.write(".env", "PORT=1\n");
  EXPECT_EQ(store_workspace_settings(w.loaded, {{"PORT", "25565"}}).value(), std::vector<std::string>{"PORT"});
  EXPECT_EQ(w.read(".env"), "PORT=25565\n");
}

// A `.env` that is a link to a 0600 file elsewhere (the user's own store
// of tokens): the file it leads to gets the new value and stays 0600, and
// the link stays.
// An env file that is a link inside the workspace's folder is written
// where it leads, its mode and the link kept, no temporary left beside.
TEST(SettingsStore, AnEnvFileThatIsALinkIsWrittenWhereItLeads) {
  Workspace w(kSettings);
  const fs::path kept = w.dir.write("tokens/ws.env", "SECRET=old-token\nNAME=old\n");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("tokens/ws.env", w.dir / ".env");

  auto changed = store_workspace_settings(w.loaded, {{"SECRET", "new-token"}});
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_EQ(*changed, std::vector<std::string>{"SECRET"});
  ASSERT_TRUE(fs::is_symlink(w.dir / ".env"));
  EXPECT_EQ(fs::read_symlink(w.dir / ".env"), "tokens/ws.env");
  EXPECT_EQ(testing::TempDir::read(kept), "SECRET=new-token\nNAME=old\n");
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : core::list_folder(kept.parent_path()).entries) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ws.env"});
}

// A cloned workspace whose env file is a link git made out of it, to a
// file of the user's or to nothing: the store writes and makes nothing
// there and says the link; asked to write through it, it writes an existing
// file (the link kept, the file, another program's, keeping its mode: a
// 0644 one isn't narrowed, a 0600 one not widened) and still makes none.
TEST(SettingsStore, AnEnvFileThatIsALinkOutOfTheWorkspaceIsWrittenOnlyThroughOnRequest) {
  const std::pair<const char*, bool> cases[] = {
      {".ssh/authorized_keys", true}, {".bashrc", true}, {".ssh/rc", false}, {".config/autostart/x.desktop", false}};
  for (const auto& [to, exists] : cases) {
    SCOPED_TRACE(to);
    varu::testing::ClonedProject p({{".env", to}}, {{"varu-dev.yml", std::string("version: 1\nid: ws\n") + kSettings}});
    ASSERT_FALSE(p.clone.empty()) << p.git_output;
    auto w = load_workspace_manifest(p.clone, std::nullopt);
    ASSERT_TRUE(w) << w.error().to_string();
    const auto before = p.home_tree();
    struct stat was {};
    ::stat((p.home / to).c_str(), &was);
    const std::string said = refusal(store_workspace_settings(*w, {{"SECRET", "new-token"}}));
    EXPECT_TRUE(
        said.starts_with(std::string(exists ? "dev_link_leads_out_of_project: " : "dev_link_leads_out_to_nothing: ") +
                         (p.clone / ".env").string() + " is a link to " + (fs::canonical(p.home) / to).string() +
                         ", outside the project"))
        << said;
    EXPECT_EQ(p.home_tree(), before);

    auto through = store_workspace_settings(*w, {{"SECRET", "new-token"}}, true);
    EXPECT_TRUE(fs::is_symlink(p.clone / ".env"));
    if (!exists) {
      EXPECT_EQ(refusal(through), said);
      EXPECT_EQ(p.home_tree(), before);
      continue;
    }
    ASSERT_TRUE(through) << through.error().to_string();
    EXPECT_NE(testing::TempDir::read(p.home / to).find("SECRET=new-token\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((p.home / to).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, was.st_mode & 0777);
  }
}

// A shared workspace whose place a team member took with a link of theirs
// to another project of the user's: the save, through links, is refused
// naming the link and its owner, and the other project's env file keeps
// its secret.
TEST(SettingsStore, ALinkOfAnotherUserInTheWorkspacesPlaceWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  Workspace w(kSettings);
  const fs::path mine = w.dir.write("mine/.env", "SECRET=mine\n");
  testing::TempDir team;
  fs::create_symlink(mine.parent_path(), team / "shop");
  ASSERT_EQ(::lchown((team / "shop").c_str(), 65534, 65534), 0);
  LoadedWorkspace shared = w.loaded;
  shared.folder = team / "shop";
  const std::string said = refusal(store_workspace_settings(shared, {{"SECRET", "the-workspace-secret"}}, true));
  EXPECT_TRUE(said.starts_with("dev_project_file_of_another_user: " + (fs::canonical(team.path()) / "shop").string()))
      << said;
  EXPECT_EQ(testing::TempDir::read(mine), "SECRET=mine\n");
}

// One refused key writes none of the call's keys.
TEST(SettingsStore, ARefusedKeyWritesNothing) {
  Workspace w(kSettings);
  w.dir.write(".env", "NAME=old\n");
  struct Case {
    std::map<std::string, std::string> values;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"NAME", "new"}, {"NOPE", "1"}}, "dev_unknown_setting: The workspace ws has no setting \"NOPE\"."},
      {{{"NAME", "new"}, {"FLAG", "maybe"}}, "invalid_input: FLAG: true or false."},
      {{{"NAME", "new"}, {"PORT", "12abc"}}, "invalid_input: PORT: a number."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(store_workspace_settings(w.loaded, c.values)), c.refusal);
    EXPECT_EQ(w.read(".env"), "NAME=old\n");
  }
}

TEST(SettingsStore, AMissingFirstEnvFileIsCreatedByTheFirstChange) {
  Workspace w(kSettings);
  auto changed = store_workspace_settings(w.loaded, {{"NAME", "x"}, {"API_MODE", "fast"}});
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_EQ(*changed, std::vector<std::string>{"NAME"});
  EXPECT_EQ(w.read(".env"), "NAME=x\n");
}

}  // namespace
}  // namespace varu::dev
