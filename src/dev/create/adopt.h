// Adopting servers the bench didn't make: a server folder made by hand or
// by another tool (looked into for its kind, jar, version and ports, and
// then run in place), or a server running elsewhere, known by its address,
// RCON and Steward endpoint. Each gets a record folder `servers/<id>` with
// its `server.json` and is registered; the adopted files are never changed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_info.h"
#include "dev/records/server_config.h"

namespace varu::dev {

struct AdoptFolder {
  std::string path;  // trimmed before use
  std::optional<std::string> name;
  std::optional<ServerKind> kind;
  std::optional<std::string> jar;  // a file name in the folder, used as given
  std::optional<std::uint32_t> memory_mb;
  // The user trusts the folder as it stands, though others can change it
  // or a folder on its way (`require_folder_trust`).
  bool trust_folder = false;
};

struct AdoptExternal {
  std::string name;  // used as given
  std::string address;  // trimmed before use
  std::optional<ServerKind> kind;
  std::optional<std::string> version;
  std::optional<std::string> rcon_host;
  std::optional<std::uint16_t> rcon_port;
  std::optional<std::string> rcon_password;
  std::optional<std::string> steward_url;
  std::optional<std::string> steward_token;
  std::optional<std::string> plugins_dir;
};

// What a server folder says about itself.
struct FolderScan {
  ServerKind kind = ServerKind::Vanilla;
  std::optional<std::string> jar;
  std::optional<std::string> version;
  std::uint16_t game_port = 25565;
  std::optional<std::uint16_t> rcon_port;
  std::optional<std::string> rcon_password;
  std::optional<std::uint16_t> steward_port;
  bool operator==(const FolderScan&) const = default;
};

// At least two "."-separated parts, each a non-empty run of ASCII digits.
bool looks_like_version(std::string_view text);

// The version in a jar's name: the first "-"/"_" part of the stem that looks
// like one, else the text after the stem's first "." when it does.
std::optional<std::string> version_from_jar_name(std::string_view name);

// One line of a Steward configuration after its "mcp:" line.
struct StewardPortLine {
  struct Port {
    std::uint16_t port;
  };
  struct End {};
  struct Next {};
  std::variant<Port, End, Next> result;
};
StewardPortLine steward_port_line(std::string_view line);

// Lists the folder (an Io error with its path when that fails) and reads
// its jars, `velocity.toml`, `server.properties` and Steward's settings.
// Blocking.
core::Result<FolderScan> inspect_server_folder(const std::filesystem::path& folder);
// The scan as the adopt dialog shows it before the adopt: gamePort, jar,
// kind, rconPort, stewardPort and version (keys in byte order, the absent
// ones left out; never the RCON password).
nlohmann::ordered_json folder_scan_json(const FolderScan& scan);

core::Result<ServerInfo> dev_adopt_folder(DevManager& manager, const AdoptFolder& request);
core::Result<ServerInfo> dev_adopt_external(DevManager& manager, const AdoptExternal& request);

}  // namespace varu::dev
