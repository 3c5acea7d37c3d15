/*
 * Finds a path's last name by shortening a view of its raw bytes from the right, with no copy and
 * no disk access.
 */
#include "core/util/path_name.h"

#include "core/util/utf8.h"

namespace varu::core {

std::optional<std::string_view> last_normal_name(const std::filesystem::path& path) {
  std::string_view s = path.native();
  for (;;) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    const std::size_t slash = s.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name == "..") return std::nullopt;
    if (name != ".") return name;
    // "mods/a.jar/." becomes "mods/a.jar/"; the next round drops the slash and finds "a.jar".
    s.remove_suffix(name.size());
    if (s.empty()) return std::nullopt;  // a leading "." is the current folder, not a name
  }
}

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace varu::core
