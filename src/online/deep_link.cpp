/*
 * Turns one text into exactly one DeepLinkAction, keeping no state between calls. parse_deep_link
 * trims the text and sends it to parse_varu_link when it begins with the scheme; otherwise it is
 * tried only as a share page link. parse_varu_link checks the raw text first, then the parsed URL,
 * and lets the host choose the branch that reads the path segments and the decoded query. A
 * refusal at any step gives DeepLinkUnknown for the whole link, so a caller gets no half-filled
 * action.
 */
#include "online/deep_link.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/percent.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"
#include "online/server_address.h"
#include "online/share_code.h"

namespace varu::online {

namespace {

using core::DeepLinkAction;

// Counted in bytes after trimming and inclusive: 2048 passes, 2049 is refused.
constexpr std::size_t kMaxLink = 2048;

bool word_char(char c) { return base::is_ascii_alnum(c) || c == '_' || c == '-'; }
// Where char is signed, bytes from 0x80 up are negative and would pass the comparison without the
// cast.
bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
// True for an empty text, so callers that need at least one character test for that themselves.
template <class P>
bool all_of(std::string_view s, P p) {
  return std::all_of(s.begin(), s.end(), p);
}

// Empty pieces are kept and there is at least one piece: "a//b" gives "a", "", "b", and "" gives
// one empty piece. The pieces are views into `s`, so the text behind it must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// A piece between slashes that is "." or ".." once lowered and with every
// "%2e" read as ".".
bool has_dot_segment(std::string_view after_scheme) {
  // Dots in the query or fragment don't count. With neither mark, find_first_of gives npos and the
  // whole text stays.
  after_scheme = after_scheme.substr(0, after_scheme.find_first_of("?#"));
  for (std::string_view piece : split(after_scheme, '/')) {
    const std::string lowered = base::lower_ascii(piece);
    std::string p;
    for (std::size_t i = 0; i < lowered.size();) {
      // compare() shortens its range at the end of the text, so a trailing "%2" simply doesn't
      // match. Decoding is a single pass: "%2e." becomes "..", while "%252e" stays as it is.
      if (lowered.compare(i, 3, "%2e") == 0) {
        p += '.';
        i += 3;
      } else {
        p += lowered[i++];
      }
    }
    if (p == "." || p == "..") return true;
  }
  return false;
}

// The query's pairs, form-decoded ("+" a space, "%XX" a byte); a pair that
// doesn't decode keeps its raw text, which then matches no key and is no
// valid value.
struct Query {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool present = false;

