// Socket addresses written as IP literals: "127.0.0.1:25565" and
// "[::1]:25565". Host names are never accepted.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varu::relay {

struct SocketAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first 4 bytes
  std::uint16_t port = 0;

  static SocketAddress v4_of(std::uint32_t host_order_ip, std::uint16_t port);
  // The address as "a.b.c.d:port" or "[v6]:port" (RFC 5952 for IPv6).
  std::string text() const;
  // The IP alone, IPv6 without brackets.
  std::string ip_text() const;
  // A loopback address: 127.0.0.0/8, ::1, or ::ffff:127.x.y.z.
  bool is_loopback() const;
  // As a sockaddr for the system's calls; gives its length.
  socklen_t to_sockaddr(sockaddr_storage& out) const;
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* sa);

  bool operator==(const SocketAddress&) const = default;
};

// An IPv4 address, a colon and a decimal port; or an IPv6 address in
// brackets, a colon and the port.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace varu::relay
