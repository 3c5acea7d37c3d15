/*
 * Reads what a server folder and the launcher's stored records say about a workspace's servers:
 * ports, RCON, steward, versions, projects and parameter values. A scan resolves the manifest's
 * port sources once, probes each server's folder with them and gathers the results. The sources
 * are asked in order and the first to give a fact wins; the check that refuses a start follows the
 * same order, so it judges the values the probe would use. Files that can't be read count as
 * absent.
 */
#include "dev/workspace/workspace_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "base/ascii_digits.h"
#include "core/util/decimal.h"
#include "core/util/fs.h"
#include "core/util/glob.h"
#include "core/util/utf8.h"
#include "dev/process/server_files.h"
#include "dev/records/props.h"
#include "dev/records/server_ports.h"
#include "dev/workspace/workspace_detect.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The paths a pattern matches on disk; none when it isn't a valid pattern.
std::vector<std::string> glob_matches(const std::string& pattern) {
  std::vector<std::string> out;
  if (auto paths = core::expand_glob(pattern)) {
    for (auto& p : *paths) out.push_back(std::move(p).string());
  }
  return out;
}

// A port as a server's files write it: an optional "+" and decimal digits.
std::optional<std::uint16_t> port_of(std::string_view text) { return core::parse_decimal<std::uint16_t>(text); }

// The port after the last ":" of an endpoint URL, up to the next "/".
std::optional<std::uint16_t> url_port(std::string_view url) {
  const auto colon = url.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  return port_of(rest.substr(0, rest.find('/')));
}

// The ports a file source of `folder` sets; none when the file can't be
// read or the source isn't a file of ports.
std::optional<FilePorts> file_source_ports(const fs::path& folder, const PortSource& source) {
  if (auto* p = std::get_if<ServerPropertiesSource>(&source)) {
    if (auto text = read_server_text_file(folder, p->path)) return properties_ports(parse_properties(*text));
  } else if (auto* v = std::get_if<VelocityTomlSource>(&source)) {
    if (auto text = read_server_text_file(folder, v->path)) return velocity_ports(*text);
  }
  return std::nullopt;
}

// The facts an earlier source hasn't given. A port set to something that
// isn't one counts as absent here: the start refuses it, naming the file and
// the key.
void add_file_facts(FilePorts set, ServerFacts& facts) {
  if (!facts.game_port) facts.game_port = set.game.port;
  // RCON counts only when the file turns it on. It may then lack a port, and the default is used.
  if (!facts.rcon && set.rcon_enabled) {
    RconFacts rcon{.port = set.rcon.port.value_or(kDefaultRconPort)};
    rcon.password = std::move(set.rcon_password);
    facts.rcon = std::move(rcon);
  }
}

// A recorded endpoint with a port in its URL comes first. Without one, the steward is taken from
// its jar and config, with 25599 as the port when the config names none that can be read.
void read_steward_source(const fs::path& folder, const StewardSource& source, ServerFacts& facts) {
  if (facts.steward) return;
  if (auto endpoint = read_steward_endpoint(folder, false, std::nullopt)) {
    if (auto port = url_port(endpoint->url)) {
      facts.steward = StewardFacts{.port = *port, .token = endpoint->token};
      return;
    }
  }
  // The folder's own path is escaped, so a "[" or "*" in its name is taken literally; only the
  // source's jar part works as a pattern.
  if (glob_matches(core::glob_escape(folder.string()) + "/" + source.jar).empty()) return;
  std::string config;
  if (auto text = read_server_text_file(folder, source.config)) {
    config = std::move(*text);
  } else {
    std::error_code ec;
    // A jar without a config file is accepted only if the config's folder exists. The config then
    // stays empty, which leads to the default port and the token file.
    if (!fs::is_directory((folder / source.config).parent_path(), ec)) return;
  }
  StewardFacts steward{.port = 25599};
  if (auto p = mcp_section_value(config, "port")) steward.port = port_of(*p).value_or(25599);
  // An empty token in the config counts as none, so the token file is still tried.
  if (auto t = mcp_section_value(config, "token"); t && !t->empty()) {
    steward.token = *t;
  } else if (auto file = read_server_text_file(folder, source.token)) {
    if (std::string token = core::trimmed_unicode(*file); !token.empty()) steward.token = std::move(token);
  }
  facts.steward = std::move(steward);
}

// The numbers of a version name; none unless it has two or more pieces of
// ASCII digits only.
std::optional<std::vector<std::uint64_t>> version_pieces(std::string_view name) {
  std::vector<std::uint64_t> out;
  std::size_t at = 0;
  while (true) {
    const auto dot = name.find('.', at);
    std::string_view piece = name.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (!base::is_ascii_digits(piece)) {
      return std::nullopt;
    }
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc()) v = UINT64_MAX;  // very long digit runs sort last
    out.push_back(v);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  // "1.21.4" gives 1, 21 and 4, while a folder named just "12" isn't taken for a version.
  if (out.size() < 2) return std::nullopt;
  return out;
}

}  // namespace

// A manifest that lists ports replaces the three defaults altogether; they aren't added to its
// list.
std::vector<PortSource> port_sources(const WorkspaceManifest& manifest) {
  if (!manifest.ports.empty()) return manifest.ports;
  return {ServerPropertiesSource{}, VelocityTomlSource{}, StewardSource{}};
}

