/*
 * Pins down the exact messages, codes and error places that loading a workspace manifest gives.
 * The ManifestValidation tests pass YAML text straight to validate_manifest with a made-up folder
 * and need no disk. The ManifestLoad tests write files into a temporary directory and go through
 * load_workspace_manifest, which adds the choice between file and kept text and the place of a
 * mistake. Messages are compared whole, so a change of wording in a checker shows up here.
 */
#include "dev/manifest/manifest_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/command_error.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// value() throws on a YAML syntax error, so the texts given here must parse; syntax errors are
// tested through the loader instead. The default folder needn't exist, as only its name is used.
core::Result<LoadedWorkspace> validate(const std::string& text, const fs::path& folder = "/ws/shop") {
  return validate_manifest(folder, read_yaml_value(text, "varu-dev.yml").value());
}

// Folds success into the text "(passes)", so one comparison covers both outcomes and a failing row
// prints the message it got.
std::string problem_of(const std::string& text) {
  auto loaded = validate(text);
  if (loaded) return "(passes)";
  return core::error_user_message(loaded.error());
}

// Rows go roughly in the order the checks run, and some hold two mistakes on purpose to fix which
// is reported first. Moving a check in validate_manifest can break those rows even when each rule
// still works.
TEST(ManifestValidation, EachCheckInItsOrder) {
  struct Case {
    const char* text;
    const char* problem;  // without the "varu-dev.yml isn't valid: " frame
  };
  // Rows with two mistakes: the missing `when` beats the broken `run.ready`, action `a` beats both
  // action `b` and the empty profile, `rebuild` beats `setup`, and the bad relay beats the bad
  // deploy pattern. Names are matched by case as well, so `setup: A` doesn't find the action `a`.
  const Case cases[] = {
      {"variants: [{when: {}}, {stop: x}, {}]\n", "variants[1] needs `when`"},
      {"run: {when: {}}\n", "run.when: only variants take `when`"},
      {"overrides: {hub: {when: {}}}\n", "overrides.hub.when: only variants take `when`"},
      {"run: {ready: '('}\nvariants: [{}]\n", "variants[0] needs `when`"},
      {"variants: [{when: {id: '('}}]\n", "variants[0].when.id: missing ): ("},
      {"overrides: {a: {start: '  '}}\n", "overrides.a.start is empty"},
      {"logs: {hide: ['']}\n", "logs.hide: an empty rule would hide every line"},
      {"actions: {.build: {run: x}}\n", "the action name \".build\" may only hold letters, digits, - and _"},
      {"actions: {bäu: {run: x}}\n", "the action name \"bäu\" may only hold letters, digits, - and _"},
      {"actions: {aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: {run: x}}\n",
       "the action name \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" may only hold letters, digits, - and _"},
      {"actions: {a: {}}\n", "actions.a.run is empty"},
      {"actions: {a: {run: '{target}'}}\n", "actions.a.run uses {target}: declare it in params (or use {id}, {args})"},
      {"actions: {a: {run: [x, '--extra={args}']}}\n",
       "actions.a.run uses {args}: declare it in params (or use {id}, {args})"},
      {"actions: {a: {run: '{t}'}, b: {run: '{u}'}}\nprofiles: {p: []}\n",
       "actions.a.run uses {t}: declare it in params (or use {id}, {args})"},
      {"actions: {a: {run: x}}\nrebuild: r\nsetup: s\n", "rebuild names the action \"r\", which isn't declared"},
      {"actions: {a: {run: x}}\nsetup: A\n", "setup names the action \"A\", which isn't declared"},
      {"profiles: {p: []}\n", "profiles.p lists no server"},
      {"profiles: {'a b': [x]}\n", "the profile name \"a b\" may only hold letters, digits, - and _"},
      {"env_for: [servers, builds]\n", "env_for: \"builds\" isn't servers or actions"},
      {"env_files: ['  ']\n", "env_files: \"  \" must be a path from the workspace's root"},
      {"env_files: [/etc/env]\n", "env_files: \"/etc/env\" must be a path from the workspace's root"},
      {"clients: {mods: [{modrinth: fabric api}]}\n",
       "clients.mods[0]: \"fabric api\" isn't a Modrinth project's slug or id"},
      {"clients: {mods: ['a/{mc}.jar', '']}\n", "clients.mods[1]: the path is empty"},
      {"clients: {mods: ['a/{version}.jar']}\n", "clients.mods[0] uses {version}: paths only take {mc}"},
      {"settings: [{}]\n", "the setting \"\" isn't a variable name (letters, digits, _)"},
      {"settings: [{key: A}, {key: A}]\n", "the setting A is declared twice"},
      {"settings: {E: {type: enum}}\n", "settings.E: an enum needs `values`"},
      {"settings: {B: {type: bool, default: maybe}}\n", "settings.B.default: B: true or false."},
      {"share: {}\n", "share.relay is required: the relay's tunnel, host:port"},
      {"share: {relay: 'tunnel:x'}\ndeploy: {projects: 'a[b'}\n", "share.relay: \"tunnel:x\" isn't host:port"},
      {"deploy: {projects: ['a[b']}\n",
       "deploy.projects \"a[b\": Pattern syntax error near position 1: invalid range pattern"},
      {"deploy: {build: ' '}\n", "deploy.build is empty"},
      {"deploy: {then: [a, []]}\n", "deploy.then holds an empty command"},
      {"deploy: {ignore: ['a**']}\n",
       "deploy.artifacts/ignore \"a**\": Pattern syntax error near position 0: recursive wildcards must form a single "
       "path component"},
      {"deploy: {overrides: {p: {then: [[]]}}}\n", "deploy.overrides.p.then holds an empty command"},
      {"deploy: {plugins: {dir: a/../b}}\n", "deploy.plugins.dir \"a/../b\" must be a folder inside a server's"},
      {"deploy: {projects: [plugins/*, ../outside/*]}\n",
       "deploy.projects \"../outside/*\" must be a path inside the workspace"},
      {"deploy: {artifacts: [/abs/*.jar]}\n", "deploy.artifacts \"/abs/*.jar\" must be a path inside the project"},
      {"deploy: {overrides: {p: {artifacts: [build/../../x.jar]}}}\n",
       "deploy.overrides.p.artifacts \"build/../../x.jar\" must be a path inside the project"},
      {"deploy: {plugins: {jars: [shared/*.jar, ../outside/*.jar, /abs/*.jar]}}\n",
       "deploy.plugins.jars \"../outside/*.jar\" must be a path inside the workspace"},
      {"deploy: {plugins: {reload: [{type: steward, tool: ' '}]}}\n",
       "deploy.plugins.reload: the steward tool is empty"},
      {"deploy: {plugins: {reload: [{type: plugman, command: plugman reload}]}}\n",
       "deploy.plugins.reload: the plugman command \"plugman reload\" needs {plugin}"},
  };
  for (const auto& c : cases) {
    // Adds the frame and the final period that the rows leave out, so the whole message is
    // compared; the YAML text is printed when a row fails.
    EXPECT_EQ(problem_of(c.text), std::string("varu-dev.yml isn't valid: ") + c.problem + ".") << c.text;
  }
}

// The near misses of the rules above. `--x={args}` passes because `args` is a declared param,
// doubled braces are literal text, and `a..b`, `..x` and `...` are ordinary names since only a
// part that is exactly `..` leads outward. The long action name is shorter than the refused one.
TEST(ManifestValidation, PassesWhatTheRulesAllow) {
  for (const char* text :
       {"actions: {build.all: {run: ['{id}', '{args}', '{{literal}}']}}\n",
        "actions: {aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: {run: x}}\n",
        "actions: {a: {run: '--x={args}', params: [args]}}\n", "version: 0\n",
        "clients: {mods: [{modrinth: fabric-api}, 'mods/{mc}/{{x}}.jar']}\n",
        "share: {relay: '[::1]:+4433', fingerprint: ' ', links: [[Map, map-1]]}\n", "logs: {hide: ['//', '/x/']}\n",
        "deploy: {projects: [., ./plugins/*, 'a..b/*'], artifacts: ['./**/*.jar', '..x/*.jar'], "
        "plugins: {jars: ['shared/*.jar', 'x/.../*.jar']}}\n"}) {
    EXPECT_EQ(problem_of(text), "(passes)") << text;
  }
}

TEST(ManifestValidation, VersionAboveOneHasItsOwnCode) {
  // The empty action would be a mistake of its own; the version error coming back shows that the
  // version is tested before the actions.
  auto r = validate("version: 2\nactions: {a: {}}\n");
  // An ASSERT, not an EXPECT: error() may only be called on a result that holds one, so the test
  // has to stop here otherwise.
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "dev_manifest_version");
  EXPECT_EQ(core::error_user_message(r.error()), "varu-dev.yml is version 2: this launcher reads version 1.");
}

