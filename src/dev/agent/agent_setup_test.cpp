/*
 * Runs the agent set-up on throwaway folders and checks the report it returns together with the
 * bytes, modes and links it leaves on disk. Report lines come in a fixed order (`.mcp.json`, the
 * varu-dev skill, the workspace skill, `AGENTS.md` if asked for, then a workspace hint if one is
 * due), so the tests pick them by index. Several tests call the set-up repeatedly on one folder,
 * and what a later call writes or keeps then depends on what the earlier ones left. No test relies
 * on another's files. The cases with files of another user need root to change owners and skip
 * themselves without it.
 */
#include "dev/agent/agent_setup.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/fs.h"
#include "dev/manifest/cloned_project_test_support.h"
#include "tests/support/area_code.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The exact bytes of a new `.mcp.json`: keys in alphabetical order (`args` before `command`), two
// spaces of indent and a closing line feed. Tests compare whole files with it, so a change in how
// the set-up prints JSON shows up here first.
constexpr std::string_view kFreshMcp = R"({
  "mcpServers": {
    "varu-dev": {
      "args": [
        "dev",
        "mcp",
        "--stdio"
      ],
      "command": "varu"
    }
  }
}
)";

// Without `agents_md` the report has no `AGENTS.md` line, so a workspace hint is at index 3 here
// and at index 4 with the other two option sets.
const AgentSetupOptions kPlain{.command = "varu"};
const AgentSetupOptions kWithAgents{.command = "varu", .agents_md = true};
// Also asks for `AGENTS.md`, so a forced run covers all four files. It leaves `through_links` off;
// tests that write out of the folder turn that on in a copy.
const AgentSetupOptions kForce{.command = "varu", .agents_md = true, .force = true};

// Reports no folder as registered, so a run with this predicate always ends in a hint: to make a
// manifest where none is found, or to register the workspace where one is.
bool never(const fs::path&) { return false; }

using varu::testing::code_of;
// An error of another kind gives an empty string, so a comparison with the expected words fails
// with a readable message instead of following a null pointer.
std::string message_of(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->said.english : "";
}

TEST(AgentSetup, FreshFolderThenAgain) {
  TempDir root;
  // The `.git` folder ends the upward search for `varu-dev.yml` at `repo`, so nothing above the
  // temporary folder can change the hint.
  fs::create_directories(root / "repo" / ".git");
  const fs::path dir = root / "repo";
  auto first = write_agent_setup(dir, kWithAgents, never);
  ASSERT_TRUE(first) << first.error().to_string();
  // The report gives the folder with links resolved, and the temporary folder may itself be
  // reached through one, so the expected text has to be resolved too.
  const std::string resolved = fs::canonical(dir).string();
  EXPECT_EQ(first->dir, resolved);
  EXPECT_EQ(first->lines, (std::vector<std::string>{
                              ".mcp.json runs varu-dev: varu dev mcp --stdio (restart the agent's session to load it)",
                              "wrote .claude/skills/varu-dev/SKILL.md",
                              "wrote .claude/skills/varu-dev-workspace/SKILL.md",
                              "wrote the varu-dev section of AGENTS.md",
                              "no varu-dev.yml here yet: `varu dev workspace add " + resolved +
                                  "` finds its servers and proposes one (--save writes it), or ask an agent to set it up "
                                  "(the varu-dev-workspace skill)",
                          }));
  EXPECT_EQ(first->written, (std::vector<std::string>{".mcp.json", ".claude/skills/varu-dev/SKILL.md",
                                                      ".claude/skills/varu-dev-workspace/SKILL.md", "AGENTS.md"}));
  EXPECT_EQ(TempDir::read(dir / ".mcp.json"), kFreshMcp);
  EXPECT_EQ(TempDir::read(dir / ".claude/skills/varu-dev/SKILL.md"), varu_dev_skill());
  EXPECT_EQ(TempDir::read(dir / "AGENTS.md"), agents_md_section());

  // A second run with the same options must find its own output unchanged: nothing is written, and
  // each file gets an "already" line in place of "wrote".
  auto second = write_agent_setup(dir, kWithAgents, never);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->written.empty());
  // Four file lines and the hint, which is still due because the first run made no manifest. This
  // stops the test before the indexing below can run past the end.
  ASSERT_EQ(second->lines.size(), 5u);
  EXPECT_EQ(second->lines[0], ".mcp.json already runs varu-dev (varu dev mcp --stdio)");
  EXPECT_EQ(second->lines[1], ".claude/skills/varu-dev/SKILL.md is already there");
  EXPECT_EQ(second->lines[2], ".claude/skills/varu-dev-workspace/SKILL.md is already there");
  EXPECT_EQ(second->lines[3], "AGENTS.md already has the varu-dev section");
  // An empty list has to appear in the JSON as `[]`, not as null or a missing key, so a reader can
  // loop over it without a check.
  EXPECT_EQ(agent_setup_report_json(*second)["written"], nlohmann::ordered_json::array());
}

