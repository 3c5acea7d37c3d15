/*
 * Holds the description and Markdown body of two agent skills as constant text, with no logic
 * around it. The views point into string literals, which live as long as the program, so they can
 * be copied and kept freely. The header's extern declarations give these constants external
 * linkage; without that include a namespace-scope const would be private to this file and users
 * elsewhere would fail to link. The first body refers to the second skill by its name, so a rename
 * of that skill has to be made in this text as well as in the header.
 */
#include "dev/agent/agent_skills.h"

namespace varu::dev::skills {

// The adjacent literals are joined into one line without line breaks. Each piece but the last ends
// in a space, which keeps words apart at the joints: dropping the one after "dev bench" would give
// "dev bench(the". The closing "Use when asked to" sentence names the requests this skill is for,
// and its verbs are about working with servers, while setup is left to the workspace description.
const std::string_view kDevDescription =
    "Running, deploying to and testing this repository's Minecraft dev servers through the Varu Launcher's dev bench "
    "(the varu-dev MCP) - starting and restarting servers, building and deploying a plugin or client mod, reading logs "
    "and errors, test clients and bot tests in game. Use when asked to run, start, stop, restart, deploy, reload or try "
    "a change on a dev server or in game.";

// In this raw string every line break, space and quote is part of the text, and just the sequence
// of a closing parenthesis, md and a double quote ends it. Indenting the lines to match the code
// would change the Markdown, and a C++ comment put inside would become part of the skill. Braces
// such as those in "dev_deploy {project}" are literal here; passing the text through fmt as a
// format string would make them replacement fields. Tool and command names are plain words to the
// compiler, so a renamed tool has to be changed here by hand.
const std::string_view kDevBody = R"md(# Dev servers through the Varu Launcher

The `varu-dev` MCP server (`varu dev mcp --stdio`, in `.mcp.json`) is the whole bench: the dev servers (they run in the launcher's dev host and outlive terminals), lean test clients, the user's own game, and the Steward tools of each of them (with a `target`). Its instructions say how to work; in short:

1. Call `dev_status` first: free RAM, the servers and their state, the workspaces with their actions and profiles.
2. Servers: `dev_server_start` / `dev_server_restart` / `dev_server_stop` (`rebuild: true` runs the workspace's rebuild action first), `dev_profile_start` for a set of servers in order. Don't restart a server the user plays on without a reason.
3. After a change to a plugin or client mod: `dev_deploy {project}` (`dry_run: true` first when unsure). It builds the project, replaces its jars where the workspace keeps them, reloads or restarts the running servers that load it (or puts a Fabric mod into the user's instances that have it) and returns the new log errors about it.
4. Check with `dev_server_logs {server, since: "deploy"}`: the current run, exceptions grouped by plugin, `new` when the run before didn't have it; `run: "previous"` or `"all"` for earlier runs, `raw: true` for the lines that the workspace's `logs.hide` leaves out. Steward's `server_*` tools read the running server.
5. In game: `dev_client_spawn {target: <server>}` starts a test client (`Tester1`), driven with the `client_*` tools and `target: Tester1`; `dev_client_stop` when done. Don't drive the user's own game.

The repository's `varu-dev.yml` declares its servers, actions, profiles, settings and `deploy:` rules. It is registered once with `varu dev workspace add .` (without one, the `varu-dev-workspace` skill sets it up). The same from a shell: `varu dev status | start | restart | stop | logs | console | deploy | action`, `varu dev client spawn <server>`.
)md";

// Joined from pieces like the description above, so the space before each closing quote matters
// here too. The requests it lists are about setting up or editing varu-dev.yml; keeping them apart
// from run, stop and deploy requests is what tells the two skills from each other.
const std::string_view kWorkspaceDescription =
    "Setting this repository up as a Varu Launcher dev workspace - finding its Minecraft dev servers (server folders, "
    "start scripts, Paper/Velocity/Fabric jars) and plugin projects, writing varu-dev.yml from the launcher's "
    "reference, validating it, registering it and starting a server to prove it works. Use when asked to set up, add, "
    "write, fix or extend varu-dev.yml or a dev workspace, or to make this repository's servers run in the Varu "
    "Launcher.";

// The numbered sections are meant to be followed in order: look at the folders, write the
// manifest, check it, then register it and start a server. The detect command belongs to the first
// step because it proposes a manifest without registering anything. The group pattern '^([^-]+)-'
// captures what stands before the first hyphen, so an id such as lobby-1 falls into the group
// lobby. Its parentheses don't end the raw string, as the delimiter needs md and a quote after
// one. The text holds a non-ASCII ellipsis, so the file must stay UTF-8.
const std::string_view kWorkspaceBody = R"md(# Setting up a Varu Launcher dev workspace

A workspace is a folder of Minecraft dev servers that the launcher runs in its dev host: they outlive terminals, and their console, logs and Steward tools show in the launcher, in `varu dev …` and in the `varu-dev` MCP. `varu-dev.yml` at the repository's root says how to find, run, stop, group and deploy them. The command-line tool is `varu` (when it isn't on PATH: the command in `.mcp.json` under `mcpServers.varu-dev`).

## 1. Look before writing

- An existing `varu-dev.yml` at the root or above: read it, check it with `varu dev workspace check`, and change only what is asked.
- Servers are folders holding `server.properties`, `velocity.toml`, `config/paper-global.yml`, a server jar (`paper-*.jar`, `velocity-*.jar`, `fabric-server-launch.jar`, `server.jar`) or a start script (`start.sh`, `run.sh`). For each, note its folder, how it starts (the script's `-Xmx` is `memory_mb`), its port, and whether it only takes players through a proxy (`proxies.velocity.enabled: true` in `config/paper-global.yml`).
- A script that builds or links the server folders becomes the `setup` action (a wiping one `rebuild`); generated, git-ignored folders are found with a glob.
- Plugin and mod projects (folders with a `gradlew`) are `deploy.projects`; where their jars go in the servers is `deploy.plugins.jars`.
- Variables the scripts read from `.env` (described in `.env.example`) are `env_files` and `settings`.
- `varu dev workspace detect <folder>` prints the detected servers and a proposed manifest without registering anything.

## 2. Write varu-dev.yml

`varu dev workspace reference` prints every key with a minimal and a full example. Prefer:

- `servers.discover` with a glob (`dev-servers/*/start.sh`) over `servers.list`, and `servers.group` for id prefixes (`'^([^-]+)-'`);
- `run` for what all servers share, a variant `when: { file: velocity.toml }` for a proxy (`kind: velocity`, `order: 100` so that backends start first), `overrides.<id>` for one server;
- the repository's own start script in `run.start`; for bare jars `['{java}', -Xmx2G, -jar, paper.jar, nogui]` with `java: 21`, and `memory_mb` matching each `-Xmx`;
- `profiles` for servers started together, `join` when test clients must come through the proxy;
- `actions` as argv, never a shell, with `{id}`, declared `params` and `{args}`, named by `setup:` and `rebuild:`;
- `deploy:` for plugin projects, `no_reload` for plugins that can't be reloaded live.

Comment what isn't obvious, and put no secrets in the file: a `settings` entry with `secret: true` keeps its value in `.env`.

## 3. Check it

`varu dev workspace check` (or with a folder) reads the manifest with the launcher's own parser and prints each problem with its line (`varu-dev.yml:12:3: unknown field ...`), the servers it finds, and warnings (a profile naming an unknown server, a listed folder that doesn't exist). Fix and check again until there is no problem and the expected servers are listed.

## 4. Register it and prove it

- `varu dev workspace add .` registers it; `varu dev status` and the MCP's `dev_status` then list its servers.
- Start one server with `varu dev start <id>` (the MCP's `dev_server_start`), which waits for the ready line and prints the log's errors; a backend behind a proxy with its profile, `varu dev profile start <name>`. Read `varu dev logs <id> --errors`, then `varu dev stop <id>` unless asked to keep it running.
- With `deploy:`, `varu dev deploy <project> --dry-run` shows what a deploy would do.
- Say what was found, the choices the manifest makes and what couldn't be verified, and change none of the servers' own files (scripts, configs, jars) without asking.
)md";

}  // namespace varu::dev::skills
