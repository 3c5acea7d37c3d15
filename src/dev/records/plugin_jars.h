// The plugin jars of a server's content folder (`plugins` or `mods`): the
// listing with each jar's plugin name, and putting a freshly built jar in
// place of the older jars of the same plugin.
//
// Jars are outside input: a descriptor is read only up to 1 MiB (at most
// one byte more is ever inflated); a jar whose descriptor is larger, or
// can't be read, has no name. Blocking file work: call it on the blocking
// pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::dev {

struct PluginJar {
  std::string file_name;
  std::filesystem::path path;
  std::string plugin_name;
  bool operator==(const PluginJar&) const = default;
};

// The plugin's name from the jar's descriptor: `name` of "paper-plugin.yml"
// or "plugin.yml", else `name` (or `id`) of "velocity-plugin.json" or
// "fabric.mod.json"; the first descriptor that names it decides.
std::optional<std::string> plugin_name_of_jar(const std::filesystem::path& jar);

// One record per regular file whose name ends in ".jar" and doesn't begin
// with ".", sorted by file name (byte order); jars without a readable name
// are left out, and an unreadable folder gives the empty list.
std::vector<PluginJar> list_plugin_jars(const std::filesystem::path& folder);

// Copies `jar` into `plugins_dir` under its own file name ("plugin.jar"
// when the path has none), through a temporary sibling moved into place,
// then removes the other jars whose plugin name equals `plugin_name`
// (ASCII case ignored). Gives the file name of the first such jar found
// before the copy (the target's own when it was replaced in place), or none.
core::Result<std::optional<std::string>> install_plugin_jar(const std::filesystem::path& plugins_dir,
                                                            const std::filesystem::path& jar,
                                                            std::string_view plugin_name);

}  // namespace varu::dev
