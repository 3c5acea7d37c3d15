/*
 * Registers servers that already exist, either a local folder or a remote address, without
 * building anything for them. A folder is first checked for trust, then scanned for jar, kind,
 * version and ports; a jar, kind, name or memory size given in the request wins over the scan or
 * the default. Both ways then make a uniquely named record folder, fill a ServerConfig and end in
 * the same helper, which writes the config before the registry learns of it. The scan itself only
 * reads, so it can also run on its own.
 */
#include "dev/create/adopt.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

#include "base/ascii.h"
#include "core/util/fs.h"
#include "core/util/slug.h"
#include "core/util/split.h"
#include "core/util/time.h"
#include "dev/create/create_server.h"
#include "dev/manager/server_status.h"
#include "dev/records/folder_trust.h"
#include "dev/records/jar_descriptors.h"
#include "dev/records/props.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_ports.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Taken when Steward's folder is there but its config.yml is missing, has no "mcp:" block or gives
// no valid port inside it.
constexpr std::uint16_t kStewardPort = 25599;

// A file that is missing or can't be read counts as an empty one, so the scan goes on with default
// ports instead of failing.
std::string read_or_empty(const fs::path& path) {
  auto text = core::read_whole_file(path);
  return text ? std::move(*text) : std::string();
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Goes through config.yml line by line without a YAML parser: it skips to the first line that
// starts with "mcp:" and lets steward_port_line judge each line after that. A "port:" above the
// block is never looked at.
std::uint16_t steward_port(const fs::path& steward_dir) {
  const std::string text = read_or_empty(steward_dir / "config.yml");
  bool in_block = false;
  for (std::string_view line : core::split_lines(text)) {
    if (!in_block) {
      in_block = line.starts_with("mcp:");
      continue;
    }
    const auto step = steward_port_line(line);
    if (const auto* port = std::get_if<StewardPortLine::Port>(&step.result)) return port->port;
    // The next top-level key closes the block, so a port in a later section isn't taken for
    // Steward's.
    if (std::holds_alternative<StewardPortLine::End>(step.result)) break;
  }
  return kStewardPort;
}

// The config goes to disk first: if that write fails, the error is returned and nothing has been
// registered. The status is asked by id, so it has to come after the registration.
core::Result<ServerInfo> register_and_answer(DevManager& manager, const ServerConfig& config) {
  VARU_TRY_VOID(write_server_config(manager.dev_home(), config));
  register_server(manager, config);
  server_statuses_future(manager);
  return server_status(manager, config.id);
}

}  // namespace

bool looks_like_version(std::string_view text) {
  std::size_t parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    // With no dot left, dot is npos and substr takes the whole remainder, so the last part is
    // checked like the others before the loop ends. For "1.21." that last part is empty, which
    // fails.
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts >= 2;
}

// Goes from left to right and stops at the first match: "paper-1.21.4-232" gives "1.21.4" and
// never gets to "232", which has no dot and wouldn't pass anyway.
std::optional<std::string> version_from_jar_name(std::string_view name) {
  if (!name.ends_with(".jar")) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - 4);
  std::string_view rest = stem;
  while (true) {
    const std::size_t cut = rest.find_first_of("-_");
    const std::string_view part = rest.substr(0, cut);
    if (looks_like_version(part)) return std::string(part);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Meant for names such as "minecraft_server.1.21.4": cut at the underscore, its parts are
  // "minecraft" and "server.1.21.4", and neither passes, but the text after the first dot is
  // "1.21.4".
  const std::size_t dot = stem.find('.');
  if (dot != std::string_view::npos && looks_like_version(stem.substr(dot + 1))) return std::string(stem.substr(dot + 1));
  return std::nullopt;
}

// Blank lines and lines that start with a space stay in the block. Only a space counts as
// indentation, so a line with text that starts with anything else ends it.
StewardPortLine steward_port_line(std::string_view line) {
  if (!line.starts_with(' ') && !base::trim_ascii_space(line).empty()) return {StewardPortLine::End{}};
  const std::string_view trimmed = base::trim_ascii_space(line);
  // The size check keeps trimmed[4] in range. A bare "port:" passes it, but the text after the
  // colon is then empty and no port, so the line counts as Next and the search goes on.
  if (trimmed.size() > 4 && trimmed.starts_with("port") && trimmed[4] == ':')
    if (auto port = parse_port(base::trim_ascii_space(trimmed.substr(5)))) return {StewardPortLine::Port{*port}};
  return {StewardPortLine::Next{}};
}

