/*
 * Checks and rewrites the short texts of a manifest, working only on its arguments, so calls need
 * no set order. The checks answer with a bool or an optional problem text. `template_placeholders`
 * and `render_template` scan the same brace syntax with separate loops, so a change to one scan
 * needs the matching change in the other.
 */
#include "dev/manifest/manifest_rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "core/util/glob.h"
#include "core/util/utf8.h"

namespace varu::dev {

bool valid_manifest_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

std::string workspace_slug(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    // `step.length` moves `pos` for undecodable bytes too; these become U+FFFD and so act as a
    // separator, like other characters outside ASCII.
    const core::Utf8Step step = core::utf8_decode_at(name, pos);
    pos += step.length;
    const char32_t c = step.ok ? step.code_point : 0xFFFD;
    // The range test has to come before the cast: U+0141 narrowed to a char would be 0x41 and pass
    // as the letter "A".
    if (c < 0x80 && base::is_ascii_alnum(static_cast<char>(c))) {
      out.push_back(base::to_ascii_lower(static_cast<char>(c)));
    } else if (!out.empty() && out.back() != '-') {
      // Reached only after a kept character, so "a__b" gives "a-b" and leading separators leave no
      // trace.
      out.push_back('-');
    }
  }
  while (out.ends_with('-')) out.pop_back();
  return out.empty() ? std::string("workspace") : out;
}

std::vector<std::string> template_placeholders(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    // Both braces are skipped together; stepping over one would make the second open a
    // placeholder. In "{{id}}" the scan goes on at "id}}", which has no "{" left.
    if (i + 1 < text.size() && text[i + 1] == '{') {
      i += 2;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) {
      out.emplace_back(text.substr(i + 1));
      break;
    }
    out.emplace_back(text.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return out;
}

core::Result<std::string> render_template(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Doubled braces are tested before placeholders, so "{{id}}" comes out as "{id}". A lone "}"
    // falls through to the plain copy below.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out.push_back(c);
      i += 2;
      continue;
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    // Without a "}" the name runs to the end of the text, as in `template_placeholders`: "{port"
    // looks up "port".
    const std::size_t end = close == std::string_view::npos ? text.size() : close;
    const std::string name(text.substr(i + 1, end - i - 1));
    auto it = values.find(name);
    if (it == values.end())
      return std::unexpected(core::CoreError::invalid_input(fmt::format("No value for {{{}}}.", name)));
    // The value goes straight to `out` while the scan stays in `text`, so braces inside a value
    // are not looked at.
    out += it->second;
    i = close == std::string_view::npos ? text.size() : close + 1;
  }
  return out;
}

std::optional<std::string> check_glob(std::string_view label, std::string_view pattern) {
  auto compiled = core::GlobPattern::compile(pattern);
  if (compiled) return std::nullopt;
  return fmt::format("{} \"{}\": {}", label, pattern, compiled.error());
}

std::optional<std::string> check_glob_inside(std::string_view label, std::string_view pattern,
                                             std::string_view folder) {
  bool outside = pattern.starts_with('/');
  // Takes one slash-separated part per turn and compares it whole, so "a/../b" is refused while
  // "a..b" passes. After the last part `from` is `size() + 1`, which ends the loop.
  for (std::size_t from = 0; !outside && from <= pattern.size();) {
    const std::size_t slash = std::min(pattern.find('/', from), pattern.size());
    outside = pattern.substr(from, slash - from) == "..";
    from = slash + 1;
  }
  if (!outside) return std::nullopt;
  return fmt::format("{} \"{}\" must be a path inside {}", label, pattern, folder);
}

}  // namespace varu::dev