TEST(ManifestValidation, ImplicitDeployActionAndProjectParam) {
  auto r = validate("deploy: {projects: [plugins/*, mods/x]}\n");
  ASSERT_TRUE(r);
  // A reference into `r`, good for as long as `r` lives. at() throws when the action is missing,
  // which fails the test too.
  const ActionSpec& deploy = r->manifest.actions.at("deploy");
  EXPECT_TRUE(deploy.builtin);
  EXPECT_EQ(deploy.run, (std::vector<std::string>{"varu", "dev", "deploy", "{project}", "{args}"}));
  EXPECT_EQ(deploy.timeout_s, 3600u);
  EXPECT_EQ(deploy.params, (std::vector<std::string>{"project"}));
  // The pattern also lists the folders it matches; the plain folder is a value as written.
  EXPECT_EQ(r->manifest.params.at("project"), (ParamSpec{.description = "A project of the workspace (deploy.projects)",
                                                         .values = {"plugins/*", "mods/x"},
                                                         .values_from_globs = {"plugins/*"}}));

  // With its own `deploy` action the manifest gets nothing implicit: the action stays as declared,
  // and no `project` param appears although `deploy` is set.
  auto own = validate("deploy: {}\nactions: {deploy: {run: make}}\n");
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->manifest.actions.at("deploy").builtin);
  EXPECT_FALSE(own->manifest.params.contains("project"));
  // Without a `deploy` section there is nothing to deploy, so no action is added.
  EXPECT_FALSE(validate("{}\n")->manifest.actions.contains("deploy"));
}

