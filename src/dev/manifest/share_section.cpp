/*
 * Turns the `share` node of a manifest into a `ShareSpec`, then checks the finished spec. Reading
 * settles shape and type and stops at the first value it can't read, while a readable value that
 * breaks a rule, such as port 0, gets through. `validate_share` works on the spec alone and
 * returns the first broken rule as a manifest error, so a spec has to pass both steps before its
 * values keep the rules.
 */
#include "dev/manifest/share_section.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "core/util/utf8.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {

namespace {

using PortMap = std::map<std::string, std::uint16_t>;

ValueRead<std::string> text(const YamlValue& v) { return read_text(v); }

// The `u16` maximum given as the limit is what makes the narrowing cast lossless. Zero is read
// like any other number here and refused by `validate_share`.
ValueRead<std::uint16_t> read_port(const YamlValue& v) {
  auto n = read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return std::unexpected(std::move(n).error());
  return static_cast<std::uint16_t>(*n);
}

// Both callers make sure that `v` is a map first. One unreadable port fails the whole map, so no
// partial result gets out.
ValueRead<PortMap> read_port_map(const YamlValue& v) {
  PortMap out;
  for (const auto& [name, value] : v.items()) {
    auto port = read_port(value);
    if (!port) return std::unexpected(std::move(port).error());
    out[name] = *port;
  }
  return out;
}

ValueRead<PortMap> read_udp_ports(const YamlValue& v) {
  if (v.is_null()) return PortMap();
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  return read_port_map(v);
}

// The list form names each port after its own number: `[8080, 3000]` becomes `{"3000": 3000,
// "8080": 8080}`. A port listed twice therefore ends up as one entry.
ValueRead<PortMap> read_http_ports(const YamlValue& v) {
  if (v.is_null()) return PortMap();
  if (v.is_object()) return read_port_map(v);
  if (!v.is_array()) return std::unexpected(std::string("share.http: a list of ports, or a map of names to ports"));
  PortMap out;
  for (const auto& element : v) {
    auto port = read_port(element);
    if (!port) return std::unexpected(std::move(port).error());
    out[std::to_string(*port)] = *port;
  }
  return out;
}

ValueRead<ShareLinkSpec> read_share_link(const YamlValue& v) {
  ShareLinkSpec out;
  auto status =
      read_section(v, "ShareLink", {field("label", out.label, text, true), field("prefix", out.prefix, text, true)});
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_name_char(char c) { return base::is_ascii_lower(c) || is_digit(c) || c == '-'; }

// Decimal digits with one optional leading "+", 1 to 65535.
bool valid_port_text(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // The empty check catches a lone "+", which `all_of` would let through as an empty range.
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return false;
  std::uint32_t n = 0;
  for (char c : s) {
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit so that a long string can't overflow: `n` is at most 65535 before a
    // step, hence at most 655359 after it. "70000" fails on its fifth digit.
    if (n > 65535) return false;
  }
  return n >= 1;
}

bool has_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const core::Utf8Step step = core::utf8_decode_at(s, pos);
    // Bytes that don't decode don't count as white space; they are stepped over by the length the
    // decoder gives.
    if (step.ok && core::unicode_space(step.code_point)) return true;
    pos += step.length;
  }
  return false;
}

core::Result<void> problem(std::string text) { return std::unexpected(yaml_invalid("varu-dev.yml", text)); }

}  // namespace

ValueRead<std::optional<ShareSpec>> read_share_section(const YamlValue& v) {
  // A null section is a successful read of nothing, which callers can tell from an error.
  if (v.is_null()) return std::optional<ShareSpec>();
  ShareSpec out;
  const auto links = [](const YamlValue& list) { return read_elements<ShareLinkSpec>(list, read_share_link); };
  SectionField udp = field("udp", out.udp, read_udp_ports);
  SectionField http = field("http", out.http, read_http_ports);
  auto status =
      read_section(v, "ShareSpec",
                   {null_reading_field("relay", out.relay, text), optional_field("fingerprint", out.fingerprint, text),
                    optional_field("token_env", out.token_env, text),
                    optional_field("minecraft", out.minecraft, read_port), std::move(udp), std::move(http),
                    null_reading_field("links", out.links, links), optional_field("state_file", out.state_file, text)});
  if (!status) return std::unexpected(std::move(status).error());
  return std::optional<ShareSpec>(std::move(out));
}

