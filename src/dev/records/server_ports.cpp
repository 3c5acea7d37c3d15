/*
 * Turns a server's configuration text into a FilePorts and finds the first setting there that
 * can't be listened on. Both readers keep the raw value beside the parsed port, so a value without
 * a port marks a bad setting and no value means an absent one. bad_port looks for that state, and
 * bad_port_error words its result for the user.
 */
#include "dev/records/server_ports.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <sstream>

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

constexpr std::string_view kProperties = "server.properties";
constexpr std::string_view kVelocity = "velocity.toml";

std::optional<std::uint16_t> above_zero(std::optional<std::uint16_t> port) {
  return port && *port != 0 ? port : std::nullopt;
}

// The setting keeps `key` as a view, so pass a string literal: a local string would dangle once
// the FilePorts is returned.
PortSetting property_port(const PropertiesDoc& doc, std::string_view key) {
  PortSetting s{.file = kProperties, .key = key, .value = properties_get(doc, key)};
  if (s.value) s.port = above_zero(parse_port(*s.value));
  return s;
}

// The port of a "host:port" address: the digits after its last ":".
std::optional<std::uint16_t> address_port(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return above_zero(parse_port(address.substr(colon + 1)));
}

}  // namespace

FilePorts properties_ports(const PropertiesDoc& doc) {
  FilePorts out;
  out.game = property_port(doc, "server-port");
  out.query = property_port(doc, "query.port");
  out.rcon = property_port(doc, "rcon.port");
  // Java's Boolean.parseBoolean: "true" in any case, nothing around it.
  const auto enabled = properties_get(doc, "enable-rcon");
  out.rcon_enabled = enabled && base::equal_ignoring_ascii_case(*enabled, "true");
  if (auto password = properties_get(doc, "rcon.password"); password && !password->empty())
    out.rcon_password = std::move(*password);
  return out;
}

FilePorts velocity_ports(std::string_view text) {
  FilePorts out;
  // Named before anything can fail, so each early return still gives settings with a file and key
  // but no value, which don't count as bad.
  out.game = {.file = kVelocity, .key = "bind"};
  out.query = {.file = kVelocity, .key = "query.port"};
  out.rcon = {.file = kVelocity, .key = "rcon.port"};
  if (!core::utf8_valid(text)) return out;
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const std::exception&) {
    return out;
  }
  const toml::node_view bind = doc["bind"];
  if (!bind) return out;
  if (const auto* address = bind.as_string()) {
    out.game.value = address->get();
    out.game.port = address_port(*out.game.value);
  } else {
    // Another type (a number, a table) is no address: shown as written.
    std::ostringstream shown;
    shown << bind;
    // The port stays unset, so `bind = 30010` is bad although the number is in range.
    out.game.value = shown.str();
  }
  return out;
}

// The result points into `ports`, which must outlive it.
const PortSetting* bad_port(const FilePorts& ports, bool with_rcon) {
  if (ports.game.bad()) return &ports.game;
  if (with_rcon && ports.rcon_enabled && ports.rcon.bad()) return &ports.rcon;
  return nullptr;
}

core::CoreError bad_port_error(const PortSetting& setting) {
  return core::CoreError::invalid_input(
      fmt::format("{} sets {} to \"{}\", which isn't a port from 1 to 65535: set a free port there in the "
                  "server's Files.",
                  setting.file, setting.key, setting.value.value_or("")));
}

}  // namespace varu::dev
