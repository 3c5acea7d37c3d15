/*
 * Parses env files into lines, changes single values and writes the lines back, and derives
 * variables and their descriptions from them. Each EnvLine carries its raw text beside the parsed
 * fields, and render_env_file writes only the raw text, so untouched lines keep their form. A
 * change to a field therefore shows in the file only if raw is rebuilt too, as set_env_entry does
 * through env_export_line. read_env_files runs the same parser over the files that env_file_paths
 * lets through and merges their entries.
 */
#include "dev/manifest/env_files.h"

#include <algorithm>

#include "base/ascii.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

// The length of the Unicode white space at the start of `text`.
std::size_t leading_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const core::Utf8Step step = core::utf8_decode_at(text, pos);
    if (!step.ok || !core::unicode_space(step.code_point)) break;
    pos += step.length;
  }
  return pos;
}

std::string_view trim_start(std::string_view text) { return text.substr(leading_space(text)); }

std::string_view trim_end(std::string_view text) {
  // Trailing white space: trim both ends of the text and keep its start.
  const std::string_view both = core::trim_unicode(text);
  // Tested first because the pointer difference below holds only for a view that lies inside
  // `text`, with something left in it.
  if (both.empty()) return text.substr(0, 0);
  return text.substr(0, static_cast<std::size_t>(both.data() - text.data()) + both.size());
}

bool has_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const core::Utf8Step step = core::utf8_decode_at(text, pos);
    if (step.ok && core::unicode_space(step.code_point)) return true;
    pos += step.length;
  }
  return false;
}

// The counterpart of unescape_env_value: backslash, double quote and line feed are escaped, so the
// value stays on one line and reads back the same. Any other character goes in as it is, "$" too.
std::string double_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

bool is_env_name(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return base::is_ascii_alnum(c) || c == '_'; });
}

bool env_value_needs_quotes(std::string_view value) {
  return value.empty() || has_space(value) || value.find_first_of("\"#$'\\`") != std::string_view::npos;
}

std::string unescape_env_value(std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      ++i;
      // Only "n" has a meaning of its own; `\t` gives a plain "t".
      out.push_back(inner[i] == 'n' ? '\n' : inner[i]);
    } else {
      out.push_back(inner[i]);
    }
  }
  return out;
}

EnvLine parse_env_line(std::string_view line) {
  EnvLine out{.raw = std::string(line)};
  std::string_view t = trim_start(line);
  if (t.empty() || t.front() == '#') return out;
  bool exported = false;
  // The prefix needs a real space: with a tab after "export" the name would hold white space and
  // the line becomes Other, while "export=1" is an entry whose key is "export".
  if (t.starts_with("export ")) {
    t = trim_start(t.substr(7));
    exported = true;
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return out;
  const std::string_view name = trim_end(t.substr(0, eq));
  if (!is_env_name(name)) return out;
  const std::string_view v = trim_start(t.substr(eq + 1));
  out.kind = EnvLine::Kind::Entry;
  out.key = std::string(name);
  out.exported = exported;
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    const char q = v.front();
    std::size_t close = std::string_view::npos;
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (q == '"' && v[i] == '\\') {
        ++i;  // the escaped character never closes
        continue;
      }
      if (v[i] == q) {
        close = i;
        break;
      }
    }
    // Without a closing quote the rest of the line is the value, neither unescaped nor trimmed,
    // and `quote` stays unset, so a later change picks the quoting from the new value alone.
    if (close == std::string_view::npos) {
      out.value = std::string(v.substr(1));
      return out;
    }
    const std::string_view inner = v.substr(1, close - 1);
    out.value = q == '"' ? unescape_env_value(inner) : std::string(inner);
    out.rest = std::string(v.substr(close + 1));
    out.quote = q;
    return out;
  }
  // A "#" starts a comment only after a blank, so "a#b" is all value. The blanks after "=" are
  // already trimmed, which makes "A=   # x" an entry with the value "# x". For "x # note" the
  // value is "x" and the rest " # note", its blank included, so that appending the rest later
  // keeps them apart.
  auto comment = v.find(" #");
  if (comment == std::string_view::npos) comment = v.find("\t#");
  if (comment == std::string_view::npos) {
    out.value = std::string(trim_end(v));
  } else {
    out.value = std::string(trim_end(v.substr(0, comment)));
    out.rest = std::string(v.substr(comment));
  }
  return out;
}

