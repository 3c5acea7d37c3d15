/*
 * Builds the manifest line by line as plain text, with no YAML emitter. The workspace name and
 * each server's path, id, kind and start words therefore pass through yaml_scalar, which quotes
 * what a YAML reader could take for syntax, a boolean, null or a number. The variants and
 * overrides sections are left out when no server calls for them.
 */
#include "dev/workspace/proposed_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "dev/workspace/workspace_detect.h"

namespace varu::dev {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view s) { return base::lower_ascii(s); }

// An optional sign, then digits with an optional point and exponent, or
// inf, infinity, nan in any case.
bool reads_as_float(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  const std::string l = lower(s);
  if (l == "inf" || l == "infinity" || l == "nan") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits before and after the point count together, so "-.5" and "1." go on, while "-", "." and
  // "e5" end here as text.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && ascii_digit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  // Leftover characters mean text: "1.21" is used up and counts as a number, "1.21.4" stops at its
  // second point and stays plain.
  return i == s.size();
}

// The bytes of a non-ASCII letter fail all of these tests, so "café" ends up quoted.
bool plain_char(char c) {
  return base::is_ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '.' || c == '/' || c == '_';
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

std::string yaml_scalar(std::string_view x) {
  constexpr std::array<std::string_view, 7> kWords = {"no", "on", "yes", "off", "true", "null", "false"};
  // The empty test comes first because all_of is true for empty text, and a bare empty value reads
  // as null in YAML.
  const bool plain = !x.empty() && std::all_of(x.begin(), x.end(), plain_char) &&
                     std::find(kWords.begin(), kWords.end(), lower(x)) == kWords.end() && !reads_as_float(x);
  if (plain) return std::string(x);
  std::string out = "'";
  for (char c : x) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string proposed_manifest_text(std::string_view name, const std::vector<DetectedServer>& servers) {
  std::string t;
  t += "# Proposed by the Varu Launcher from the servers it found here: edit it freely. Every key:\n";
  t += "# `varu dev workspace reference`; check it with `varu dev workspace check`.\n";
  t += "version: 1\n";
  t += fmt::format("name: {}\n", yaml_scalar(name));
  t += "servers:\n  list:\n";
  for (const auto& s : servers) t += fmt::format("    - {{ path: {}, id: {} }}\n", yaml_scalar(s.path), yaml_scalar(s.id));
  // Single quotes keep the pattern's backslashes as they stand; YAML double quotes would treat
  // them as escapes.
  t += fmt::format("run:\n  ready: {}\n", yaml_scalar(R"(Done \([0-9.,]+s\)!)"));
  if (std::any_of(servers.begin(), servers.end(), [](const DetectedServer& s) { return s.kind == "velocity"; })) {
    t += "variants:\n";
    t += "  - when: { file: velocity.toml }\n";
    t += "    kind: velocity\n";
    t += "    stop: end\n";
    t += "    order: 100          # backends first, the proxy last\n";
  }
  if (!servers.empty()) {
    t += "overrides:\n";
    for (const auto& s : servers) {
      std::vector<std::string> items;
      // A velocity server gets its kind from the variant written above.
      if (s.kind != "velocity") items.push_back("kind: " + yaml_scalar(lower(s.kind)));
      if (!s.start.empty()) {
        std::vector<std::string> words;
        for (const auto& w : s.start) words.push_back(yaml_scalar(w));
        items.push_back("start: [" + join(words, ", ") + "]");
      }
      // Tied to the {java} word: a server started with `sh start.sh` gets no java key even when a
      // version was detected.
      if (s.java && std::find(s.start.begin(), s.start.end(), "{java}") != s.start.end())
        items.push_back(fmt::format("java: {}", *s.java));
      items.push_back(fmt::format("memory_mb: {}", s.memory_mb));
      std::string comment;
      if (s.version && s.port) comment = fmt::format("  # {} {}, port {}", s.flavor, *s.version, *s.port);
      else if (s.version) comment = fmt::format("  # {} {}", s.flavor, *s.version);
      else if (s.port) comment = fmt::format("  # {}, port {}", s.flavor, *s.port);
      else comment = fmt::format("  # {}", s.flavor);
      // The id is quoted just as in the server list, so both read back as the same string.
      t += fmt::format("  {}: {{ {} }}{}\n", yaml_scalar(s.id), join(items, ", "), comment);
    }
  }
  t += "ports: [server_properties, velocity_toml, steward]\n";
  return t;
}

}  // namespace varu::dev