// Covers where id and name come from when given, blank or absent, then the ids that are refused
// from either source.
TEST(ManifestValidation, IdAndNameFromTheManifestOrTheFolder) {
  struct Case {
    std::string text;
    fs::path folder;
    std::string id;
    std::string name;
  };
  // "My Project!" becomes the slug "my-project" while the name keeps the folder's spelling. "---"
  // leaves no usable slug, so the id is "workspace" but the name stays "---"; "/" has no last
  // part, so both are "workspace". A blank id falls back to the folder, an empty name is kept.
  const Case cases[] = {
      {"", "/ws/My Project!", "my-project", "My Project!"},
      {"", "/ws/---", "workspace", "---"},
      {"", "/", "workspace", "workspace"},
      {"id: '  '\nname: ''\n", "/ws/shop", "shop", ""},
      {"id: Shop_1\nname: The shop\n", "/ws/x", "Shop_1", "The shop"},
  };
  for (const auto& c : cases) {
    auto r = validate(c.text, c.folder);
    ASSERT_TRUE(r) << c.folder;
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->name, c.name);
    // The flag is false straight from validate_manifest; the loader alone sets it to true, for a
    // kept text.
    EXPECT_FALSE(r->from_settings);
  }
  // A given id isn't trimmed, so the leading space is fatal, and a folder name of 70 letters gives
  // a slug of 70 that is refused rather than cut short.
  for (const auto& [text, folder, id] :
       {std::tuple<std::string, fs::path, std::string>{"id: ' shop'\n", "/ws/a", " shop"},
        {"", "/ws/" + std::string(70, 'a'), std::string(70, 'a')}}) {
    auto r = validate(text, folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(core::error_code(r.error()), "dev_manifest_invalid");
    // This message has no "isn't valid" frame, though the code is the same: validate_manifest
    // builds it directly instead of through manifest_invalid.
    EXPECT_EQ(core::error_user_message(r.error()),
              "varu-dev.yml: the id \"" + id + "\" may only hold letters, digits, - and _.");
  }
}

