// Server addresses as users type them and as the directory stores them.
//
// - `parse_server_address` reads "host", "host:port", "[v6]", "[v6]:port" or
//   a bare IPv6 address into a `ServerAddress`, converting an international
//   host to its ASCII form; nothing for text that is no valid address.
// - `display_host` writes it back ("[::1]:25570", "lobby").
// - `normalize_server_address` gives the canonical form of a public
//   internet host name, or nothing for IP literals, single labels, private
//   and wildcard-DNS names and names that carry an IPv4 address.
// - `server_address_key` (from core) is the comparison key of a whole
//   address.
// All of these are pure: no I/O, no failure beyond "nothing".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/server_key.h"

namespace varu::online {

using core::server_address_key;

inline constexpr std::uint16_t kDefaultServerPort = 25565;

struct ServerAddress {
  std::string host;  // ASCII, 1 to 255 bytes; an IPv6 host without brackets
  std::uint16_t port = kDefaultServerPort;
  bool port_given = false;  // only decides how display_host writes it
  bool operator==(const ServerAddress&) const = default;
};

std::optional<ServerAddress> parse_server_address(std::string_view text);

// An IPv6 host in brackets; ":port" only when the port was given.
std::string display_host(const ServerAddress& address);

// True when the whole text is an IPv4 address in dotted-decimal form or an
// IPv6 address (no brackets, no zone).
bool is_ip_literal(std::string_view host);

// True when the text of a name-resolution error says the host doesn't exist
// ("Name or service not known", "No address associated with hostname", ...).
bool is_unknown_host(std::string_view error_text);

std::optional<std::string> normalize_server_address(std::string_view host);

// The host is one of the wildcard-DNS service domains (nip.io, sslip.io,
// xip.io, traefik.me, localtest.me, lvh.me) or a name below one.
bool is_wildcard_dns_host(std::string_view host);

// Four consecutive labels that are all octets, or one label with four
// consecutive "-"-separated octets (an octet: one to three digits, at most
// 255, leading zeros allowed).
bool embeds_ipv4_address(const std::vector<std::string_view>& labels);

}  // namespace varu::online