std::vector<EnvLine> parse_env_file(std::string_view text) {
  std::vector<EnvLine> out;
  std::size_t start = 0;
  // With "A=1\n" the start moves to 4, the text's size, and the loop ends: a final line feed adds
  // no line and an empty text gives none.
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // Only a carriage return before a line feed belongs to the line end.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(parse_env_line(line));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return out;
}

std::string env_export_line(std::string_view key, std::string_view value, bool exported, std::optional<char> quote,
                            std::string_view rest) {
  std::string out = exported ? "export " : "";
  out.append(key);
  out.push_back('=');
  if (!quote) {
    out += env_value_needs_quotes(value) ? double_quoted(value) : std::string(value);
  } else if (*quote == '\'' && value.find('\'') == std::string_view::npos) {
    out += "'" + std::string(value) + "'";
  } else {
    out += double_quoted(value);
  }
  out.append(rest);
  return out;
}

void set_env_entry(std::vector<EnvLine>& lines, std::string_view key, std::string_view value) {
  // Searched from the end because read_env_files lets the last assignment of a key win; changing
  // an earlier one would have no effect there.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->kind != EnvLine::Kind::Entry || it->key != key) continue;
    // Returning here leaves raw alone. Rebuilding it would drop leading blanks and spacing around
    // "=" even though the value is the same.
    if (it->value == value) return;
    it->value = std::string(value);
    it->raw = env_export_line(key, value, it->exported, it->quote, it->rest);
    return;
  }
  EnvLine line{.kind = EnvLine::Kind::Entry, .key = std::string(key), .value = std::string(value)};
  if (env_value_needs_quotes(value)) line.quote = '"';
  line.raw = env_export_line(key, value, false, line.quote, "");
  lines.push_back(std::move(line));
}

std::string render_env_file(std::span<const EnvLine> lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line.raw;
    out.push_back('\n');
  }
  return out;
}

std::map<std::string, std::string> env_descriptions(std::span<const EnvLine> lines) {
  std::map<std::string, std::string> out;
  std::vector<std::string> block;
  // True while the block has already served an entry. The block isn't cleared at the entry, so
  // assignments directly below one another share it; the next comment line then starts a new
  // block, and a blank line or other text drops it.
  bool after_entry = false;
  for (const auto& line : lines) {
    if (line.kind == EnvLine::Kind::Other) {
      const std::string_view text = core::trim_unicode(line.raw);
      if (text.empty() || text.front() != '#') {
        block.clear();
        after_entry = false;
        continue;
      }
      const std::string_view c = core::trim_unicode(text.substr(1));
      std::string_view a = c;
      if (a.size() >= 7 && a.starts_with("export ")) a.remove_prefix(7);
      if (const auto eq = a.find('='); eq != std::string_view::npos) {
        const std::string_view name = a.substr(0, eq);
        // A commented-out assignment such as "# OLD=1" is passed over without ending the block. In
        // "# set OLD=1" the part before "=" holds a space, so it counts as prose.
        if (name.find(' ') == std::string_view::npos && is_env_name(core::trim_unicode(name))) continue;
      }
      if (after_entry) block.clear();
      block.emplace_back(c);
      after_entry = false;
      continue;
    }
    std::optional<std::string> description;
    const std::string_view tail = core::trim_unicode(line.rest);
    if (tail.starts_with('#') && !core::trim_unicode(tail.substr(1)).empty()) {
      description = std::string(core::trim_unicode(tail.substr(1)));
    } else if (!block.empty()) {
      std::string joined;
      for (const auto& b : block) joined += (joined.empty() ? "" : " ") + b;
      description = std::move(joined);
    }
    // emplace leaves an existing key alone, which is how the first description wins.
    if (description) out.emplace(line.key, std::move(*description));
    after_entry = true;
  }
  return out;
}

std::vector<std::filesystem::path> env_file_paths(const std::filesystem::path& folder,
                                                  std::span<const std::string> env_files) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : env_files) {
    if (auto path = core::checked_relative_path(folder, entry)) out.push_back(std::move(*path));
  }
  return out;
}

std::map<std::string, std::string> read_env_files(const std::filesystem::path& folder,
                                                  std::span<const std::string> env_files) {
  std::map<std::string, std::string> out;
  for (const auto& path : env_file_paths(folder, env_files)) {
    auto text = core::read_whole_file(path);
    // One invalid byte drops the whole file, its readable lines included.
    if (!text || !core::utf8_valid(*text)) continue;
    for (const auto& line : parse_env_file(*text)) {
      // Assigning through operator[] overwrites, so later lines and later files win.
      if (line.kind == EnvLine::Kind::Entry) out[line.key] = line.value;
    }
  }
  return out;
}

}  // namespace varu::dev
