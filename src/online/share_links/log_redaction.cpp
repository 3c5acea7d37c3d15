#include "online/share_links/log_redaction.h"

#include <pwd.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "core/secret_redaction.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

constexpr std::size_t kTailLines = 25'000;
constexpr std::size_t kTailBytes = 10'485'760;
constexpr std::size_t kMinSecret = 8;

// RE2's \s, \S and \d are ASCII only; the logs are matched with Unicode
// classes: White_Space spelled out, and decimal digits by category.
#define VARU_WS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
#define VARU_SPACE "[" VARU_WS "]"
#define VARU_OCTET "(?:25[0-5]|2[0-4]\\p{Nd}|1?\\p{Nd}?\\p{Nd})"
#define VARU_HEX "[0-9a-f]"
#define VARU_IPV6_COMPRESSED "(?:" VARU_HEX "{1,4}:){1,6}:(?:" VARU_HEX "{1,4}(?::" VARU_HEX "{1,4}){0,5})?"

struct Substitution {
  RE2 pattern;
  std::string rewrite;
};

RE2::Options options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);  // the Unicode classes make large automata
  return o;
}

struct Patterns {
  Substitution environment{
      RE2("(?m)^(" VARU_SPACE
          "*(?:USER|USERNAME|LOGNAME|USERDOMAIN|USERDOMAIN_ROAMINGPROFILE|COMPUTERNAME|HOSTNAME)=).+$",
          options()),
      "\\1<hidden>"};
  Substitution email{RE2("[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}", options()), "<email>"};
  Substitution windows_profile{RE2("(?i)([A-Z]:[\\\\/]+Users[\\\\/]+)[^\\\\/\\r\\n\"']+", options()), "\\1<user>"};
  Substitution unix_home{RE2("(/home/|/Users/)[^\\\\/:" VARU_WS "]+", options()), "\\1<user>"};
  // The address patterns, whose word boundaries are checked in code: RE2's
  // \b is ASCII, and a digit of another script can start an address.
  RE2 ipv4{VARU_OCTET "(?:\\." VARU_OCTET "){3}", options()};
  // The full form keeps RE2's \b as a first sieve (its edges are ASCII hex
  // digits, so a Unicode boundary there is always an ASCII one too).
  RE2 ipv6{"(?i)(\\b(?:" VARU_HEX "{1,4}:){7}" VARU_HEX "{1,4}\\b)|" VARU_IPV6_COMPRESSED, options()};
  RE2 ipv6_compressed{"(?i)" VARU_IPV6_COMPRESSED, options()};
  // A word character as Unicode defines it: letters and other alphabetic
  // characters, marks, decimal digits, connector punctuation and the joiners.
  RE2 word{"[\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}"
           "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}]",
           options()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

void replace_all(std::string& text, std::string_view needle, std::string_view marker) {
  if (needle.empty() || text.find(needle) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(needle, from)) != std::string::npos; from = at + needle.size()) {
    out.append(text, from, at - from);
    out.append(marker);
  }
  out.append(text, from);
  text = std::move(out);
}

void substitute(std::string& text, const Substitution& s) { RE2::GlobalReplace(&text, s.pattern, s.rewrite); }

bool word_char(std::string_view text, std::size_t pos, std::size_t length) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return base::is_ascii_alnum(c) || c == '_';
  return RE2::FullMatch(text.substr(pos, length), patterns().word);
}

