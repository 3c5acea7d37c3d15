// The ports a server's own files set, read as the server reads them:
// `server.properties` as Java's Properties hand its values to Minecraft
// (leading blanks dropped, trailing ones kept, so "25565 " isn't a port; a
// switch is on when its value is "true" in any letter case), and
// `velocity.toml` as TOML. The one reading of these ports for the start,
// the adopt scan, the workspaces' sync and the folder detection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/records/props.h"

namespace varu::dev {

// The ports a server takes when its file doesn't set them.
inline constexpr std::uint16_t kDefaultGamePort = 25565;
inline constexpr std::uint16_t kDefaultProxyPort = 25577;
inline constexpr std::uint16_t kDefaultRconPort = 25575;

// One port setting of a server's file.
struct PortSetting {
  std::string_view file;  // "server.properties" or "velocity.toml"
  std::string_view key;   // "server-port", "query.port", "rcon.port" or "bind"
  // The value as the server reads it; none when the file doesn't set it.
  std::optional<std::string> value;
  // The port when the value is a plain one from 1 to 65535.
  std::optional<std::uint16_t> port;
  // Set to something that isn't a plain port above 0 ("0" among them: the
  // server would listen wherever the system puts it).
  bool bad() const { return value && !port; }
};

struct FilePorts {
  PortSetting game;
  PortSetting query;
  bool rcon_enabled = false;
  PortSetting rcon;
  // Set and not empty.
  std::optional<std::string> rcon_password;
};

// The last entry of each key decides, as for the server.
FilePorts properties_ports(const PropertiesDoc& doc);
// The top-level `bind` address's port (after its last ":"). A text that
// isn't TOML sets nothing: the proxy itself reports it when it starts.
FilePorts velocity_ports(std::string_view text);

// The first setting the server listens by that isn't a plain port: the game
// port's, then the RCON port's when RCON is on and `with_rcon`; none when
// each is absent or a port.
const PortSetting* bad_port(const FilePorts& ports, bool with_rcon);

// `invalid_input` naming the file, the key and its value: "server.properties
// sets server-port to "0", which isn't a port from 1 to 65535: ...".
core::CoreError bad_port_error(const PortSetting& setting);

}  // namespace varu::dev