TEST(AgentSetup, SkillTextsAndSection) {
  const std::string skill = varu_dev_skill();
  EXPECT_TRUE(skill.starts_with(
      "---\nname: varu-dev\ndescription: Running, deploying to and testing this repository's Minecraft dev servers through "
      "the Varu Launcher's dev bench (the varu-dev MCP) - starting"))
      << skill.substr(0, 200);
  // Pins the join of front matter and body: the closing `---`, one blank line, then the top
  // heading.
  EXPECT_NE(skill.find("a change on a dev server or in game.\n---\n\n# Dev servers through the Varu Launcher\n"),
            std::string::npos);
  EXPECT_TRUE(varu_dev_workspace_skill().starts_with("---\nname: varu-dev-workspace\ndescription: Setting this repository"));
  // The section reuses the skill's body one heading level down. `# Dev servers through the Varu
  // Launcher` in the skill is `## Dev servers through the Varu Launcher` here, which puts it level
  // with the section's own heading.
  const std::string section = agents_md_section();
  EXPECT_TRUE(section.starts_with(
      "<!-- varu-dev: start (written by `varu dev agent-setup --agents-md`; `--force` rewrites it) -->\n"
      "## Minecraft dev servers: the Varu Launcher\n\nThe dev servers run in the Varu Launcher's dev host, driven by its CLI "
      "(`varu dev …`) or its MCP server `varu-dev` (stdio: `varu dev mcp --stdio`, in your agent's MCP configuration).\n\n"
      "## Dev servers through the Varu Launcher\n"));
  EXPECT_NE(section.find("\n### 1. Look before writing\n"), std::string::npos);
  EXPECT_TRUE(section.ends_with(".\n<!-- varu-dev: end -->\n"));
  EXPECT_EQ(section.find("---\nname:"), std::string::npos);  // no front matter
  // Only a "#" at the start of a line counts: `# a` becomes `## a`, the one inside `text #x`
  // stays, and `## b` becomes `### b`. The last line has no line feed and gets none.
  EXPECT_EQ(demote_headings("# a\ntext #x\n\n## b"), "## a\ntext #x\n\n### b");
}

TEST(AgentSetup, McpJsonKeepsWhatItHolds) {
  TempDir dir;
  // The keys are out of order on purpose. The file is parsed and printed anew, so values the
  // set-up doesn't know survive (`zeta`, `alpha`, the `other` server), but the order turns
  // alphabetical and the one-line layout is lost.
  dir.write(".mcp.json", R"({"zeta": 1, "mcpServers": {"other": {"command": "x"}}, "alpha": [true]})");
  auto r = write_agent_setup(dir.path(), kPlain, never);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(TempDir::read(dir / ".mcp.json"),
            "{\n  \"alpha\": [\n    true\n  ],\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    },\n"
            "    \"varu-dev\": {\n      \"args\": [\n        \"dev\",\n        \"mcp\",\n        \"--stdio\"\n      ],\n"
            "      \"command\": \"varu\"\n    }\n  },\n  \"zeta\": 1\n}\n");

  TempDir own;
  // An entry that runs another program counts as the user's own. It is kept and its command named,
  // and the two skill files are still written.
  own.write(".mcp.json", R"({"mcpServers": {"varu-dev": {"command": "/opt/varu", "args": ["dev", "mcp", "--stdio"], "env": {}}}})");
  auto kept = write_agent_setup(own.path(), kPlain, never);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->lines[0], ".mcp.json keeps its own varu-dev entry (/opt/varu): --force replaces it");
  EXPECT_EQ(kept->written, (std::vector<std::string>{".claude/skills/varu-dev/SKILL.md",
                                                     ".claude/skills/varu-dev-workspace/SKILL.md"}));
  // An entry that isn't an object has no command to name, so the line shows "?". It is still the
  // user's entry and is neither an error nor overwritten without `force`.
  own.write(".mcp.json", R"({"mcpServers": {"varu-dev": 3}})");
  EXPECT_EQ(write_agent_setup(own.path(), kPlain, never)->lines[0],
            ".mcp.json keeps its own varu-dev entry (?): --force replaces it");
  // The forced entry takes its command from the options, so the line names `/usr/bin/varu` and not
  // the default `varu`.
  auto forced = write_agent_setup(own.path(), AgentSetupOptions{.command = "/usr/bin/varu", .force = true}, never);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->lines[0], ".mcp.json runs varu-dev: /usr/bin/varu dev mcp --stdio (restart the agent's session to load it)");

  TempDir blank;
  // A file of nothing but white space is treated like a missing one and gets the fresh text,
  // although an empty text isn't valid JSON.
  blank.write(".mcp.json", " \n\t");
  ASSERT_TRUE(write_agent_setup(blank.path(), kPlain, never));
  EXPECT_EQ(TempDir::read(blank / ".mcp.json"), kFreshMcp);
}

