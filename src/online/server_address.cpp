/*
 * Turns typed server text into a host and port, prints it back, and decides which names count as
 * public. Parsing splits off the port first, then converts the host to ASCII, then checks its
 * characters, so a stored host has passed all three steps. Normalising is a separate path that
 * never calls the parser: it trims, lowercases and gives up at the first test the name fails.
 * Nothing is resolved and no state is kept between calls.
 */
#include "online/server_address.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "core/util/split.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

using base::is_ascii_alpha;
using base::is_ascii_digit;

// inet_pton needs a terminated C string, which a string_view doesn't promise, hence the copy. It
// wants all four parts, so "10.1" is no address here.
bool is_ipv4(std::string_view s) {
  std::string text(s);
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool is_ipv6(std::string_view s) {
  std::string text(s);
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// One to five ASCII digits, 1 to 65535.
std::optional<std::uint16_t> read_port(std::string_view s) {
  // The length test caps the number at 99999, so from_chars can't overflow. Leading zeros count as
  // digits: "00080" gives 80.
  if (s.size() > 5 || !base::is_ascii_digits(s)) return std::nullopt;
  unsigned value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// An ASCII host comes back as it is, capitals and underscores included; only other hosts go
// through libidn2.
std::optional<std::string> ascii_host(std::string_view host) {
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(host);
  std::string text(host);
  char* out = nullptr;
  if (idn2_to_ascii_8z(text.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
  // The library allocated `out`, so it is copied and then released with the library's own
  // function.
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

// Runs on the converted host, so the 255 limit counts ASCII bytes. A leading or doubled dot fails;
// one trailing dot passes.
bool host_chars_ok(std::string_view host) {
  if (host.empty() || host.size() > 255 || host.front() == '.' || host.find("..") != std::string_view::npos)
    return false;
  const bool chars = std::all_of(host.begin(), host.end(), [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
  if (!chars) return false;
  // The character test lets ":" through for IPv6 alone, so a host holding one must parse as IPv6.
  return host.find(':') == std::string_view::npos || is_ipv6(host);
}

bool is_octet(std::string_view s) {
  if (s.size() > 3 || !base::is_ascii_digits(s)) return false;
  unsigned value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value <= 255;
}

// A part that is no octet resets the run: 10, 0, 1, "example" reaches 3 and falls back to 0.
bool four_octets_in_a_row(const std::vector<std::string_view>& parts) {
  std::size_t run = 0;
  for (std::string_view p : parts) {
    run = is_octet(p) ? run + 1 : 0;
    if (run >= 4) return true;
  }
  return false;
}

// Compared with the last label only: "x.local" matches, "local.example.com" doesn't.
constexpr std::array<std::string_view, 15> kPrivateTopLevel{
    "alt",     "lan",     "arpa",    "corp",     "home",     "test",      "local",      "onion",
    "example", "invalid", "private", "internal", "intranet", "localhost", "localdomain",
};

constexpr std::array<std::string_view, 6> kWildcardDns{"nip.io",     "sslip.io",     "xip.io",
                                                        "traefik.me", "localtest.me", "lvh.me"};

}  // namespace

std::optional<ServerAddress> parse_server_address(std::string_view text) {
  text = core::trim_unicode(text);
  std::string_view host;
  // Kept apart from an empty text: "lobby" has no port, while "lobby:" has an empty one and fails
  // in read_port.
  std::optional<std::string_view> port_text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:25570" `close` is 4, so the host is the 3 characters from index 1 and the port
    // starts at index 6.
    host = text.substr(1, close - 1);
    if (!is_ipv6(host)) return std::nullopt;
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      port_text = text.substr(close + 2);
    }
  } else {
    // Two or more colons can't be host:port, so the whole text must be IPv6: "::1" passes, "a:b:c"
    // fails.
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons == 0) {
      host = text;
    } else if (colons == 1) {
      const std::size_t colon = text.find(':');
      host = text.substr(0, colon);
      port_text = text.substr(colon + 1);
    } else {
      if (!is_ipv6(text)) return std::nullopt;
      host = text;
    }
  }
  if (host.empty()) return std::nullopt;

  ServerAddress address;
  if (port_text) {
    auto port = read_port(*port_text);
    if (!port) return std::nullopt;
    address.port = *port;
    address.port_given = true;
  }
  auto ascii = ascii_host(host);
  if (!ascii || !host_chars_ok(*ascii)) return std::nullopt;
  address.host = std::move(*ascii);
  return address;
}

std::string display_host(const ServerAddress& address) {
  std::string out = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  if (address.port_given) out += ":" + std::to_string(address.port);
  return out;
}

bool is_ip_literal(std::string_view host) { return is_ipv4(host) || is_ipv6(host); }

// The needles are matched against lowercased text, so a new one must be written in lowercase.
bool is_unknown_host(std::string_view error_text) {
  const std::string text = base::lower_ascii(error_text);
  for (std::string_view needle :
       {"not known", "no address associated", "nodename nor servname", "no such host", "not found"})
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

bool is_wildcard_dns_host(std::string_view host) {
  for (std::string_view suffix : kWildcardDns) {
    if (host == suffix) return true;
    // The strict size test keeps the index from wrapping below zero. In "mynip.io" the character
    // before the suffix is "y", not ".", so it doesn't match.
    if (host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.')
      return true;
  }
  return false;
}

bool embeds_ipv4_address(const std::vector<std::string_view>& labels) {
  if (four_octets_in_a_row(labels)) return true;
  // "ip-192-168-1-20" splits into "ip" and four octets, so that single label is enough.
  return std::any_of(labels.begin(), labels.end(),
                     [](std::string_view label) { return four_octets_in_a_row(core::split(label, '-')); });
}

std::optional<std::string> normalize_server_address(std::string_view host) {
  host = core::trim_unicode(host);
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string copy = base::lower_ascii(host);
  // Brackets come off for the literal test alone; the later checks and the result use `copy`.
  std::string_view candidate = copy;
  if (copy.size() > 1 && copy.front() == '[' && copy.back() == ']') candidate = candidate.substr(1, copy.size() - 2);
  if (is_ip_literal(candidate)) return std::nullopt;
  if (copy.size() >= 101) return std::nullopt;
  if (copy.find('.') == std::string::npos) return std::nullopt;
  if (!std::all_of(copy.begin(), copy.end(),
                   [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.'; }))
    return std::nullopt;
  const auto labels = core::split(copy, '.');
  if (std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty() || l.size() > 63; }))
    return std::nullopt;
  // The dot test above guarantees at least two labels, so back() has one to return.
  const std::string_view last = labels.back();
  if (std::find(kPrivateTopLevel.begin(), kPrivateTopLevel.end(), last) != kPrivateTopLevel.end())
    return std::nullopt;
  if (std::all_of(last.begin(), last.end(), is_ascii_digit)) return std::nullopt;
  if (is_wildcard_dns_host(copy)) return std::nullopt;
  if (embeds_ipv4_address(labels)) return std::nullopt;
  return copy;
}

}  // namespace varu::online
