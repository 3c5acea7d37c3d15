/*
 * Turns a workspace's YAML text into a checked LoadedWorkspace. load_workspace_manifest chooses
 * the text and parses it, then validate_manifest reads the tree into a WorkspaceManifest and hands
 * that to one checker after another, stopping at the first failure. The checkers share no state
 * and only read the manifest, so their order decides nothing but which of several mistakes is
 * reported. complete_deploy is the step that changes the manifest, and it runs after the checks on
 * what the user wrote. Errors go back through the loader, which adds the place in the text.
 */
#include "dev/manifest/manifest_load.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstring>

#include "base/regular_file.h"
#include "core/util/blank.h"
#include "core/util/real_path.h"
#include "core/util/utf8.h"
#include "dev/console/hide_rules.h"
#include "dev/manifest/manifest_places.h"
#include "dev/manifest/manifest_reader.h"
#include "dev/manifest/manifest_rules.h"
#include "dev/manifest/setting_specs.h"
#include "dev/manifest/share_section.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeployDescription =
    "Build a project and put it where it runs: its plugin jar over the workspace's, the running servers loading it "
    "reload or restart; a client mod into every instance of yours that has it (--reload, --restart, --force, "
    "--instance, --relaunch, --dry-run)";

// Lets a checker return its message in one expression. The text goes in without a final period,
// because the frame around it adds one.
core::Result<void> problem(std::string text) { return std::unexpected(manifest_invalid(text)); }

// Compiles the pattern only to learn whether RE2 accepts it; the compiled object is dropped. Quiet
// keeps RE2 from logging the failure itself, since the caller reports it: "(" gives "missing ):
// (".
std::optional<std::string> regex_problem(const std::string& pattern) {
  re2::RE2 re(pattern, re2::RE2::Quiet);
  if (re.ok()) return std::nullopt;
  return re.error();
}

// Settles where `when` may stand for every block before looking inside one. With a broken
// `run.ready` and a variant lacking `when`, the variant is reported.
core::Result<void> check_server_settings(const WorkspaceManifest& m) {
  // Presence is what counts: `when: {}` passes, while in `[{when: {}}, {stop: x}, {}]` the error
  // names variants[1], counted from zero.
  for (std::size_t i = 0; i < m.variants.size(); ++i)
    if (!m.variants[i].when) return problem(fmt::format("variants[{}] needs `when`", i));
  if (m.run && m.run->when) return problem("run.when: only variants take `when`");
  for (const auto& [id, o] : m.overrides)
    if (o.when) return problem(fmt::format("overrides.{}.when: only variants take `when`", id));
  // Pairs each block with its path in the manifest so one loop can check them all. The pointers
  // lead into `m`, which must stay unchanged while the list is in use; the list growing doesn't
  // move what they point at.
  std::vector<std::pair<std::string, const ServerSettings*>> labelled;
  if (m.run) labelled.emplace_back("run", &*m.run);
  for (std::size_t i = 0; i < m.variants.size(); ++i)
    labelled.emplace_back(fmt::format("variants[{}]", i), &m.variants[i]);
  for (const auto& [id, o] : m.overrides) labelled.emplace_back(fmt::format("overrides.{}", id), &o);
  for (const auto& [label, s] : labelled) {
    if (s->ready)
      if (auto e = regex_problem(*s->ready)) return problem(fmt::format("{}.ready: {}", label, *e));
    if (s->when && s->when->id)
      if (auto e = regex_problem(*s->when->id)) return problem(fmt::format("{}.when.id: {}", label, *e));
    // An absent `start` is fine, a given one without a word isn't: `start: '  '` arrives here as
    // an empty list.
    if (s->start && s->start->empty()) return problem(fmt::format("{}.start is empty", label));
  }
  return {};
}