// "name=value" for each param, in order.
std::string params_of(const core::CoreError& e) {
  std::string out;
  for (const auto& p : core::error_params(e)) {
    // The separator depends on `out` being empty, so it appears between params and not before the
    // first.
    out += (out.empty() ? "" : " | ") + p.name + "=";
    // A param holds text or a 64-bit integer here, as line and column do; std::get throws for
    // another type, which fails the test instead of hiding it.
    if (const auto* text = std::get_if<std::string>(&p.value))
      out += *text;
    else
      out += std::to_string(std::get<std::int64_t>(p.value));
  }
  return out;
}

// A loaded file's mistake names where it sits: the entry's key, its line
// and column, the problem, and for a wrong type the type the key takes;
// the message and the detail stay as they were.
TEST(ManifestLoad, AMistakeNamesItsKeyLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
    std::string params;
  };
  const Case cases[] = {
      {"version: 1,\n", "varu-dev.yml isn't valid: invalid type: string \"1,\", expected u32.",
       "key=version | line=1 | column=1 | problem=invalid type: string \"1,\", expected u32 | expected=u32"},
      {"version: 1\nrun:\n  kind: Paper\n",
       "varu-dev.yml isn't valid: unknown variant `Paper`, expected one of `paper`, `velocity`, `vanilla`, `fabric`.",
       "key=run.kind | line=3 | column=3 | problem=unknown variant `Paper`, expected one of `paper`, `velocity`, "
       "`vanilla`, `fabric`"},
      {"version: 1\nlogs:\n  keep_days: -1\n", "varu-dev.yml isn't valid: invalid value: integer `-1`, expected u32.",
       "key=logs.keep_days | line=3 | column=3 | problem=invalid value: integer `-1`, expected u32"},
      {"actions:\n  a: {}\n", "varu-dev.yml isn't valid: actions.a.run is empty.",
       "key=actions.a | line=2 | column=3 | problem=actions.a.run is empty"},
      {"deploy:\n  plugins:\n    jars: [shared/*.jar, ../outside/*.jar]\n",
       "varu-dev.yml isn't valid: deploy.plugins.jars \"../outside/*.jar\" must be a path inside the workspace.",
       "key=deploy.plugins.jars[1] | line=3 | column=26 | problem=deploy.plugins.jars \"../outside/*.jar\" must be a "
       "path inside the workspace"},
      {"a: b\n  c: d\n", "varu-dev.yml isn't valid YAML.",
       "line=2 | column=4 | problem=mapping values are not allowed in this context"},
      {"version: 2\n", "varu-dev.yml is version 2: this launcher reads version 1.", ""},
  };
  TempDir dir;
  // Each row overwrites the same file, so a result must come from a fresh read and not from an
  // earlier load.
  for (const auto& c : cases) {
    dir.write("ws/varu-dev.yml", c.text);
    auto r = load_workspace_manifest(dir / "ws", std::nullopt);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(core::error_user_message(r.error()), c.message) << c.text;
    EXPECT_EQ(params_of(r.error()), c.params) << c.text;
  }
  // The detail of a syntax error stays; a problem of the values has none.
  dir.write("ws/varu-dev.yml", "a: b\n  c: d\n");
  EXPECT_EQ(core::error_detail(load_workspace_manifest(dir / "ws", std::nullopt).error()),
            "mapping values are not allowed in this context at byte 8 line 2 column 4");
  dir.write("ws/varu-dev.yml", "version: 1,\n");
  EXPECT_EQ(core::error_detail(load_workspace_manifest(dir / "ws", std::nullopt).error()), std::nullopt);
  // A text the launcher keeps for a folder without its file: the same.
  fs::create_directories(dir / "kept");
  // The folder exists but holds no manifest, so the kept text is used; its mistake on the second
  // line shows that places are counted within that text.
  auto kept = load_workspace_manifest(dir / "kept", std::string("name: Kept\nversion: x\n"));
  ASSERT_FALSE(kept);
  EXPECT_EQ(params_of(kept.error()),
            "key=version | line=2 | column=1 | problem=invalid type: string \"x\", expected u32 | expected=u32");
}

