#include "core/util/local_zone.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/regular_file.h"

namespace varu::core {

namespace fs = std::filesystem;

namespace {

// A relative zone name of plain components whose file exists below `zoneinfo`.
bool known_zone(const fs::path& zoneinfo, const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name))
    if (part == ".." || part == ".") return false;
  std::error_code ec;
  return fs::is_regular_file(zoneinfo / name, ec);
}

std::optional<std::string> from_link(const LocalZoneFiles& files) {
  std::error_code ec;
  if (!fs::is_symlink(files.localtime, ec)) return std::nullopt;
  const std::string target = fs::read_symlink(files.localtime, ec).string();
  if (ec) return std::nullopt;
  constexpr std::string_view kFolder = "zoneinfo/";
  const auto at = target.rfind(kFolder);
  if (at == std::string::npos) return std::nullopt;
  std::string name = target.substr(at + kFolder.size());
  if (!known_zone(files.zoneinfo, name)) return std::nullopt;
  return name;
}

// Zone files are small; anything past this isn't one.
constexpr std::size_t kZoneFileLimit = 1 << 20;

std::optional<std::string> whole_file(const fs::path& path) {
  auto bytes = base::read_regular_file(path.c_str(), kZoneFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A copied /etc/localtime: the zone `timezone` names, when its file holds
// the same bytes (a stale name must not move the clock).
std::optional<std::string> from_timezone_file(const LocalZoneFiles& files) {
  const auto text = whole_file(files.timezone);
  if (!text) return std::nullopt;
  std::string name = text->substr(0, text->find('\n'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\t')) name.pop_back();
  if (!known_zone(files.zoneinfo, name)) return std::nullopt;
  const auto local = whole_file(files.localtime);
  if (!local || local != whole_file(files.zoneinfo / name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> local_zone_name(const LocalZoneFiles& files) {
  if (auto name = from_link(files)) return name;
  return from_timezone_file(files);
}

void pin_local_zone(const LocalZoneFiles& files) {
  if (std::getenv("TZ") != nullptr) return;
  if (const auto name = local_zone_name(files)) ::setenv("TZ", name->c_str(), 0);
}

}  // namespace varu::core