// The start of the character that ends just before `pos`.
std::size_t previous_char(std::string_view text, std::size_t pos) {
  std::size_t p = pos - 1;
  while (p > 0 && pos - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
  if (core::utf8_decode_at(text, p).length != pos - p) return pos - 1;
  return p;
}

// A Unicode word boundary on both edges of text[begin, end), whose first
// and last characters are word characters.
bool word_edges(std::string_view text, std::size_t begin, std::size_t end) {
  if (begin > 0) {
    const std::size_t p = previous_char(text, begin);
    if (word_char(text, p, begin - p)) return false;
  }
  if (end < text.size() && word_char(text, end, core::utf8_decode_at(text, end).length)) return false;
  return true;
}

std::size_t next_char(std::string_view text, std::size_t pos) { return pos + core::utf8_decode_at(text, pos).length; }

// Replaces every match `find` accepts, scanning from the start; `find`
// gives the match at or after a position, or nothing.
template <class Find>
std::string replace_matches(const std::string& text, Find find) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    auto match = find(from);  // {begin, end, keep}
    if (!match) break;
    auto [begin, end, keep] = *match;
    if (!keep) {
      out.append(text, copied, begin - copied);
      out.append("<ip>");
      copied = end;
    }
    from = end;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

struct Found {
  std::size_t begin, end;
  bool keep;
};

std::string redact_ipv4(const std::string& text) {
  const auto& re = patterns().ipv4;
  const std::string_view all(text);
  return replace_matches(text, [&](std::size_t from) -> std::optional<Found> {
    while (from < all.size()) {
      re2::StringPiece m;
      if (!re.Match(all, from, all.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
      const std::size_t begin = static_cast<std::size_t>(m.data() - all.data());
      const std::size_t end = begin + m.size();
      if (word_edges(all, begin, end)) {
        const std::string_view s(m.data(), m.size());
        return Found{begin, end, s.starts_with("127.") || s == "0.0.0.0"};
      }
      from = next_char(all, begin);
    }
    return std::nullopt;
  });
}

std::string redact_ipv6(const std::string& text) {
  const auto& p = patterns();
  const std::string_view all(text);
  return replace_matches(text, [&](std::size_t from) -> std::optional<Found> {
    while (from < all.size()) {
      re2::StringPiece m[2];
      if (!p.ipv6.Match(all, from, all.size(), RE2::UNANCHORED, m, 2)) return std::nullopt;
      const std::size_t begin = static_cast<std::size_t>(m[0].data() - all.data());
      if (m[1].data() == nullptr || word_edges(all, begin, begin + m[0].size()))
        return Found{begin, begin + m[0].size(), false};
      // The full form fails the Unicode boundary: the compressed form may
      // still match here.
      re2::StringPiece c;
      if (p.ipv6_compressed.Match(all, begin, all.size(), RE2::ANCHOR_START, &c, 1))
        return Found{begin, begin + c.size(), false};
      from = next_char(all, begin);
    }
    return std::nullopt;
  });
}

std::string home_name() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return std::filesystem::path(home).filename().string();
}

}  // namespace

std::string_view log_tail_for_share(std::string_view text) {
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  if (lines > kTailLines) {
    std::size_t drop = lines - kTailLines;
    std::size_t pos = 0;
    for (; drop > 0; --drop) pos = text.find('\n', pos) + 1;
    text.remove_prefix(pos);
  }
  if (text.size() > kTailBytes) {
    std::size_t start = text.size() - kTailBytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    text.remove_prefix(start);
  }
  return text;
}

std::string redact_log_text(std::string_view input, const RedactionContext& context) {
  const auto& p = patterns();
  std::string text(input);
  for (const auto& secret : context.secrets)
    if (secret.size() >= kMinSecret) replace_all(text, secret, "<hidden>");
  text = core::redact_secrets(text, "<hidden>");
  substitute(text, p.environment);
  for (const auto& email : context.emails) replace_all(text, email, "<email>");
  for (const auto* s : {&p.email, &p.windows_profile, &p.unix_home}) substitute(text, *s);
  for (const auto& name : context.user_names) {
    if (name.empty()) continue;
    for (const char* sep : {"/", "\\"}) {
      const std::string s(sep);
      replace_all(text, s + name + s, s + "<user>" + s);
    }
  }
  text = redact_ipv4(text);
  return redact_ipv6(text);
}

RedactionContext user_redaction_list() {
  RedactionContext context;
  auto add = [&](std::string name) {
    if (name.size() < 2) return;
    if (std::find(context.user_names.begin(), context.user_names.end(), name) != context.user_names.end()) return;
    context.user_names.push_back(std::move(name));
  };
  add(home_name());
  for (const char* var : {"USER", "USERNAME", "LOGNAME"})
    if (const char* v = std::getenv(var)) add(v);
  return context;
}

}  // namespace varu::online