// The result is never empty, and `validate_share` relies on that when it looks at the first
// character.
std::string share_token_env_name(const ShareSpec& share) {
  const std::string_view given = share.token_env ? core::trim_unicode(*share.token_env) : std::string_view();
  return given.empty() ? std::string(kRelayTokenVar) : std::string(given);
}

bool valid_share_fingerprint(std::string_view fingerprint) {
  std::string hex(core::trim_unicode(fingerprint));
  // Colons go wherever they stand, so their places aren't checked: 32 pairs joined by 31 colons
  // are 95 characters and leave the 64 digits.
  std::erase(hex, ':');
  return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), base::is_hex_digit);
}

core::Result<void> validate_share(const ShareSpec& share) {
  const std::string_view relay = core::trim_unicode(share.relay);
  if (relay.empty()) return problem("share.relay is required: the relay's tunnel, host:port");
  // The last colon splits host from port, so "[::1]:4433" gives "[::1]" and "4433". The `npos`
  // test has to come before the `substr` calls, as `npos + 1` wraps to 0 and would take the whole
  // text for the port.
  const std::size_t colon = relay.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || has_white_space(relay.substr(0, colon)) ||
      !valid_port_text(relay.substr(colon + 1)))
    return problem(fmt::format("share.relay: \"{}\" isn't host:port", share.relay));
  // A blank fingerprint counts as none given and passes.
  if (share.fingerprint && !core::trim_unicode(*share.fingerprint).empty() &&
      !valid_share_fingerprint(*share.fingerprint))
    return problem("share.fingerprint: a SHA-256 in hex (64 digits, `:` allowed)");
  const std::string token = share_token_env_name(share);
  const bool token_ok = (token.front() == '_' || base::is_ascii_alpha(token.front())) &&
                        std::all_of(token.begin(), token.end(),
                                    [](char c) { return c == '_' || is_digit(c) || base::is_ascii_alpha(c); });
  if (!token_ok) return problem(fmt::format("share.token_env: \"{}\" isn't a variable's name", token));
  // `read_port` already bounds the top, which leaves 0 as the one value to refuse.
  if (share.minecraft && *share.minecraft == 0) return problem("share.minecraft: a port from 1 to 65535");
  // Names that `read_http_ports` made from port numbers pass the name rule too, since digits are
  // allowed in it.
  for (const auto& [kind, ports] : {std::pair<std::string_view, const PortMap*>{"udp", &share.udp},
                                    std::pair<std::string_view, const PortMap*>{"http", &share.http}}) {
    for (const auto& [name, port] : *ports) {
      if (name.empty() || name.size() > 32 || !std::all_of(name.begin(), name.end(), is_lower_name_char))
        return problem(fmt::format("share.{}: the name \"{}\" may only hold a-z, 0-9 and - (32 at most)", kind, name));
      if (port == 0) return problem(fmt::format("share.{}.{}: a port from 1 to 65535", kind, name));
    }
  }
  // The views point into the strings of `share.links`, which outlive this set.
  std::set<std::string_view> prefixes;
  for (std::size_t i = 0; i < share.links.size(); ++i) {
    const auto& link = share.links[i];
    if (core::trim_unicode(link.label).empty()) return problem(fmt::format("share.links[{}].label is empty", i));
    const std::string& p = link.prefix;
    // The empty test comes first because `front()` and `back()` need at least one character.
    if (p.empty() || p.size() > 52 || p.front() == '-' || p.back() == '-' ||
        !std::all_of(p.begin(), p.end(), is_lower_name_char))
      return problem(
          fmt::format("share.links[{}].prefix: \"{}\" may only hold a-z, 0-9 and - inside (52 at most)", i, p));
    if (!prefixes.insert(p).second) return problem(fmt::format("share.links[{}].prefix: \"{}\" is given twice", i, p));
  }
  if (share.state_file) {
    const std::string& f = *share.state_file;
    bool parent = false;
    // Compares whole segments, so "..a" is allowed while "a/../s" is caught: `start` goes 0, 2, 5
    // and the second segment is "..". `min` turns a missing slash into the end of the text, and
    // `start` then passes the size, which ends the loop.
    for (std::size_t start = 0; start <= f.size();) {
      const std::size_t slash = std::min(f.find('/', start), f.size());
      parent |= f.substr(start, slash - start) == "..";
      start = slash + 1;
    }
    if (core::trim_unicode(f).empty() || f.starts_with('/') || parent)
      return problem(fmt::format("share.state_file: \"{}\" must be a path inside the workspace", f));
  }
  return {};
}

}  // namespace varu::dev
