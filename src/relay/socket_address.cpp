/*
 * Converts SocketAddress values to and from text and the system's sockaddr structures. The IP
 * bytes stay in network order throughout, so they are copied as they are, while the port is held
 * in host order and swapped at the sockaddr boundary. The v6 flag decides whether 4 or 16 bytes
 * count. For IPv4 the other 12 stay zero, which the defaulted equality relies on, since it
 * compares the whole array.
 */
#include "relay/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace varu::relay {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // Five digits at most keep the value within 99999, so from_chars can't overflow and its result
  // needs no check. Leading zeros pass: "00080" gives 80.
  if (s.empty() || s.size() > 5) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

SocketAddress SocketAddress::v4_of(std::uint32_t host_order_ip, std::uint16_t port) {
  SocketAddress a;
  const std::uint32_t n = htonl(host_order_ip);
  std::memcpy(a.ip.data(), &n, 4);
  a.port = port;
  return a;
}

std::string SocketAddress::ip_text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  return buf;
}

std::string SocketAddress::text() const {
  if (v6) return fmt::format("[{}]:{}", ip_text(), port);
  return fmt::format("{}:{}", ip_text(), port);
}

bool SocketAddress::is_loopback() const {
  if (!v6) return ip[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip == kLoop) return true;
  // The mapped form ::ffff:127.x.y.z: ten zero bytes, two of 0xff, then the IPv4 address from byte
  // 12.
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return false;
  return ip[10] == 0xff && ip[11] == 0xff && ip[12] == 127;
}

socklen_t SocketAddress::to_sockaddr(sockaddr_storage& out) const {
  // Zeroing also clears the IPv6 flow label and scope id, which SocketAddress doesn't hold.
  std::memset(&out, 0, sizeof out);
  if (v6) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&out);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    std::memcpy(&s->sin6_addr, ip.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* s = reinterpret_cast<sockaddr_in*>(&out);
  s->sin_family = AF_INET;
  s->sin_port = htons(port);
  std::memcpy(&s->sin_addr, ip.data(), 4);
  return sizeof(sockaddr_in);
}

// `sa` must not be null and must point to a full structure for its family; a family other than
// IPv4 or IPv6 gives nullopt.
std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* sa) {
  SocketAddress a;
  if (sa->sa_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(a.ip.data(), &s->sin_addr, 4);
    a.port = ntohs(s->sin_port);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(sa);
    a.v6 = true;
    std::memcpy(a.ip.data(), &s->sin6_addr, 16);
    a.port = ntohs(s->sin6_port);
    return a;
  }
  return std::nullopt;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress a;
  std::string host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    // For "[::1]:25565" the bracket closes at 4, so the host is the 3 characters from 1 and the
    // port starts at 6.
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    a.v6 = true;
    // A zone or a mapped dotted form is fine for inet_pton; a zone is not.
    if (host.find('%') != std::string::npos) return std::nullopt;
    if (::inet_pton(AF_INET6, host.c_str(), a.ip.data()) != 1) return std::nullopt;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    // An IPv6 address without brackets ends here: "::1:80" splits at its last colon and leaves
    // "::1".
    if (host.find(':') != std::string::npos) return std::nullopt;
    // inet_pton takes only the four-part dotted decimal form.
    if (::inet_pton(AF_INET, host.c_str(), a.ip.data()) != 1) return std::nullopt;
  }
  auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  a.port = *port;
  return a;
}

}  // namespace varu::relay
