/*
 * Turns a server address into one whose query also carries the join parameters, or gives nothing
 * so that the caller keeps the plain address. decorate_address() first asks supports_join_params()
 * about the version, then splits off the query and the user prefix, collects the keys that are
 * already there and appends only the missing ones. The finished query is measured last, against a
 * limit whose sum depends on the kind of host.
 */
#include "game/launch/join_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/ascii_digits.h"
#include "base/percent.h"
#include "core/security/text_rules.h"
#include "core/util/decimal.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "game/instance/join.h"
#include "game/launch/command.h"

namespace varu::game::launch {
namespace {

bool digits_1_to_4(std::string_view s) { return s.size() <= 4 && base::is_ascii_digits(s); }

bool is_ip_address(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two kinds; inet_pton writes only four
  // for IPv4.
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool supports_join_params(std::string_view game_version) {
  std::string_view v = core::security::trim_unicode(game_version);
  std::size_t dash = v.find('-');
  std::string_view release = v.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view suffix = v.substr(dash + 1);
    std::size_t d2 = suffix.find('-');
    if (d2 == std::string_view::npos) return false;
    std::string_view kind = suffix.substr(0, d2);
    if (kind != "snapshot" && kind != "pre" && kind != "rc") return false;
    if (!digits_1_to_4(suffix.substr(d2 + 1))) return false;
  }
  auto parts = core::split(release, '.');
  if (parts.size() < 2 || parts.size() > 3) return false;
  for (auto p : parts)
    if (!digits_1_to_4(p)) return false;
  // The four-digit cap keeps std::stoi in range, and comparing numbers puts 26.10 after 26.4.
  int major = std::stoi(std::string(parts[0]));
  int minor = std::stoi(std::string(parts[1]));
  return major > 26 || (major == 26 && minor >= 4);
}

std::optional<std::string> decorate_address(std::string_view game_version, std::string_view address,
                                            const launch::JoinContext& join) {
  if (!supports_join_params(game_version)) return std::nullopt;
  std::string_view text = core::security::trim_unicode(address);
  // The last question mark starts the query; an earlier one stays in the address part, and inside
  // the host it is refused below.
  std::size_t q = text.rfind('?');
  std::string_view address_part = text.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : text.substr(q + 1);
  std::size_t at = address_part.find('@');
  std::string_view host = at == std::string_view::npos ? address_part : address_part.substr(at + 1);
  if (host.empty() || host.find_first_of(" /?") != std::string_view::npos) return std::nullopt;

  std::set<std::string> present;
  if (!query.empty()) {
    for (std::string_view piece : core::split(query, '&')) {
      std::size_t eq = piece.find('=');
      // Keys are compared in decoded form, so an escaped spelling still counts as present; values
      // are decoded only to check them.
      auto key = base::form_decode(piece.substr(0, eq));
      if (!key) return std::nullopt;
      if (eq != std::string_view::npos && !base::form_decode(piece.substr(eq + 1))) return std::nullopt;
      present.insert(*key);
    }
  }
  // A user prefix takes the place of the id: marking the key as present keeps it from being added.
  if (at != std::string_view::npos) present.insert("_id");

  std::string added;
  for (const auto& [key, value] : join_params(join.src, join.ref, join.id)) {
    if (present.contains(key)) continue;
    if (!added.empty()) added.push_back('&');
    added += base::form_encode(key, base::kJavaFormMarks) + "=" + base::form_encode(value, base::kJavaFormMarks);
  }
  if (added.empty()) return std::nullopt;
  std::string new_query = query.empty() ? added : std::string(query) + "&" + added;

  // The host name without its port.
  std::string host_name;
  std::optional<std::uint16_t> port;
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    host_name = std::string(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':')
      port = core::parse_decimal<std::uint16_t>(host.substr(close + 2));
  } else {
    // One colon means host and port; with two or more, the text is taken as a bare IPv6 address
    // and stays whole.
    std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.substr(0, colon).find(':') == std::string_view::npos) {
      host_name = std::string(host.substr(0, colon));
      port = core::parse_decimal<std::uint16_t>(host.substr(colon + 1));
    } else {
      host_name = std::string(host);
    }
  }
  std::size_t length;
  if ((port && *port != 25565) || is_ip_address(host_name)) {
    length = host_name.size() + 1 + new_query.size();
  } else {
    // A host name without a port of its own, or with 25565, counts twice, the second time as at
    // least 64. With a 20-character query, myserver comes to 8 + 64 + 20 + 13 = 105.
    length = base::form_encode(host_name, base::kJavaFormMarks).size() + std::max<std::size_t>(64, host_name.size()) + new_query.size() + 13;
  }
  if (length > 255) return std::nullopt;
  return fmt::format("{}?{}", address_part, new_query);
}

}  // namespace varu::game::launch