// The set-up rewrites files the user may have narrowed: each keeps its
// mode, a `.mcp.json` of 0600 stays 0600 with the other server's token in
// it, and a file it makes follows the umask.
TEST(AgentSetup, RewritesKeepTheModesTheFilesHad) {
  TempDir dir;
  const fs::path mcp = dir.write(
      ".mcp.json",
      R"({"mcpServers": {"other": {"type": "http", "url": "https://mcp.example/", "headers": {"Authorization": "Bearer tok-9f8e7d"}}}})");
  const fs::path skill = dir.write(".claude/skills/varu-dev/SKILL.md", "my own notes\n");
  const fs::path agents = dir.write("AGENTS.md", "# Notes\n");
  ASSERT_EQ(::chmod(mcp.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(skill.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(agents.c_str(), 0640), 0);
  // The umask belongs to the whole process. It is fixed here so the mode of a newly made file can
  // be predicted, and put back before the first assertion, since a failing ASSERT returns from the
  // test at once.
  const mode_t umask_was = ::umask(022);
  auto r = write_agent_setup(dir.path(), kForce, never);
  ::umask(umask_was);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->written, (std::vector<std::string>{".mcp.json", ".claude/skills/varu-dev/SKILL.md",
                                                  ".claude/skills/varu-dev-workspace/SKILL.md", "AGENTS.md"}));
  // Keeps the permission bits with the set-id and sticky bits and drops the file type, so the
  // result compares directly with the `chmod` values.
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(mcp), 0600u);
  const std::string written = TempDir::read(mcp);
  EXPECT_NE(written.find("Bearer tok-9f8e7d"), std::string::npos) << written;
  EXPECT_NE(written.find("\"varu-dev\""), std::string::npos) << written;
  EXPECT_EQ(mode_of(skill), 0600u);
  EXPECT_EQ(TempDir::read(skill), varu_dev_skill());
  EXPECT_EQ(mode_of(agents), 0640u);
  // This is the one file of the four that didn't exist before, so its mode comes from the umask:
  // 0666 without 022 is 0644.
  EXPECT_EQ(mode_of(dir / ".claude/skills/varu-dev-workspace/SKILL.md"), 0644u);
}

// A dotfiles manager links the agent files to its own, inside the folder
// or (asked to write through the links) out of it: the set-up writes the
// files they lead to, each keeping its mode (the 0600 `.mcp.json` with the
// other server's token stays so), and every link stays a link.
TEST(AgentSetup, FilesThatAreLinksAreWrittenWhereTheyLead) {
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "inside the folder" : "outside, written through");
    TempDir dir;
    // Inside, the real files are at `repo/dotfiles`; outside, they are in a `dotfiles` folder next
    // to `repo`.
    const std::string dotfiles = inside ? "repo/dotfiles" : "dotfiles";
    const fs::path mcp = dir.write(
        dotfiles + "/mcp.json",
        R"({"mcpServers": {"other": {"type": "http", "url": "https://mcp.example/", "headers": {"Authorization": "Bearer tok-9f8e7d"}}}})");
    const fs::path skill = dir.write(dotfiles + "/skills/varu-dev.md", "my own notes\n");
    const fs::path agents = dir.write(dotfiles + "/AGENTS.md", "# Notes\n");
    ASSERT_EQ(::chmod(mcp.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(skill.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(agents.c_str(), 0640), 0);
    fs::create_directories(dir / "repo/.claude/skills/varu-dev");
    // Relative links need one more step up to leave `repo`. The skill's link starts three folders
    // deep, so `../../../` reaches `repo` and the extra `../` reaches the folder beside it.
    const std::string up = inside ? "" : "../";
    // One absolute target and two relative ones, so both ways of resolving a link are covered. The
    // workspace skill has no link and is made as a plain file in the folder.
    const std::pair<fs::path, fs::path> links[] = {
        {dir / "repo/.mcp.json", mcp},
        {dir / "repo/.claude/skills/varu-dev/SKILL.md", "../../../" + up + "dotfiles/skills/varu-dev.md"},
        {dir / "repo/AGENTS.md", up + "dotfiles/AGENTS.md"},
    };
    for (const auto& [link, to] : links) fs::create_symlink(to, link);

    AgentSetupOptions how = kForce;
    // Links that stay inside the folder are followed without being asked for; the first round
    // proves it by leaving this off.
    how.through_links = !inside;
    // The skill file out of the folder is replaced whole: confirmed by name.
    if (!inside) how.replace_outside = {fs::canonical(skill).string()};
    const mode_t umask_was = ::umask(022);
    auto r = write_agent_setup(dir / "repo", how, never);
    ::umask(umask_was);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->written, (std::vector<std::string>{".mcp.json", ".claude/skills/varu-dev/SKILL.md",
                                                    ".claude/skills/varu-dev-workspace/SKILL.md", "AGENTS.md"}));
    // Replacing a file by renaming a new one over its path would turn the link into a plain file.
    // The target text is compared as well, so a link that was made again with another target would
    // fail too.
    for (const auto& [link, to] : links) {
      EXPECT_TRUE(fs::is_symlink(link)) << link;
      EXPECT_EQ(fs::read_symlink(link), to) << link;
    }
    // Uses `lstat` because these paths are the targets: had one become a link, its own mode would
    // be seen here instead of passing for the file's.
    auto mode_of = [](const fs::path& p) {
      struct stat st {};
      EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
      return st.st_mode & 07777;
    };
    EXPECT_EQ(mode_of(mcp), 0600u);
    const std::string written = TempDir::read(mcp);
    EXPECT_NE(written.find("Bearer tok-9f8e7d"), std::string::npos) << written;
    EXPECT_NE(written.find("\"varu-dev\""), std::string::npos) << written;
    EXPECT_EQ(mode_of(skill), 0600u);
    EXPECT_EQ(TempDir::read(skill), varu_dev_skill());
    EXPECT_EQ(mode_of(agents), 0640u);
    EXPECT_NE(TempDir::read(agents).find("# Notes\n"), std::string::npos);
    EXPECT_NE(TempDir::read(agents).find(agents_md_section()), std::string::npos);
    // Collects everything under `dotfiles`, subfolders included, to prove that no temporary or
    // backup file stays behind next to the targets.
    std::vector<std::string> in_dotfiles;
    std::vector<fs::path> todo{dir / dotfiles};
    while (!todo.empty()) {
      const fs::path here = todo.back();
      todo.pop_back();
      for (const auto& e : core::list_folder(here).entries) {
        in_dotfiles.push_back(e.path().lexically_relative(dir / dotfiles).string());
        // Looks at the entry itself and not at what it leads to, so a link to a folder is listed
        // but not walked into.
        if (fs::is_directory(fs::symlink_status(e.path()))) todo.push_back(e.path());
      }
    }
    // Directory order isn't defined, so the names are sorted before they are compared.
    std::sort(in_dotfiles.begin(), in_dotfiles.end());
    EXPECT_EQ(in_dotfiles, (std::vector<std::string>{"AGENTS.md", "mcp.json", "skills", "skills/varu-dev.md"}));
  }
}

// A cloned repository's agent files are links git made as the user, out of
// it to the user's own files, or to nothing there. Neither the plain set-up
// nor a forced one writes or makes anything outside: each link is said
// with where it leads, in the lines and among the files left. Asked to
// write through the links, it writes the files they lead to (the links
// kept, each file its mode), and still makes nothing where a link leads to
// nothing; a file out of it that the forced set-up would replace whole is
// kept, said with where it leads, until the call names it as confirmed.
TEST(AgentSetup, AClonedRepositorysLinksOutOfItWriteNothingThere) {
  // Each pair is a path in the clone and the place under the home folder its link leads to.
  // Nothing exists at `.ssh/rc`, which gives the "leads_nowhere" case; the other three targets
  // exist.
  varu::testing::ClonedProject links({
      {"AGENTS.md", ".bashrc"},
      {".mcp.json", ".config/other/mcp.json"},
      {".claude/skills/varu-dev/SKILL.md", ".ssh/authorized_keys"},
      {".claude/skills/varu-dev-workspace/SKILL.md", ".ssh/rc"},
  });
  ASSERT_FALSE(links.clone.empty()) << links.git_output;
  const fs::path own = fs::canonical(links.home);
  // Taken before the first call, so any file made or changed in the home folder by the two refused
  // rounds shows as a difference.
  const auto before = links.home_tree();
  const std::vector<std::pair<std::string, std::string>> left = {
      {".mcp.json", "leads_out"},
      {".claude/skills/varu-dev/SKILL.md", "leads_out"},
      {".claude/skills/varu-dev-workspace/SKILL.md", "leads_nowhere"},
      {"AGENTS.md", "leads_out"},
  };
  // Both rounds expect the same result: while `through_links` is off, a link out of the folder is
  // left before `force` has any say.
  for (const AgentSetupOptions& how : {kWithAgents, kForce}) {
    SCOPED_TRACE(how.force ? "forced" : "plain");
    auto r = write_agent_setup(links.clone, how, never);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->written.empty());
    std::vector<std::pair<std::string, std::string>> kept;
    for (const AgentFileKept& k : r->kept) {
      kept.emplace_back(k.file, k.why);
      ASSERT_TRUE(k.leads_to) << k.file;
      // The expected target is the link's own text made relative to the home folder, then put
      // under the resolved home path, because the report gives paths with links resolved.
      EXPECT_EQ(*k.leads_to, (own / fs::read_symlink(links.clone / k.file).lexically_relative(links.home)).string());
    }
    EXPECT_EQ(kept, left);
    EXPECT_EQ(r->lines[0], ".mcp.json is a link to " + (own / ".config/other/mcp.json").string() +
                               ", outside the folder: left as it is (--through-links writes through it)");
    EXPECT_EQ(r->lines[2], ".claude/skills/varu-dev-workspace/SKILL.md is a link to " + (own / ".ssh/rc").string() +
                               ", outside the folder, where nothing is: left as it is");
    EXPECT_EQ(links.home_tree(), before);
    for (const auto& [file, why] : left) EXPECT_TRUE(fs::is_symlink(links.clone / file)) << file;
  }

  AgentSetupOptions through = kForce;
  through.through_links = true;
  const std::string keys = (own / ".ssh/authorized_keys").string();
  auto asked = write_agent_setup(links.clone, through, never);
  ASSERT_TRUE(asked) << asked.error().to_string();
  // `.mcp.json` and `AGENTS.md` need no confirmation even when forced, since the set-up adds its
  // part and keeps the rest. A skill file would lose its whole text, so it waits to be named.
  EXPECT_EQ(asked->written, (std::vector<std::string>{".mcp.json", "AGENTS.md"}));
  ASSERT_EQ(asked->kept.size(), 2u);
  EXPECT_EQ(asked->kept[0].file, ".claude/skills/varu-dev/SKILL.md");
  EXPECT_EQ(asked->kept[0].why, "replace_outside");
  EXPECT_EQ(asked->kept[0].leads_to, keys);
  EXPECT_EQ(asked->lines[1], ".claude/skills/varu-dev/SKILL.md is a link to " + keys +
                                 ", outside the folder, which --force would replace whole: left as it is until you "
                                 "confirm replacing that file");
  EXPECT_EQ(TempDir::read(own / ".ssh/authorized_keys"), "ssh-ed25519 AAAAC3Nza user@laptop\n");
  // Confirming another file replaces nothing.
  through.replace_outside = {(own / ".bashrc").string()};
  EXPECT_EQ(write_agent_setup(links.clone, through, never)->kept[0].why, "replace_outside");
  EXPECT_EQ(TempDir::read(own / ".ssh/authorized_keys"), "ssh-ed25519 AAAAC3Nza user@laptop\n");

  through.replace_outside = {keys};
  auto r = write_agent_setup(links.clone, through, never);
  ASSERT_TRUE(r) << r.error().to_string();
  // Only the newly confirmed file is written. The other two received their entry and section in
  // the earlier calls and already match, so they aren't listed again.
  EXPECT_EQ(r->written, (std::vector<std::string>{".claude/skills/varu-dev/SKILL.md"}));
  ASSERT_EQ(r->kept.size(), 1u);
  EXPECT_EQ(r->kept[0].why, "leads_nowhere");
  // Checks the path without following links, so even a dangling link made there would be noticed;
  // plain `exists` would report that as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(own / ".ssh/rc")));
  EXPECT_EQ(TempDir::read(own / ".ssh/authorized_keys"), varu_dev_skill());
  const std::string mcp = TempDir::read(own / ".config/other/mcp.json");
  EXPECT_NE(mcp.find("other-tool"), std::string::npos) << mcp;
  EXPECT_NE(mcp.find("varu-dev"), std::string::npos) << mcp;
  EXPECT_NE(TempDir::read(own / ".bashrc").find("export EDITOR=vi\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((own / ".ssh/authorized_keys").c_str(), &st), 0);
  // Replacing the whole text still keeps the target's mode: the file stays 0600 and doesn't take
  // the 0644 a new file would usually get.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((own / ".bashrc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const auto& [file, why] : left) EXPECT_TRUE(fs::is_symlink(links.clone / file)) << file;
}

// The name uid 65534 has on this machine.
std::string nobody_name() {
  const passwd* entry = ::getpwuid(65534);
  return entry ? entry->pw_name : "65534";
}

// A link to another user's file is refused and listed with its owner, in
// the words of `dev_project_file_of_another_user`; the rest is set up.
TEST(AgentSetup, ALinkToAnotherUsersFileSaysWhoseItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  TempDir dir;
  // The target is inside the folder, so the refusal can only come from its owner, not from the
  // link leading out.
  const fs::path theirs = dir.write("repo/theirs/AGENTS.md", "# theirs\n");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  fs::create_symlink("theirs/AGENTS.md", dir / "repo/AGENTS.md");
  auto r = write_agent_setup(dir / "repo", kWithAgents, never);
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string owner = nobody_name();
  ASSERT_EQ(r->refused.size(), 1u);
  EXPECT_EQ(r->refused[0].file, "AGENTS.md");
  EXPECT_EQ(r->refused[0].owner, owner);
  // The message names the link's path in the folder, where the user can act, and not the path of
  // the other user's file.
  const std::string file = fs::canonical(dir / "repo").string() + "/AGENTS.md";
  EXPECT_EQ(r->lines[3],
            fmt::format("{} leads to a file or link of {}, so the launcher left it as it is: put a file of "
                        "your own there, or have {} change it.",
                        file, owner, owner));
  // A refused file doesn't stop the run: `.mcp.json` and both skill files are still written.
  EXPECT_EQ(r->written.size(), 3u);
  EXPECT_EQ(TempDir::read(theirs), "# theirs\n");
  EXPECT_EQ(agent_setup_report_json(*r)["refused"][0]["owner"], owner);
}

// A cloned repository whose skill folder is a link to a folder of another
// user: a forced set-up that writes through links writes none of theirs,
// and the answer lists exactly what it wrote and what it refused, naming
// the owner.
TEST(AgentSetup, ASkillFolderLinkedToAnotherUsersFolderWritesNothingOfTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  // Here a folder on the way is the link, not the files. Both skill paths look ordinary by name,
  // yet they end in the other user's folder.
  varu::testing::ClonedProject p({{std::string(".claude/skills"), fs::path("team-skills")}});
  ASSERT_FALSE(p.clone.empty()) << p.git_output;
  const fs::path skills = p.home / "team-skills";
  // The files, their folders and then the shared top folder all go to the other user, so nothing
  // on the path past the link belongs to the caller.
  for (const char* name : {"varu-dev/SKILL.md", "varu-dev-workspace/SKILL.md"}) {
    const fs::path file = p.dir.write(fmt::format("home/team-skills/{}", name), "their skill\n");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(file.parent_path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown(skills.c_str(), 65534, 65534), 0);
  const auto before = p.home_tree();
  AgentSetupOptions how = kForce;
  how.through_links = true;
  auto r = write_agent_setup(p.clone, how, never);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(p.home_tree(), before);
  EXPECT_EQ(r->written, (std::vector<std::string>{".mcp.json", "AGENTS.md"}));
  std::vector<std::pair<std::string, std::string>> refused;
  for (const AgentFileRefused& f : r->refused) refused.emplace_back(f.file, f.owner);
  const std::string owner = nobody_name();
  EXPECT_EQ(refused,
            (std::vector<std::pair<std::string, std::string>>{{".claude/skills/varu-dev/SKILL.md", owner},
                                                              {".claude/skills/varu-dev-workspace/SKILL.md", owner}}));
  // `leads_to` is the path after the folder link is resolved, so it lies under `team-skills`
  // although the report's `file` still says `.claude/skills`.
  EXPECT_EQ(r->refused[0].leads_to, (fs::canonical(skills) / "varu-dev/SKILL.md").string());
  // Ownership is settled before the question of replacing: these files lie outside, would be
  // replaced whole and weren't confirmed, yet they are listed as refused and not as
  // "replace_outside".
  EXPECT_TRUE(r->kept.empty());
}

// A shared workspace whose place a team member took with a link of theirs
// to another project of the user's: the forced set-up, written through
// links, is refused naming the link and its owner, and writes nothing in
// the other project.
TEST(AgentSetup, ALinkOfAnotherUserInTheFoldersPlaceWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  TempDir dir;
  dir.write("mine/AGENTS.md", "# mine\n");
  dir.write("mine/.mcp.json", "{}");
  fs::create_directories(dir / "team");
  fs::create_symlink(dir / "mine", dir / "team/shop");
  // `lchown` changes the owner of the link itself. `chown` would follow it and give away the
  // `mine` folder, which must stay the user's own for this case.
  ASSERT_EQ(::lchown((dir / "team/shop").c_str(), 65534, 65534), 0);
  AgentSetupOptions how = kForce;
  how.through_links = true;
  auto r = write_agent_setup(dir / "team/shop", how, never);
  // Another user's link for a single file is listed and the run goes on, but here it stands in
  // place of the folder itself, so the whole call fails.
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "dev_project_file_of_another_user");
  // Only the parent is resolved and `shop` is added by name. Resolving the full path would give
  // `mine`, which isn't the link the user has to deal with.
  EXPECT_NE(message_of(r.error()).find((fs::canonical(dir / "team") / "shop").string()), std::string::npos)
      << message_of(r.error());
  EXPECT_EQ(TempDir::read(dir / "mine/AGENTS.md"), "# mine\n");
  EXPECT_EQ(TempDir::read(dir / "mine/.mcp.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "mine/.claude"));
}

TEST(AgentSetup, BadMcpJsonTouchesNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_end;
    // Whether the error also carries the parser's own message: true for text that can't be parsed,
    // false for valid JSON of the wrong shape, where the message says it all.
    bool detail;
  };
  const Case cases[] = {
      {"a list", "[]", " isn't a JSON object.", false},
      {"broken", "{\"mcpServers\": ", " isn't valid JSON: fix it or move it away first.", true},
      {"not UTF-8", "{\"a\": \"\xff\"}", " isn't valid JSON: fix it or move it away first.", true},
      {"servers not an object", R"({"mcpServers": []})", ": mcpServers isn't an object.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(".mcp.json", c.text);
    // `force` is on to show that it replaces an entry but never a file that can't be understood.
    // The missing `.claude` and `AGENTS.md` below prove that `.mcp.json` is judged before anything
    // is written.
    auto r = write_agent_setup(dir.path(), kForce, never);
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), "dev_mcp_json_invalid");
    EXPECT_EQ(message_of(r.error()), fs::canonical(dir.path() / ".mcp.json").string() + c.message_end);
    EXPECT_EQ(r.error().get<core::AreaError>()->detail.has_value(), c.detail);
    EXPECT_EQ(TempDir::read(dir / ".mcp.json"), c.text);
    EXPECT_FALSE(fs::exists(dir / ".claude"));
    EXPECT_FALSE(fs::exists(dir / "AGENTS.md"));
  }
  TempDir broken;
  broken.write(".mcp.json", "{\n  \"a\": ,\n}");
  auto r = write_agent_setup(broken.path(), kPlain, never);
  EXPECT_NE(r.error().get<core::AreaError>()->detail->find("line 2 column"), std::string::npos);
}

TEST(AgentSetup, FolderMissingOrAFile) {
  TempDir dir;
  auto missing = write_agent_setup(dir / "nope", kPlain, never);
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing.error()), "dev_folder_missing");
  // A path that doesn't exist can't be resolved, so the message repeats it as given and the
  // system's reason goes into the detail. A path that is a file is shown resolved and has no
  // detail.
  EXPECT_EQ(message_of(missing.error()), (dir / "nope").string() + " isn't a folder.");
  EXPECT_TRUE(missing.error().get<core::AreaError>()->detail);
  const fs::path file = dir.write("file", "x");
  auto not_folder = write_agent_setup(file, kPlain, never);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(code_of(not_folder.error()), "dev_folder_missing");
  EXPECT_EQ(message_of(not_folder.error()), fs::canonical(file).string() + " isn't a folder.");
  EXPECT_FALSE(not_folder.error().get<core::AreaError>()->detail);
}

