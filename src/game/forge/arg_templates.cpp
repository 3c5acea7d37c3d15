/*
 * Turns one argument template of an installer processor into its final text. A template that is
 * bracketed as a whole becomes a library path; any other goes through a single left-to-right scan
 * that copies plain characters, undoes escapes and replaces tokens from the data map. The first
 * problem ends the scan with an error that quotes the full template, and the output built so far
 * is dropped.
 */
#include "game/forge/arg_templates.h"

#include <fmt/format.h>

#include "core/util/path_name.h"
#include "core/util/utf8.h"
#include "game/meta/maven.h"

namespace varu::game::forge {

namespace {

core::CoreError template_error(std::string_view message, std::string_view templ) {
  return core::CoreError::invalid_data("install_profile.json", fmt::format("{} in \"{}\"", message, templ));
}

// Length of the UTF-8 sequence at `pos` (1 for a byte that starts none), so
// an escape takes a whole character.
std::size_t char_length(std::string_view s, std::size_t pos) {
  const auto step = core::utf8_decode_at(s, pos);
  return step.ok ? step.length : 1;
}

}  // namespace

core::Result<std::string> expand_template(std::string_view templ, const DataMap& data) {
  std::string out;
  std::size_t i = 0;
  while (i < templ.size()) {
    const char c = templ[i];
    if (c == '\\') {
      if (i + 1 >= templ.size()) return core::fail(template_error("a bad escape", templ));
      const std::size_t n = char_length(templ, i + 1);
      out.append(templ.substr(i + 1, n));
      i += 1 + n;
      continue;
    }
    if (c == '{' || c == '\'') {
      // One loop serves both forms, since only the closing character differs. A quote inside
      // braces and a brace inside quotes are therefore plain characters.
      const char close = c == '{' ? '}' : '\'';
      std::string token;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < templ.size()) {
        // Escapes are handled before the test for the closing character, so an escaped one joins
        // the token: {SI\}DE} looks up the key "SI}DE".
        if (templ[j] == '\\') {
          if (j + 1 >= templ.size()) return core::fail(template_error("a bad escape", templ));
          const std::size_t n = char_length(templ, j + 1);
          token.append(templ.substr(j + 1, n));
          j += 1 + n;
          continue;
        }
        if (templ[j] == close) {
          closed = true;
          break;
        }
        token.push_back(templ[j]);
        ++j;
      }
      if (!closed) return core::fail(template_error("an unclosed token", templ));
      if (c == '\'') {
        out += token;
      } else {
        // An empty token is looked up like any other, so {} works only if the map has an empty
        // key.
        const auto it = data.find(token);
        if (it == data.end()) return core::fail(template_error(fmt::format("the unknown token {}", token), templ));
        out += it->second;
      }
      i = j + 1;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

core::Result<std::string> resolve_processor_arg(std::string_view templ, const DataMap& data,
                                                const std::filesystem::path& libraries_dir) {
  // The size test comes first because front() and back() need a non-empty view. The text between
  // the brackets is parsed as it stands, so a {KEY} in there isn't expanded.
  if (templ.size() >= 2 && templ.front() == '[' && templ.back() == ']') {
    const std::string_view inner = templ.substr(1, templ.size() - 2);
    const auto coord = parse_maven_coord(inner);
    if (!coord)
      return core::fail(
          core::CoreError::invalid_data("install_profile.json", fmt::format("bad coordinate \"{}\"", inner)));
    return core::path_display(libraries_dir / maven_artifact_path(*coord));
  }
  return expand_template(templ, data);
}

}  // namespace varu::game::forge