// Finishes one action, name then command then placeholders, before the next, and looks at
// `rebuild` and `setup` last. It runs before complete_deploy, so the names those two give are
// looked up among the actions the manifest declares itself.
core::Result<void> check_actions(const WorkspaceManifest& m) {
  for (const auto& [name, a] : m.actions) {
    if (!valid_manifest_name(name))
      return problem(fmt::format("the action name \"{}\" may only hold letters, digits, - and _", name));
    if (a.run.empty()) return problem(fmt::format("actions.{}.run is empty", name));
    for (const auto& word : a.run) {
      // `{args}` is free only as a whole word. In `--extra={args}` it falls through to the
      // placeholder loop and passes only if the action lists `args` in its params.
      if (word == "{args}") continue;
      for (const auto& p : template_placeholders(word)) {
        // `id` needs no declaration; another placeholder must be in this action's own params.
        // Doubled braces such as `{{literal}}` don't count as a placeholder.
        if (p == "id" || std::find(a.params.begin(), a.params.end(), p) != a.params.end()) continue;
        return problem(
            fmt::format("actions.{}.run uses {{{}}}: declare it in params (or use {{id}}, {{args}})", name, p));
      }
    }
  }
  if (m.rebuild && !m.actions.contains(*m.rebuild))
    return problem(fmt::format("rebuild names the action \"{}\", which isn't declared", *m.rebuild));
  if (m.setup && !m.actions.contains(*m.setup))
    return problem(fmt::format("setup names the action \"{}\", which isn't declared", *m.setup));
  return {};
}

core::Result<void> check_environment(const WorkspaceManifest& m) {
  for (const auto& [name, p] : m.profiles) {
    if (!valid_manifest_name(name))
      return problem(fmt::format("the profile name \"{}\" may only hold letters, digits, - and _", name));
    if (p.servers.empty()) return problem(fmt::format("profiles.{} lists no server", name));
  }
  // An absent `env_for` is left alone, and an empty list passes too, as only the entries are
  // compared.
  if (m.env_for)
    for (const auto& e : *m.env_for)
      if (e != "servers" && e != "actions") return problem(fmt::format("env_for: \"{}\" isn't servers or actions", e));
  for (const auto& f : m.env_files)
    if (core::is_unicode_blank(f) || f.starts_with('/'))
      return problem(fmt::format("env_files: \"{}\" must be a path from the workspace's root", f));
  if (m.clients) {
    for (std::size_t i = 0; i < m.clients->mods.size(); ++i) {
      const auto& mod = m.clients->mods[i];
      // A Modrinth entry holds a slug or id, not a path, so it gets its own test and then skips
      // the path rules below. A slash or a space is refused: `fabric-api` passes, `fabric api`
      // doesn't.
      if (mod.kind == ClientModSpec::Kind::Modrinth) {
        if (core::is_unicode_blank(mod.value) || mod.value.find_first_of("/ ") != std::string::npos)
          return problem(fmt::format("clients.mods[{}]: \"{}\" isn't a Modrinth project's slug or id", i, mod.value));
        continue;
      }
      if (core::is_unicode_blank(mod.value)) return problem(fmt::format("clients.mods[{}]: the path is empty", i));
      // Client mods belong to no action, so there are no params to draw on and `{mc}` is the one
      // name a path may use.
      for (const auto& p : template_placeholders(mod.value))
        if (p != "mc") return problem(fmt::format("clients.mods[{}] uses {{{}}}: paths only take {{mc}}", i, p));
    }
  }
  return {};
}

core::Result<void> check_globs(std::string_view label, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns)
    if (auto e = check_glob(label, p)) return problem(*e);
  return {};
}