// The kind comes from the first test that matches: velocity.toml, then the jar names, then
// paper-global.yml, and Vanilla when none does. The version is read from the chosen jar's name
// alone.
core::Result<FolderScan> inspect_server_folder(const fs::path& folder) {
  std::vector<std::string> jars;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // Opening the folder and each step report through ec, so a listing that breaks off halfway
  // becomes an error below instead of being scanned as if it were complete.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".jar")) jars.push_back(std::move(name));
  }
  if (ec) return core::fail(core::CoreError::io(folder, ec));

  FolderScan scan;
  // A directory listing has no promised order, so with several jars this is whichever one came
  // first.
  auto first_jar = [&]() -> std::optional<std::string> {
    return jars.empty() ? std::nullopt : std::optional<std::string>(jars.front());
  };
  if (is_regular(folder / "velocity.toml")) {
    scan.kind = ServerKind::Velocity;
    scan.jar = pick_jar(jars, {"velocity"});
  } else if (auto v = pick_jar(jars, {"velocity"})) {
    scan.kind = ServerKind::Velocity;
    scan.jar = v;
  } else if (auto p = pick_jar(jars, {"paper", "purpur", "folia"})) {
    scan.kind = ServerKind::Paper;
    scan.jar = p;
  } else if (auto f = pick_jar(jars, {"fabric-server"})) {
    // Tested before the plain "server" names, so a folder with both server.jar and
    // fabric-server-launch.jar is a Fabric server.
    scan.kind = ServerKind::Fabric;
    scan.jar = f;
  } else if (is_regular(folder / "config" / "paper-global.yml")) {
    scan.kind = ServerKind::Paper;
    scan.jar = first_jar();
  } else {
    scan.kind = ServerKind::Vanilla;
    scan.jar = pick_jar(jars, {"server", "minecraft_server"});
    if (!scan.jar) scan.jar = first_jar();
  }
  if (scan.jar) scan.version = version_from_jar_name(*scan.jar);

  // The ports as the server will listen; a set value that isn't a port is
  // refused as the start would refuse it.
  if (scan.kind == ServerKind::Velocity) {
    const FilePorts set = velocity_ports(read_or_empty(folder / "velocity.toml"));
    if (const PortSetting* bad = bad_port(set, false)) return core::fail(bad_port_error(*bad));
    scan.game_port = set.game.port.value_or(kDefaultProxyPort);
    // A proxy's scan ends here, so its RCON and Steward ports stay unset whatever else is in the
    // folder.
    return scan;
  }
  FilePorts set = properties_ports(parse_properties(read_or_empty(folder / "server.properties")));
  if (const PortSetting* bad = bad_port(set, true)) return core::fail(bad_port_error(*bad));
  scan.game_port = set.game.port.value_or(kDefaultGamePort);
  // With RCON off, the port and the password are both left unset, even if the file gives them.
  if (set.rcon_enabled) {
    scan.rcon_port = set.rcon.port.value_or(kDefaultRconPort);
    scan.rcon_password = std::move(set.rcon_password);
  }
  std::error_code dir_ec;
  if (fs::is_directory(folder / "plugins" / "Steward", dir_ec)) scan.steward_port = steward_port(folder / "plugins" / "Steward");
  return scan;
}

// ordered_json keeps keys as they are inserted, so their byte order rests on the order of these
// statements: a new key has to go in at its sorted place.
nlohmann::ordered_json folder_scan_json(const FolderScan& scan) {
  nlohmann::ordered_json out{{"gamePort", scan.game_port}};
  if (scan.jar) out["jar"] = *scan.jar;
  out["kind"] = server_kind_name(scan.kind);
  if (scan.rcon_port) out["rconPort"] = *scan.rcon_port;
  if (scan.steward_port) out["stewardPort"] = *scan.steward_port;
  if (scan.version) out["version"] = *scan.version;
  return out;
}