TEST(AgentSetup, DifferingFilesAndSections) {
  TempDir dir;
  dir.write(".claude/skills/varu-dev/SKILL.md", "my own notes\n");
  // Bytes that aren't valid UTF-8 simply count as another text. Unlike in `.mcp.json` they are no
  // error, because a skill file is compared whole and never parsed.
  dir.write(".claude/skills/varu-dev-workspace/SKILL.md", "not \xff UTF-8");
  const std::string section = agents_md_section();
  std::string unterminated = "# Notes\n\n" + section;
  // The section includes its closing line feed, so a file that lacks just that one byte counts as
  // differing and is left until forced.
  unterminated.pop_back();  // the end marker closes the file without a line feed
  dir.write("AGENTS.md", unterminated);
  auto r = write_agent_setup(dir.path(), kWithAgents, never);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->lines[1], ".claude/skills/varu-dev/SKILL.md exists and differs: --force replaces it");
  EXPECT_EQ(r->lines[2], ".claude/skills/varu-dev-workspace/SKILL.md exists and differs: --force replaces it");
  EXPECT_EQ(r->lines[3], "AGENTS.md's varu-dev section differs: --force rewrites it");
  EXPECT_EQ(TempDir::read(dir / "AGENTS.md"), unterminated);

  const std::string start = section.substr(0, section.find('\n') + 1);
  const std::string end = "<!-- varu-dev: end -->";
  // The second end marker follows `tail`. Only the text from the start marker through the first
  // end marker and its line feed is swapped, so `tail` and the later marker come through
  // unchanged.
  dir.write("AGENTS.md", "# Notes\n\n" + start + "old text\n" + end + "\ntail\n" + end + "\n");
  auto forced = write_agent_setup(dir.path(), kForce, never);
  ASSERT_TRUE(forced);
  // `.mcp.json` isn't among these: the unforced call above already wrote the same entry.
  EXPECT_EQ(forced->written, (std::vector<std::string>{".claude/skills/varu-dev/SKILL.md",
                                                       ".claude/skills/varu-dev-workspace/SKILL.md", "AGENTS.md"}));
  EXPECT_EQ(TempDir::read(dir / ".claude/skills/varu-dev/SKILL.md"), varu_dev_skill());
  // The first start marker and the first end marker bound the old section.
  EXPECT_EQ(TempDir::read(dir / "AGENTS.md"), "# Notes\n\n" + section + "tail\n" + end + "\n");

  TempDir notes;
  // White space at the end is cut back before the section is appended, so the three blank-looking
  // lines after `keep me` become exactly one.
  notes.write("AGENTS.md", "# Notes\nkeep me\n\n\n  \n");
  ASSERT_TRUE(write_agent_setup(notes.path(), kWithAgents, never));
  EXPECT_EQ(TempDir::read(notes / "AGENTS.md"), "# Notes\nkeep me\n\n" + section);

  TempDir reversed;
  // An end marker with no start marker before it isn't a section. The text stays as it is and a
  // full section is added after a blank line.
  reversed.write("AGENTS.md", "<!-- varu-dev: end -->\nx\n");
  ASSERT_TRUE(write_agent_setup(reversed.path(), kWithAgents, never));
  EXPECT_EQ(TempDir::read(reversed / "AGENTS.md"), "<!-- varu-dev: end -->\nx\n\n" + section);
}