  static Query of(std::string_view text) {
    Query q;
    const auto mark = text.find('?');
    // A "?" behind the "#" belongs to the fragment. Without a "#" the right side is npos, the
    // largest value, so the comparison is false and the query is read.
    if (mark == std::string_view::npos || mark > text.find('#')) return q;
    // Set even when nothing follows the "?", which is enough for the modpack and share actions to
    // refuse the link.
    q.present = true;
    std::string_view raw = text.substr(mark + 1);
    raw = raw.substr(0, raw.find('#'));
    for (std::string_view piece : split(raw, '&')) {
      if (piece.empty()) continue;
      const auto eq = piece.find('=');
      const std::string_view key = piece.substr(0, eq);
      // Splitting comes before decoding, so "%26" or "%3D" inside a value can't start a new pair.
      // A piece without "=" gets an empty value, which parameter() refuses.
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      q.pairs.emplace_back(base::form_decode(key).value_or(std::string(key)),
                           base::form_decode(value).value_or(std::string(value)));
    }
    return q;
  }
};

// The parameter `key`: absent when no pair has it; a failure (nothing) when
// it repeats or isn't 1 to `max` of ASCII letters, digits, "_" and "-".
std::optional<std::optional<std::string>> parameter(const Query& q, std::string_view key, std::size_t max) {
  std::optional<std::string> found;
  for (const auto& [k, v] : q.pairs) {
    if (k != key) continue;
    // This empties the outer optional, meaning failure. A repeat fails even when both values are
    // equal.
    if (found) return std::nullopt;
    found = v;
  }
  if (found && (found->empty() || found->size() > max || !all_of(*found, word_char))) return std::nullopt;
  // Wraps `found` in a filled outer optional, so an absent key is a success holding nothing.
  // Callers test the outer level and pass on the inner one.
  return found;
}

// The host of a join address: an IP literal, or a name of labels of
// letters, digits, "_" and "-" (not at a label's ends), one final dot
// allowed.
bool join_host(std::string_view host) {
  // Literals go first because the colons of an IPv6 address would fail the label check below.
  if (is_ip_literal(host)) return true;
  // One dot only: "a.example.com." leaves three labels, but "a.." still ends in an empty label and
  // is refused. The limit of 253 is counted without that dot.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  for (std::string_view label : split(host, '.')) {
    // The empty test must come first, since front() and back() need at least one character.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' || !all_of(label, word_char))
      return false;
  }
  return true;
}

DeepLinkAction parse_varu_link(std::string_view text) {
  if (text.size() > kMaxLink || has_dot_segment(text.substr(7))) return core::DeepLinkUnknown{};
  const auto url = core::parse_url_parts(text);
  if (!url || url->scheme != "varu" || !url->user.empty() || !url->password.empty() || url->port || url->host.empty())
    return core::DeepLinkUnknown{};
  // An empty user name or port ("varu://@play", "varu://play:") is still
  // one given; the actions' names hold neither mark.
  const std::string_view authority = text.substr(7, text.substr(7).find_first_of("/?#"));
  if (authority.find_first_of(":@") != std::string_view::npos) return core::DeepLinkUnknown{};
  std::vector<std::string_view> segments;
  if (url->path.starts_with('/')) {
    segments = split(std::string_view(url->path).substr(1), '/');
    // Drops one closing slash, so "/abc/" is one segment and "/" is none. "/abc//" keeps an empty
    // second segment, which the one-segment actions refuse.
    if (!segments.empty() && segments.back().empty()) segments.pop_back();
  }
  const Query query = Query::of(text);
  const std::string& action = url->host;

  if (action == "play") {
    if (segments.size() != 1) return core::DeepLinkUnknown{};
    std::string game = base::lower_ascii(segments[0]);
    if (game.empty() || game.size() > 32 || !all_of(game, [](char c) {
          return base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '_' || c == '-';
        }))
      return core::DeepLinkUnknown{};
    // Other query keys are ignored here, unlike in the join branch, where one unknown key refuses
    // the link.
    const auto party = parameter(query, "party", 64);
    const auto ref = parameter(query, "ref", 32);
    if (!party || !ref) return core::DeepLinkUnknown{};
    return core::DeepLinkPlay{std::move(game), *party, *ref};
  }
  if (action == "join") {
    if (segments.size() != 1 || !ascii(segments[0])) return core::DeepLinkUnknown{};
    for (const auto& [k, v] : query.pairs)
      if (k != "id" && k != "ref") return core::DeepLinkUnknown{};
    const auto ref = parameter(query, "ref", 32);
    const auto id = parameter(query, "id", 64);
    if (!ref || !id) return core::DeepLinkUnknown{};
    const auto address = parse_server_address(segments[0]);
    // join_host narrows what parse_server_address lets through, so both must agree before the
    // address is used.
    if (!address || !join_host(address->host)) return core::DeepLinkUnknown{};
    return core::DeepLinkJoin{display_host(*address), *ref, *id};
  }
  if (action == "modpack") {
    if (query.present || segments.empty() || segments.size() > 2) return core::DeepLinkUnknown{};
    const std::string_view project = segments[0];
    if (project.empty() || project.size() > 64 || !all_of(project, word_char)) return core::DeepLinkUnknown{};
    core::DeepLinkInstallModpack out{std::string(project), std::nullopt};
    if (segments.size() == 2) {
      const std::string_view version = segments[1];
      // Narrower than the project's set: "1.0-beta" and "v-1" fail because neither dots nor
      // hyphens are allowed.
      if (version.empty() || version.size() > 64 || !all_of(version, base::is_ascii_alnum))
        return core::DeepLinkUnknown{};
      out.version_id = std::string(version);
    }
    return out;
  }
  if (action == "share") {
    // Stricter than share_code_from_link, which accepts the same link with "?x=1" behind the code.
    if (query.present || segments.size() != 1 || !is_share_code(segments[0])) return core::DeepLinkUnknown{};
    return core::DeepLinkShare{std::string(segments[0])};
  }
  return core::DeepLinkUnknown{};
}

}  // namespace

bool is_varu_link(std::string_view text) {
  text = core::trim_unicode(text);
  return text.size() >= 7 && base::lower_ascii(text.substr(0, 7)) == "varu://";
}

DeepLinkAction parse_deep_link(std::string_view text, std::string_view share_page_prefix) {
  // is_varu_link trims only its own view, so the text is trimmed here too; parse_varu_link counts
  // its offset from the first byte.
  text = core::trim_unicode(text);
  if (!is_varu_link(text)) {
    if (auto code = share_code_from_link(text, share_page_prefix)) return core::DeepLinkShare{std::move(*code)};
    return core::DeepLinkUnknown{};
  }
  return parse_varu_link(text);
}

DeepLinkAction parse_deep_link(std::string_view text) { return parse_deep_link(text, online::share_page_prefix()); }

}  // namespace varu::online