// Checks pattern syntax throughout before asking whether a pattern leaves its folder, so a
// malformed pattern is reported as malformed first.
core::Result<void> check_deploy(const DeploySpec& d) {
  // Turns check_build_then's optional message into a Result, so the workspace-wide commands and
  // the overrides go through the same rule with different labels.
  const auto build_then = [](std::string_view label, const auto& build, const auto& then) -> core::Result<void> {
    if (auto e = check_build_then(label, build, then)) return problem(*e);
    return {};
  };
  if (auto r = check_globs("deploy.projects", d.projects); !r) return r;
  // check_build_then takes `then` as an optional, so the workspace-wide list is wrapped in one;
  // the copy lives until the call returns.
  if (auto r = build_then("deploy", d.build, std::optional(d.then)); !r) return r;
  if (auto r = check_globs("deploy.artifacts/ignore", d.artifacts); !r) return r;
  if (d.ignore)
    if (auto r = check_globs("deploy.artifacts/ignore", *d.ignore); !r) return r;
  for (const auto& [key, o] : d.overrides) {
    const std::string label = fmt::format("deploy.overrides.{}", key);
    if (auto r = build_then(label, o.build, o.then); !r) return r;
    if (o.artifacts)
      if (auto r = check_globs(label, *o.artifacts); !r) return r;
    if (o.ignore)
      if (auto r = check_globs(label, *o.ignore); !r) return r;
  }
  if (auto r = check_globs("deploy.plugins", d.plugins.jars); !r) return r;
  if (auto r = check_globs("deploy.plugins", d.plugins.skip); !r) return r;
  // `..` is looked for as plain text, not as a path part, so `a..b` is refused along with
  // `a/../b`. The project and jar patterns are judged by part instead.
  if (const auto& dir = d.plugins.dir;
      dir && (core::is_unicode_blank(*dir) || dir->starts_with('/') || dir->find("..") != std::string::npos))
    return problem(fmt::format("deploy.plugins.dir \"{}\" must be a folder inside a server's", *dir));
  if (auto e = deploy_outside_problem(d)) return problem(*e);
  if (d.plugins.reload) {
    for (const auto& via : *d.plugins.reload) {
      if (const auto* s = std::get_if<ReloadSteward>(&via); s && core::is_unicode_blank(s->tool))
        return problem("deploy.plugins.reload: the steward tool is empty");
      if (const auto* p = std::get_if<ReloadPlugman>(&via)) {
        // The command must contain the literal text `{plugin}`; `plugman reload` alone is refused,
        // as it wouldn't say which plugin to reload.
        if (p->command.find("{plugin}") == std::string::npos)
          return problem(fmt::format("deploy.plugins.reload: the plugman command \"{}\" needs {{plugin}}", p->command));
        if (auto e = check_glob("deploy.plugins.reload jar", p->jar)) return problem(*e);
      }
    }
  }
  return {};
}

// The implicit `deploy` action and `project` param of a manifest with `deploy`.
// The param's values are the `projects` entries as written; the entries
// that are patterns also give it the folders they match, by name (each one
// a project a deploy takes by that name), when its values are listed.
void complete_deploy(WorkspaceManifest& m) {
  // A `deploy` action of the manifest's own wins outright: neither the implicit action nor the
  // `project` param is added then.
  if (!m.deploy || m.actions.contains("deploy")) return;
  m.actions["deploy"] = ActionSpec{.run = {"varu", "dev", "deploy", "{project}", "{args}"},
                                   .description = std::string(kDeployDescription),
                                   .params = {"project"},
                                   .timeout_s = 3600,
                                   .builtin = true};
  // A `project` param the manifest declares is kept as it is, and the implicit action's
  // `{project}` refers to that one.
  if (m.params.contains("project")) return;
  ParamSpec param{.description = "A project of the workspace (deploy.projects)", .values = m.deploy->projects};
  for (const std::string& entry : m.deploy->projects)
    if (entry.find_first_of("*?[") != std::string::npos) param.values_from_globs.push_back(entry);
  m.params["project"] = std::move(param);
}

// A manifest is a few kilobytes; the bound keeps a huge file out of memory.
constexpr std::size_t kManifestReadLimit = 16 * 1024 * 1024;