// Sets up one folder for each way a load can go, then checks the file, a file given directly, the
// kept text and the failures in turn.
TEST(ManifestLoad, FromTheFolderAFileOrTheKeptText) {
  TempDir dir;
  // A file of comments alone parses to null, which is a valid manifest with its id taken from the
  // folder.
  dir.write("shop/varu-dev.yml", "# only a comment\n");
  dir.write("other/custom.yml", "id: custom\n");
  dir.write("bad/varu-dev.yml", "actions: {a: {}}\n");
  // The byte 0xff can't occur in UTF-8, so this file is treated as unreadable, not as invalid
  // YAML.
  dir.write("binary/varu-dev.yml", std::string("id: \xff\n"));
  fs::create_directories(dir / "kept");
  // A FIFO in the manifest's place is refused at once instead of hanging the read.
  fs::create_directories(dir / "fifo");
  ASSERT_EQ(::mkfifo((dir / "fifo" / "varu-dev.yml").c_str(), 0600), 0);

  // The kept text is passed along to show that a readable file wins; had it been used, the id
  // would be "ignored".
  auto shop = load_workspace_manifest(dir / "shop", std::string("id: ignored\n"));
  ASSERT_TRUE(shop) << shop.error().to_string();
  EXPECT_EQ(shop->id, "shop");
  // The loader stores the folder with its links resolved, so the expected path has to be resolved
  // too, in case the temporary directory is reached through a link.
  EXPECT_EQ(shop->folder, fs::canonical(dir / "shop"));
  EXPECT_FALSE(shop->from_settings);

  // A path to a file is loaded whatever the file is called, and the workspace folder is then its
  // parent.
  auto custom = load_workspace_manifest(dir / "other" / "custom.yml", std::nullopt);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->id, "custom");
  EXPECT_EQ(custom->folder, fs::canonical(dir / "other"));

  auto bad = load_workspace_manifest(dir / "bad", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_user_message(bad.error()), "varu-dev.yml isn't valid: actions.a.run is empty.");

  // The same folder appears again in the loop below without a kept text, where it fails; the text
  // is all that makes the difference.
  auto kept = load_workspace_manifest(dir / "kept", std::string("name: Kept\n"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, "Kept");
  EXPECT_TRUE(kept->from_settings);

  // Four causes end in the same code: no file in the folder, bytes that aren't UTF-8, a FIFO in
  // the file's place, and a folder that doesn't exist.
  for (const fs::path& missing : {dir / "kept", dir / "binary", dir / "fifo", dir / "nowhere"}) {
    auto r = load_workspace_manifest(missing, std::nullopt);
    ASSERT_FALSE(r) << missing;
    EXPECT_EQ(core::error_code(r.error()), "dev_manifest_missing");
    // fs::canonical throws for a path that doesn't exist, so "nowhere" is expected as given, which
    // is also how the loader shows it.
    const fs::path shown = fs::exists(missing) ? fs::canonical(missing) : missing;
    EXPECT_EQ(core::error_user_message(r.error()), "No varu-dev.yml in " + shown.string() + ".");
    // The code and message are alike for the four, so the detail is what carries the cause; its
    // wording partly comes from the system, so only its presence is checked.
    EXPECT_TRUE(core::error_detail(r.error()).has_value());
  }

  dir.write("syntax/varu-dev.yml", std::string(11, '\n') + "id: a: b\n");
  auto syntax = load_workspace_manifest(dir / "syntax" / "varu-dev.yml", std::nullopt);
  ASSERT_FALSE(syntax);
  EXPECT_EQ(core::error_user_message(syntax.error()), "varu-dev.yml isn't valid YAML.");
  // Compares only the end of the detail, leaving the parser's wording in front of the place open.
  EXPECT_TRUE(core::error_detail(syntax.error()).value().ends_with("line 12 column 6"))
      << *core::error_detail(syntax.error());
}

}  // namespace
}  // namespace varu::dev
