#include "core/security/library_override.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "core/security/hosts.h"
#include "core/security/text_rules.h"
#include "core/util/split.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"

namespace varu::core::security {

using base::is_ascii_alnum;

namespace {

constexpr std::string_view kForbiddenProperties[] = {
    "user.dir",
    "java.home",
    "java.ext.dirs",
    "java.io.tmpdir",
    "fabric.addMods",
    "java.class.path",
    "java.library.path",
    "java.endorsed.dirs",
    "fabric.gameJarPath",
    "fabric.gameVersion",
    "log4j.configuration",
    "org.lwjgl.librarypath",
    "fabric.classPathGroups",
    "log4j.configurationFile",
    "io.netty.native.workdir",
    "java.system.class.loader",
    "log4j2.configurationFile",
    "minecraft.launcher.brand",
    "fabric.remapClasspathFile",
    "log4j.configurationFactory",
    "minecraft.launcher.version",
    "log4j2.configurationFactory",
};
constexpr std::string_view kForbiddenPrefixes[] = {"java.security.", "jdk.module.", "sun.boot.", "jna.",
                                                   "org.lwjgl.system."};
bool maven_part(std::string_view p) {
  if (p.empty() || p.size() > 128 || p == "." || p == "..") return false;
  return std::all_of(p.begin(), p.end(), [](char c) { return is_ascii_alnum(c) || c == '+' || c == '.' || c == '_' || c == '-'; });
}

bool all_maven_parts(const std::vector<std::string_view>& parts) {
  return std::all_of(parts.begin(), parts.end(), maven_part);
}

}  // namespace

TextResult<LibraryCoordinate> check_library_coordinate(std::string_view text) {
  const auto parts = core::split(text, ':');
  if ((parts.size() != 2 && parts.size() != 3) || !all_maven_parts(parts))
    return std::unexpected(fmt::format("library \"{}\" isn't group:artifact[:classifier]", text));
  LibraryCoordinate c{std::string(parts[0]), std::string(parts[1]), std::nullopt};
  if (parts.size() == 3) c.classifier = std::string(parts[2]);
  return c;
}

std::optional<std::string> check_replacement_url(std::string_view text) {
  auto url = parse_url_parts(text);
  if (!url) return fmt::format("\"{}\" isn't a URL", text);
  if (!url->user.empty() || !url->password.empty()) return fmt::format("\"{}\" carries credentials", text);
  const auto hosts = allowed_library_hosts();
  if (url->scheme == "https" && !url->port && std::find(hosts.begin(), hosts.end(), url->host) != hosts.end())
    return std::nullopt;
  return fmt::format("\"{}\" isn't on an allowed library host (https, {})", text, fmt::join(hosts, ", "));
}

TextResult<Replacement> check_replacement(const RawReplacement& raw) {
  const auto parts = core::split(raw.name, ':');
  bool name_ok = (parts.size() == 3 || parts.size() == 4) && all_maven_parts(parts);
  if (name_ok) {
    const auto segments = core::split(parts[0], '.');
    name_ok = std::none_of(segments.begin(), segments.end(), [](std::string_view s) { return s.empty(); });
  }
  if (!name_ok)
    return std::unexpected(fmt::format("replacement name \"{}\" isn't group:artifact:version[:classifier]", raw.name));
  if (auto e = check_replacement_url(raw.url)) return std::unexpected(std::move(*e));
  std::string sha1 = base::lower_ascii(raw.sha1);
  if (!lower_hex_of_length(sha1, 40)) return std::unexpected(std::string("replacement sha1 isn't 40 hex digits"));
  if (raw.size < 1 || raw.size > kMaxReplacementSize)
    return std::unexpected(fmt::format("replacement size {} is out of range", raw.size));
  return Replacement{raw.name, raw.url, std::move(sha1), raw.size};
}

std::optional<std::string> check_jvm_argument(std::string_view argument) {
  for (std::string_view flag : kAllowedJvmFlags)
    if (argument == flag) return std::nullopt;
  const auto refuse = [&] {
    return fmt::format("JVM argument \"{}\" isn't allowed (-D<name>=<value>, or {})", argument,
                       fmt::join(kAllowedJvmFlags, ", "));
  };
  if (!argument.starts_with("-D")) return refuse();
  const std::string_view rest = argument.substr(2);
  const auto eq = rest.find('=');
  if (eq == std::string_view::npos) return refuse();
  const std::string_view name = rest.substr(0, eq);
  const std::string_view value = rest.substr(eq + 1);
  if (name.empty() || name.size() > 128 || name.front() == '.') return refuse();
  if (!std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }))
    return refuse();
  auto chars = utf8_scalars(value);
  if (!chars || chars->size() > 512) return refuse();
  for (char32_t ch : *chars)
    if (unicode_control(ch)) return refuse();
  for (std::string_view f : kForbiddenProperties)
    if (name == f) return refuse();
  for (std::string_view p : kForbiddenPrefixes)
    if (name.starts_with(p)) return refuse();
  return std::nullopt;
}

}  // namespace varu::core::security
