/*
 * Reads Java's property listing into a map first and picks the probe's fields from it afterwards,
 * so the order of lines matters only for repeated names. The specification version alone decides
 * between a probe and nothing; the other fields fall back or stay empty. The architecture rule
 * runs last because it needs the parsed bit width.
 */
#include "game/java/java_properties.h"

#include <map>
#include <vector>

#include "base/ascii.h"
#include "core/security/text_rules.h"
#include "core/util/decimal.h"
#include "core/util/split.h"

namespace varu::game::java {

std::optional<JavaProbe> parse_java_properties(std::string_view text) {
  std::map<std::string, std::string, std::less<>> props;
  for (std::string_view line : core::split_lines(text)) {
    if (line.size() < 4 || line.substr(0, 4) != "    ") continue;
    std::string_view rest = line.substr(4);
    if (!rest.empty() && rest.front() == ' ') continue;  // continuation of a multi-line value
    // The first separator splits the line, so "a = b = c" gives the value "b = c". The blanks
    // belong to it: "a=b" is skipped.
    auto eq = rest.find(" = ");
    if (eq == std::string_view::npos) continue;
    props.insert_or_assign(std::string(core::security::trim_unicode(rest.substr(0, eq))), std::string(core::security::trim_unicode(rest.substr(eq + 3))));
  }
  if (props.empty()) return std::nullopt;

  auto get = [&](std::string_view key) -> const std::string* {
    auto it = props.find(key);
    return it == props.end() ? nullptr : &it->second;
  };
  const std::string* spec = get("java.specification.version");
  if (!spec) return std::nullopt;
  std::string_view major_text = *spec;
  // Old versions are written "1.8" and new ones "17": the first becomes "8", the second stays. A
  // bare "1." leaves an empty text, which doesn't parse.
  if (major_text.starts_with("1.")) major_text.remove_prefix(2);
  auto major = core::parse_decimal<std::uint32_t>(major_text);
  if (!major) return std::nullopt;

  JavaProbe probe;
  probe.major = *major;
  // An unreadable width just leaves the field empty.
  if (const auto* bits = get("sun.arch.data.model")) probe.bits = core::parse_decimal<std::uint32_t>(*bits);
  if (const auto* v = get("java.runtime.version")) {
    probe.version = *v;
  } else if (const auto* v2 = get("java.version")) {
    probe.version = *v2;
  } else {
    probe.version = *spec;
  }
  if (const auto* v = get("java.vendor")) probe.vendor = *v;
  if (const auto* v = get("java.home")) probe.home = *v;
  const auto* arch = get("os.arch");
  probe.arch = normalize_java_arch(arch ? std::string_view(*arch) : std::string_view(), probe.bits);
  return probe;
}

std::string normalize_java_arch(std::string_view a, std::optional<std::uint32_t> bits) {
  // Comparisons are case-sensitive, and these names win whatever the width says; only leftovers
  // such as "x86_32" depend on it.
  if (a == "x64" || a == "amd64" || a == "x86_64") return "x86_64";
  if (a == "aarch64" || a == "arm64") return "arm64";
  if (a == "x86" || a == "i386" || a == "i486" || a == "i586" || a == "i686") return "x86";
  if (a.find("86") != std::string_view::npos && bits && *bits == 32) return "x86";
  return std::string(a);
}

std::filesystem::path console_java_path(const std::filesystem::path& java) {
  std::string s = java.string();
  auto slash = s.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash + 1);
  if (base::lower_ascii(name) != "javaw.exe") return java;
  // Cuts off just the name, so "/c/jdk/bin/JAVAW.EXE" keeps its first 11 characters.
  return std::filesystem::path(s.substr(0, s.size() - name.size()) + "java.exe");
}

}  // namespace varu::game::java
