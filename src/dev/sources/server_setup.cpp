/*
 * Composes the text of the files a new server reads at its start and puts each into the server's
 * folder. The writers that take server_dir go through write_in_folder, which opens the folder anew
 * for each file and turns a refused write into an error; write_steward_config works on a handle
 * its caller has open. server.properties is merged into what is there, while the other files are
 * composed whole. write_server_files runs its writers in a fixed order, and files written before a
 * failure stay.
 */
#include "dev/sources/server_setup.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/accounts.h"
#include "core/json/writer.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "dev/records/eula.h"
#include "dev/records/props.h"
#include "dev/records/server_folder.h"

namespace varu::dev::sources {

namespace {

// Writes `relative` of the server's folder, a file holding a secret owner-only.
core::Status write_in_folder(const std::filesystem::path& server_dir, std::string_view relative, std::string_view text,
                             bool secret) {
  // A launcher-made server's folder lies in its record folder.
  const auto folder = VARU_TRY(open_server_folder(server_dir, server_dir.parent_path(), {.make = true}));
  // There are two ways to fail: an error leaves at once through VARU_TRY, while false means the
  // path leads out of the folder and becomes an error below.
  bool written = false;
  if (secret) {
    written = VARU_TRY(write_server_secret(folder, relative, text));
  } else {
    written = VARU_TRY(folder.write(relative, text));
  }
  if (!written) return core::fail(leads_out_error(folder, relative, fmt::format("write {}", relative)));
  return {};
}

}  // namespace

std::string offline_player_uuid(std::string_view name) {
  const std::string hex = auth::accounts::offline_id(name);
  // The id is 32 hex digits without hyphens, cut at 8, 12, 16 and 20 into groups of 8-4-4-4-12.
  // The name's case counts: "Alice" and "alice" get different ids.
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

core::Status write_server_properties(const std::filesystem::path& server_dir, std::string_view display_name,
                                     const Ports& ports, const std::optional<std::string>& rcon_password,
                                     bool flat_world) {
  const auto path = server_dir / kServerPropertiesFile;
  std::string text;
  // When there is no file yet, text stays empty and the merge starts from nothing.
  if (auto read = core::read_whole_file(path)) text = std::move(*read);
  PropertiesDoc doc = parse_properties(text);
  const std::string game = std::to_string(ports.game);
  properties_set(doc, "server-port", game);
  // Query can share the game port's number because it uses UDP and the game uses TCP.
  properties_set(doc, "query.port", game);
  properties_set(doc, "online-mode", "false");
  properties_set(doc, "enforce-secure-profile", "false");
  // RCON needs both the password and the port. If either is absent, its keys are left alone, so an
  // existing enable-rcon or rcon.port keeps its value.
  if (rcon_password && ports.rcon) {
    properties_set(doc, "enable-rcon", "true");
    properties_set(doc, "rcon.port", std::to_string(*ports.rcon));
    properties_set(doc, "rcon.password", *rcon_password);
    properties_set(doc, "broadcast-rcon-to-ops", "false");
  }
  properties_set(doc, "spawn-protection", "0");
  properties_set(doc, "view-distance", "6");
  properties_set(doc, "simulation-distance", "4");
  // Set only when the key is absent. A line "motd=" with nothing after it counts as the user's
  // choice and stays.
  if (!properties_get(doc, "motd")) properties_set(doc, "motd", fmt::format("{} (Varu dev server)", display_name));
  // False doesn't undo anything: a level-type already in the file is kept.
  if (flat_world) {
    properties_set(doc, "level-type", "minecraft:flat");
    properties_set(doc, "generate-structures", "false");
  }
  // Binds the server to loopback, so only programs on this machine can connect. New keys are
  // written in the order they are set here, and a test compares that text exactly.
  properties_set(doc, "server-ip", "127.0.0.1");
  // It holds the RCON password: owner-only when new, an existing file's mode kept.
  return write_in_folder(server_dir, kServerPropertiesFile, write_properties(doc), true);
}

core::Status write_paper_forwarding(const std::filesystem::path& server_dir, std::string_view secret) {
  // It holds the forwarding secret: owner-only, as the server folder's description has it.
  const std::string text =
      fmt::format("# Written by the Varu Launcher: Velocity modern forwarding. Paper adds its other settings at the "
                  "first start.\nproxies:\n  velocity:\n    enabled: true\n    online-mode: false\n    secret: '{}'\n",
                  secret);
  return write_in_folder(server_dir, kPaperGlobalFile, text, true);
}

core::Status write_eula(const std::filesystem::path& server_dir, std::string_view accepted_at) {
  return write_in_folder(
      server_dir, kEulaFile,
      fmt::format("#By changing the setting below to TRUE you are indicating your agreement to our EULA ({}).\n"
                  "#Accepted in the Varu Launcher at {}\neula=true\n",
                  kMinecraftEulaUrl, accepted_at),
      false);
}

core::Status write_ops_file(const std::filesystem::path& server_dir, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  auto ops = core::json::ordered_json::array();
  for (const auto& name : names) {
    // An ordered object writes its keys in the order they are assigned.
    core::json::ordered_json op = core::json::ordered_json::object();
    op["bypassesPlayerLimit"] = true;
    // Level 4 is the highest operator level.
    op["level"] = 4;
    op["name"] = name;
    // The server runs with online-mode=false and knows its operators by UUID, so this has to be
    // the offline one; the UUID of a player's online account wouldn't match.
    op["uuid"] = offline_player_uuid(name);
    ops.push_back(std::move(op));
  }
  // Trailing newlines are dropped, so the file ends at its closing bracket.
  auto text = VARU_TRY(core::json::write_pretty(ops, "ops.json"));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return write_in_folder(server_dir, kOpsFile, text, false);
}

core::Status write_server_files(const std::filesystem::path& server_dir, std::string_view display_name,
                                const Ports& ports, const std::optional<std::string>& rcon_password,
                                bool flat_world, const std::optional<std::string>& forwarding_secret,
                                const std::optional<std::string>& eula_accepted_at,
                                const std::vector<std::string>& op_names) {
  VARU_TRY_VOID(write_server_properties(server_dir, display_name, ports, rcon_password, flat_world));
  if (forwarding_secret) VARU_TRY_VOID(write_paper_forwarding(server_dir, *forwarding_secret));
  // Without an acceptance time no eula.txt is written, and the Minecraft server won't run until
  // that file says eula=true. If the forwarding file fails first, server.properties is already
  // there but this file isn't.
  if (eula_accepted_at) VARU_TRY_VOID(write_eula(server_dir, *eula_accepted_at));
  return write_ops_file(server_dir, op_names);
}

core::Status write_steward_config(const core::FolderHandle& server, const std::filesystem::path& content,
                                  std::uint16_t port) {
  // Relative to the server's folder, such as plugins/Steward/config.yml; the handle resolves it.
  const std::filesystem::path relative = content / "Steward" / "config.yml";
  const bool written = VARU_TRY(
      server.write(relative, fmt::format("# Written by the Varu Launcher for this dev server: Steward's MCP port. "
                                         "Steward adds its other settings.\nmcp:\n  host: 127.0.0.1\n  port: {}\n",
                                         port)));
  if (!written) return core::fail(server_link_out_error(server, relative));
  return {};
}

core::CoreError server_link_out_error(const core::FolderHandle& server, const std::filesystem::path& relative) {
  // generic_string gives forward slashes on any platform, so the message reads the same
  // everywhere.
  return leads_out_error(server, relative, fmt::format("put {} in it", relative.generic_string()));
}

}  // namespace varu::dev::sources