// The record folder is made only after the trust check, the scan and the jar check have passed, so
// a refusal by one of them leaves no empty record behind.
core::Result<ServerInfo> dev_adopt_folder(DevManager& manager, const AdoptFolder& request) {
  const std::string path(base::trim_ascii_space(request.path));
  // Before anything of the folder is read: a folder others can rename or
  // add to is adopted only on the user's word.
  VARU_TRY_VOID(require_folder_trust(manager.dev_home(), fs::path(path), "adopt this folder", request.trust_folder));
  const FolderScan scan = VARU_TRY(inspect_server_folder(path));
  // A jar named in the request isn't looked up in the listing here, so it also lets a folder
  // through in which the scan found none.
  const auto jar = request.jar ? request.jar : scan.jar;
  if (!jar)
    return core::fail(core::CoreError::area("dev_adopt_no_jar", "No server jar was found in this folder.", {}, path));

  std::string name;
  if (request.name && !base::trim_ascii_space(*request.name).empty()) {
    name = *request.name;
  } else {
    // The file name of a path such as "/srv/My Server/" is empty, so trailing slashes are cut
    // first. A lone "/" is kept by the loop and ends up with the name "server".
    std::string_view last = path;
    while (last.size() > 1 && last.ends_with('/')) last.remove_suffix(1);
    name = fs::path(last).filename().string();
    if (name.empty() || name == "/") name = "server";
  }
  // This makes the folder as well as the id: "My Server" adopted twice gives "my-server" and then
  // "my-server-2".
  const std::string id =
      VARU_TRY(core::create_unique_dir(manager.dev_home() / "servers", core::slug_from_name(name)));

  ServerConfig config;
  config.id = id;
  config.name = name;
  config.kind = request.kind.value_or(scan.kind);
  config.version = scan.version.value_or("unknown");
  config.jar = jar;
  config.memory_mb = request.memory_mb.value_or(2048);
  config.ports = Ports{scan.game_port, scan.rcon_port, scan.steward_port};
  config.rcon_password = scan.rcon_password;
  config.location = FolderLocation{path};
  config.created_at = core::now_rfc3339();
  // The folder adopted is the server's from now on: its identity is kept in
  // the record folder, so a folder put in its place later is refused.
  VARU_TRY(open_server_folder(path, manager.dev_home() / "servers" / id, {.take = true}));
  return register_and_answer(manager, config);
}

core::Result<ServerInfo> dev_adopt_external(DevManager& manager, const AdoptExternal& request) {
  const std::string address(base::trim_ascii_space(request.address));
  const std::size_t colon = address.rfind(':');
  const std::uint16_t game = colon == std::string::npos
                                 ? kDefaultGamePort
                                 : parse_port(std::string_view(address).substr(colon + 1)).value_or(kDefaultGamePort);
  // An RCON password alone doesn't count. The check stands before create_unique_dir so that a
  // refusal leaves no record folder.
  if (!request.rcon_port && !request.steward_url)
    return core::fail(
        core::CoreError::invalid_input("Give the server's RCON port and password, or its Steward MCP URL."));
  const std::string id =
      VARU_TRY(core::create_unique_dir(manager.dev_home() / "servers", core::slug_from_name(request.name)));

  ServerConfig config;
  config.id = id;
  config.name = request.name;
  config.kind = request.kind.value_or(ServerKind::Paper);
  config.version = request.version.value_or("unknown");
  config.memory_mb = 0;
  // The Steward port stays unset, since an external server's Steward is known by the URL kept in
  // its location.
  config.ports = Ports{game, request.rcon_port, std::nullopt};
  config.rcon_password = request.rcon_password;
  config.steward_token = request.steward_token;
  config.location = ExternalLocation{colon == std::string::npos ? fmt::format("{}:{}", address, game) : address,
                                     request.rcon_host, request.steward_url, request.plugins_dir};
  config.created_at = core::now_rfc3339();
  return register_and_answer(manager, config);
}

}  // namespace varu::dev