// The folder's last name when it is a plain one, else "workspace".
std::string folder_name(const fs::path& folder) {
  // filename() is empty for "/" and for a path ending in a slash, and both then give "workspace".
  const fs::path last = folder.filename();
  if (last.empty() || last == "." || last == "..") return "workspace";
  return core::utf8_lossy(last.native());
}

// The file's text; none with the system's words when it can't be read as
// UTF-8 text.
core::TextResult<std::string> read_manifest_text(const fs::path& file) {
  // The workspace folder is the user's: a FIFO or a device named varu-dev.yml
  // must not hang the host, and a manifest past the bound is refused whole.
  auto read = base::read_regular_file(file.c_str(), kManifestReadLimit);
  // kNotRegularFile is told apart first, since it has its own wording; other codes are handed to
  // strerror.
  if (!read)
    return std::unexpected(read.error() == base::kNotRegularFile ? std::string("not a regular file")
                                                                  : std::string(std::strerror(read.error())));
  std::string text = std::move(*read);
  // A file with bytes that aren't UTF-8 counts as unreadable, not invalid, so the loader can still
  // turn to the kept text.
  if (!core::utf8_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

core::CoreError manifest_invalid(std::string_view problem) { return yaml_invalid(kManifestFile, problem); }

std::optional<std::string> deploy_outside_problem(const DeploySpec& deploy) {
  // `folder` is the wording for the message, not a path to resolve. A part that is exactly `..` is
  // refused even when later parts might lead back in; names like `a..b` or `..x` pass.
  const auto first = [](std::string_view label, const std::vector<std::string>& patterns,
                        std::string_view folder) -> std::optional<std::string> {
    for (const auto& p : patterns)
      if (auto e = check_glob_inside(label, p, folder)) return e;
    return std::nullopt;
  };
  if (auto e = first("deploy.projects", deploy.projects, "the workspace")) return e;
  if (auto e = first("deploy.artifacts", deploy.artifacts, "the project")) return e;
  for (const auto& [key, o] : deploy.overrides)
    if (o.artifacts)
      if (auto e = first(fmt::format("deploy.overrides.{}.artifacts", key), *o.artifacts, "the project")) return e;
  return first("deploy.plugins.jars", deploy.plugins.jars, "the workspace");
}

std::optional<std::string> check_build_then(std::string_view label,
                                            const std::optional<std::vector<std::string>>& build,
                                            const std::optional<std::vector<std::vector<std::string>>>& then) {
  // Absent and empty differ: no `build` at all passes, a given one without words fails. An empty
  // `then` list passes as well; only an empty command inside it is refused.
  if (build && build->empty()) return fmt::format("{}.build is empty", label);
  if (then)
    for (const auto& command : *then)
      if (command.empty()) return fmt::format("{}.then holds an empty command", label);
  return std::nullopt;
}

core::Result<LoadedWorkspace> validate_manifest(const fs::path& folder, const YamlValue& value) {
  // An empty or comment-only file parses to null and is taken as a manifest with nothing set. The
  // copy is needed because the nulls are erased from it next.
  YamlValue shaped = value.is_null() ? YamlValue::object() : value;
  if (shaped.is_object()) {
    // A top-level key with nothing after it, such as a bare `run:`, is treated as absent. Nulls
    // deeper down stay for the reader to judge. erase returns the next position, so the loop
    // mustn't advance again after it.
    for (auto it = shaped.begin(); it != shaped.end();) it = it.value().is_null() ? shaped.erase(it) : std::next(it);
  }
  auto read = read_workspace_manifest(shaped);
  if (!read) return std::unexpected(manifest_invalid(read.error()));
  WorkspaceManifest& m = *read;
  // Tested ahead of the checks below, so a version 2 file is reported for its version and not for
  // rules of version 1 it may break. Version 0 passes.
  if (m.version > 1)
    return std::unexpected(core::CoreError::area(
        "dev_manifest_version",
        fmt::format("{} is version {}: this launcher reads version 1.", kManifestFile, m.version)));
  if (auto r = check_server_settings(m); !r) return std::unexpected(r.error());
  // The rules are parsed only to find a mistake in them; the parsed form isn't kept.
  if (m.logs)
    if (auto rules = parse_hide_rules(m.logs->hide); !rules)
      return std::unexpected(manifest_invalid(fmt::format("logs.hide: {}", rules.error())));
  if (auto r = check_actions(m); !r) return std::unexpected(r.error());
  if (auto r = check_environment(m); !r) return std::unexpected(r.error());
  if (auto r = validate_settings(m.settings); !r) return std::unexpected(r.error());
  if (m.share)
    if (auto r = validate_share(*m.share); !r) return std::unexpected(r.error());
  if (m.deploy) {
    if (auto r = check_deploy(*m.deploy); !r) return std::unexpected(r.error());
    // Comes after check_actions, so the action added here isn't held to its rules, and after
    // check_deploy, so the patterns it copies are already checked.
    complete_deploy(m);
  }
  const std::string from_folder = folder_name(folder);
  // A blank id falls back to the folder's slug, but a blank name below is kept: `id: '  '` with
  // `name: ''` in /ws/shop gives the id "shop" and an empty name.
  std::string id = m.id && !core::is_unicode_blank(*m.id) ? *m.id : workspace_slug(from_folder);
  std::string name = m.name ? *m.name : from_folder;
  // Covers both sources of the id. A given one isn't trimmed, so " shop" fails, and a slug can
  // fail too when the folder's name is too long.
  if (!valid_manifest_name(id))
    return std::unexpected(core::CoreError::area(
        "dev_manifest_invalid",
        fmt::format("{}: the id \"{}\" may only hold letters, digits, - and _.", kManifestFile, id)));
  return LoadedWorkspace{
      .manifest = std::move(m), .id = std::move(id), .name = std::move(name), .folder = folder, .from_settings = false};
}

core::Result<LoadedWorkspace> load_workspace_manifest(const fs::path& path,
                                                      const std::optional<std::string>& kept_text) {
  // Selects the overloads that don't throw; a path that can't be examined simply counts as neither
  // a directory nor existing.
  std::error_code ec;
  fs::path folder = path;
  fs::path file = path / kManifestFile;
  // A directory keeps the two defaults above, and another existing path is taken as the manifest
  // itself. A path that doesn't exist keeps the defaults too, so a kept text can still load for
  // it.
  if (fs::is_directory(path, ec)) {
  } else if (fs::exists(path, ec)) {
    file = path;
    folder = path.parent_path();
  }
  folder = core::canonical_or_given(folder);
  // Both sources go through here, so a mistake in the kept text is placed by line and column just
  // like one in the file. A syntax error has no tree to pass on, hence the null pointer.
  const auto load = [&](std::string_view text, bool from_settings) -> core::Result<LoadedWorkspace> {
    auto value = read_yaml_value(text, kManifestFile);
    if (!value) return std::unexpected(placed_manifest_error(std::move(value).error(), text, folder, nullptr));
    auto loaded = validate_manifest(folder, *value);
    if (!loaded) return std::unexpected(placed_manifest_error(std::move(loaded).error(), text, folder, &*value));
    loaded->from_settings = from_settings;
    return loaded;
  };
  auto text = read_manifest_text(file);
  // Once the file is readable its outcome is final: an invalid file returns its error and doesn't
  // fall back to the kept text.
  if (text) return load(*text, false);
  if (kept_text) return load(*kept_text, true);
  // Reports why the file couldn't be read as the error's detail, beside the message that names the
  // folder.
  return std::unexpected(core::CoreError::area(
      "dev_manifest_missing", fmt::format("No {} in {}.", kManifestFile, folder.string()), {}, text.error()));
}

}  // namespace varu::dev