// Every file left as it was is named with why, for the window to say it
// and offer the replace; the lines stay the command line's; force leaves
// none.
TEST(AgentSetup, NamesEachFileItLeft) {
  TempDir dir;
  dir.write(".mcp.json",
            R"({"mcpServers": {"varu-dev": {"command": "/old/bin/varu", "args": ["dev", "mcp", "--stdio"]}}})");
  dir.write(".claude/skills/varu-dev/SKILL.md", "my own notes\n");
  dir.write(".claude/skills/varu-dev-workspace/SKILL.md", "mine too\n");
  dir.write("AGENTS.md",
            agents_md_section().substr(0, agents_md_section().find('\n') + 1) + "old\n<!-- varu-dev: end -->\n");
  auto left = write_agent_setup(dir.path(), kWithAgents, never);
  ASSERT_TRUE(left) << left.error().to_string();
  EXPECT_TRUE(left->written.empty());
  EXPECT_EQ(left->lines[0], ".mcp.json keeps its own varu-dev entry (/old/bin/varu): --force replaces it");
  // Comparing the whole array also proves that `command` appears for the `.mcp.json` entry alone
  // and that an unset `leads_to` adds no key.
  EXPECT_EQ(agent_setup_report_json(*left)["kept"], nlohmann::ordered_json::parse(R"([
    {"file": ".mcp.json", "why": "own_entry", "command": "/old/bin/varu"},
    {"file": ".claude/skills/varu-dev/SKILL.md", "why": "differs"},
    {"file": ".claude/skills/varu-dev-workspace/SKILL.md", "why": "differs"},
    {"file": "AGENTS.md", "why": "section_differs"}
  ])"));

  auto forced = write_agent_setup(dir.path(), kForce, never);
  ASSERT_TRUE(forced) << forced.error().to_string();
  EXPECT_EQ(forced->written.size(), 4u);
  EXPECT_EQ(agent_setup_report_json(*forced)["kept"], nlohmann::ordered_json::array());
  EXPECT_EQ(TempDir::read(dir / ".mcp.json"), kFreshMcp);
  // After the forced run everything matches, so a plain run has nothing left to name.
  auto again = write_agent_setup(dir.path(), kWithAgents, never);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->kept.empty());
}