core::Status folder_ports_error(const fs::path& folder, const std::vector<PortSource>& sources) {
  // Set once a source has settled the value. A bad port in a later source is then ignored, as the
  // probe wouldn't use it: with 25590 from server.properties, a broken Velocity port doesn't stop
  // the start.
  bool game = false, rcon = false;
  for (const auto& source : sources) {
    const std::optional<FilePorts> set = file_source_ports(folder, source);
    if (!set) continue;
    if (!game && set->game.bad()) return core::fail(bad_port_error(set->game));
    if (!rcon && set->rcon_enabled && set->rcon.bad()) return core::fail(bad_port_error(set->rcon));
    game = game || set->game.port;
    // The first file that turns RCON on settles it even without a port, because the probe then
    // takes the default and asks no later source.
    rcon = rcon || set->rcon_enabled;
  }
  return {};
}

ServerFacts probe_server_folder(const fs::path& folder, const std::vector<PortSource>& sources) {
  ServerFacts facts;
  // Once the game port and RCON are both known, further port files aren't read; steward sources
  // are still looked at.
  for (const auto& source : sources) {
    if (auto* s = std::get_if<StewardSource>(&source)) {
      read_steward_source(folder, *s, facts);
    } else if (!facts.game_port || !facts.rcon) {
      if (auto set = file_source_ports(folder, source)) add_file_facts(std::move(*set), facts);
    }
  }
  facts.versions = version_folders(folder / "versions");
  facts.version = detect::server_folder_version(folder);
  return facts;
}

std::vector<std::string> version_folders(const fs::path& folder) {
  std::vector<std::pair<std::vector<std::uint64_t>, std::string>> found;
  for (const fs::directory_entry& entry : core::list_folder(folder).entries) {
    std::error_code type_ec;
    if (!entry.is_directory(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (auto pieces = version_pieces(name)) found.emplace_back(std::move(*pieces), name);
  }
  // Sorts by the numbers, so 1.9.4 comes before 1.21.4, which plain text order would reverse.
  // Names with equal numbers, such as 1.2 and 1.02, are ordered by their text.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [pieces, name] : found) out.push_back(std::move(name));
  return out;
}

std::vector<std::string> param_values(const LoadedWorkspace& workspace, const std::string& name) {
  const WorkspaceManifest& manifest = workspace.manifest;
  auto it = manifest.params.find(name);
  if (it == manifest.params.end()) return {};
  // A set, so a value that is both listed and found on disk appears once, and the result comes out
  // in sorted order.
  std::set<std::string> values(it->second.values.begin(), it->second.values.end());
  const std::string root = core::glob_escape(workspace.folder.string());
  for (std::string_view pattern : it->second.values_from_globs) {
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    for (const auto& match : glob_matches(root + "/" + std::string(pattern))) {
      struct stat st {};
      // `stat` follows links, so a link to a folder counts as a folder and a broken link is
      // skipped.
      if (::stat(match.c_str(), &st) != 0) continue;
      // A matched file stands for the folder that holds it: "servers/lobby/server.properties" and
      // "servers/lobby" both give "lobby".
      const fs::path folder = S_ISDIR(st.st_mode) ? fs::path(match) : fs::path(match).parent_path();
      const fs::path last = folder.filename();
      // A path ending in "/" has an empty last part, and "." or ".." names no folder of its own,
      // so none of them becomes a value.
      if (last.empty() || last == "." || last == "..") continue;
      values.insert(core::utf8_lossy(last.native()));
    }
  }
  return {values.begin(), values.end()};
}

// Workspace "shop" and server "lobby" give workspaces/shop/servers/lobby under the home. The path
// is only put together here; nothing is created.
fs::path workspace_server_dir(const fs::path& dev_home, std::string_view workspace_id, std::string_view server_id) {
  return dev_home / "workspaces" / workspace_id / "servers" / server_id;
}

// A refused path, a failed read and text that isn't UTF-8 all give nothing, so callers can't tell
// them apart and go on as if the file weren't there.
std::optional<std::string> read_server_text_file(const fs::path& folder, std::string_view relative) {
  auto path = core::checked_relative_path(folder, relative);
  if (!path) return std::nullopt;
  auto bytes = core::read_whole_file(*path);
  if (!bytes || !core::utf8_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

WorkspaceScan scan_checked_workspace(fs::path root, LoadedWorkspace workspace, std::vector<WorkspaceLink> servers,
                                     const fs::path& dev_home) {
  WorkspaceScan scan{.root = std::move(root)};
  const auto sources = port_sources(workspace.manifest);
  for (auto& server : servers) {
    WorkspaceServer ws{.server = std::move(server)};
    ws.facts = probe_server_folder(ws.server.folder, sources);
    // The projects come from the launcher's stored config and not from the server's folder. If
    // that file is missing or can't be parsed, the server is still scanned, without projects from
    // it.
    const fs::path stored = workspace_server_dir(dev_home, workspace.id, ws.server.server_id) / "server.json";
    if (auto bytes = core::read_whole_file(stored)) {
      if (auto config = read_server_config(*bytes)) ws.projects = std::move(config->projects);
    }
    scan.servers.push_back(std::move(ws));
  }
  for (const auto& [name, param] : workspace.manifest.params) scan.param_values[name] = param_values(workspace, name);
  // Moved last, because the loops above still read the workspace's id, folder and manifest.
  scan.outcome = std::move(workspace);
  return scan;
}

}  // namespace varu::dev