TEST(AgentSetup, WorkspaceHintAndLinkedFolder) {
  TempDir root;
  root.write("repo/varu-dev.yml", "servers: {}\n");
  fs::create_directories(root / "repo" / "a" / "b");
  const fs::path repo = fs::canonical(root / "repo");
  // The link belongs to the caller and leads two folders below the manifest, so one call covers
  // both resolving the folder and searching upwards.
  fs::create_symlink(root / "repo" / "a" / "b", root / "link");

  auto unregistered = write_agent_setup(root / "link", kPlain, never);
  ASSERT_TRUE(unregistered) << unregistered.error().to_string();
  EXPECT_EQ(unregistered->dir, (repo / "a" / "b").string());
  // The hint names the folder that holds `varu-dev.yml`, while the agent files go to the folder
  // that was given, `a/b`.
  EXPECT_EQ(unregistered->lines.back(), "register the workspace once: varu dev workspace add " + repo.string());
  EXPECT_TRUE(fs::exists(repo / "a" / "b" / ".mcp.json"));

  // The predicate is asked about the resolved workspace root; a match drops the hint and leaves
  // just the lines for `.mcp.json` and the two skills.
  auto registered = write_agent_setup(root / "link", kPlain, [&](const fs::path& p) { return p == repo; });
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->lines.size(), 3u);

  EXPECT_EQ(find_workspace_root(repo / "a" / "b"), repo);
  // With `.git` in `a`, the search from `a/b` looks at `b` and `a` and stops there, so the
  // manifest one folder higher is no longer found.
  fs::create_directories(repo / "a" / ".git");
  EXPECT_EQ(find_workspace_root(repo / "a" / "b"), std::nullopt);
  fs::create_directories(repo / "1" / "2" / "3" / "4" / "5");
  // The starting folder counts as the first of five: `4`, `3`, `2`, `1`, `repo`. Starting at `5`
  // makes `repo` the sixth, which is out of reach.
  EXPECT_EQ(find_workspace_root(repo / "1" / "2" / "3" / "4"), repo);
  EXPECT_EQ(find_workspace_root(repo / "1" / "2" / "3" / "4" / "5"), std::nullopt);  // six folders up
}

}  // namespace
}  // namespace varu::dev
