// What a plugin or mod jar says about itself, read without loading any of
// its code: the loader descriptor it carries (paper-plugin.yml, plugin.yml,
// velocity-plugin.json, fabric.mod.json) with the name, version and main
// class it declares, the plugins it requires and the Fabric mod id; the
// plugin jars of a server's content folder (`plugins` or `mods`) and the
// placing of a built jar among them; the jar a project deploy takes; and the
// failures of given plugins in a server log.
//
// Jars are outside input: only the archive's directory and named entries are
// read, each at most 1 MiB (a longer JSON descriptor fails to parse, a
// longer YAML one is scanned up to the cut). Every function here is plain
// blocking work without shared state: call it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"

namespace varu::dev {

// Which descriptor a summary came from.
enum class DescriptorKind { Bukkit, Paper, Velocity, Fabric };

// "bukkit", "paper", "velocity", "fabric".
std::string_view descriptor_kind_name(DescriptorKind kind);

// The summary of a jar's descriptor: the plugin's name (a mod's or proxy
// plugin's id), its version and main class (a Fabric mod's first server
// entry point).
struct PluginInfo {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> main;
  DescriptorKind descriptor = DescriptorKind::Bukkit;
  bool operator==(const PluginInfo&) const = default;
};

// One plugin jar of a folder.
struct FolderPlugin {
  std::string file_name;
  std::filesystem::path path;
  PluginInfo plugin;
  bool operator==(const FolderPlugin&) const = default;
};

// The jar a project deploy uses.
struct DeployableJar {
  std::filesystem::path jar;
  PluginInfo plugin;
};

// What a jar says about its place among other plugins: the plugins it
// requires (in the order found, adjacent repeats removed), its plugin name
// (or Velocity id) and its Fabric mod id.
struct JarLinks {
  std::vector<std::string> dependencies;
  std::optional<std::string> name;
  std::optional<std::string> fabric_id;
  bool operator==(const JarLinks&) const = default;
};

// The failures of given plugins in a log: at most 30 lines about them, and
// the number of ERROR lines in the whole log.
struct LogProblems {
  std::vector<std::string> lines;
  std::uint64_t errors = 0;
};

// The most of one entry that is read.
inline constexpr std::uint64_t kDescriptorLimit = 1u << 20;

// The line scan of a YAML descriptor (top-level `name`, `version` and
// `main`, the first usable line of each winning); none without a name.
std::optional<PluginInfo> parse_yaml_descriptor(std::string_view text, DescriptorKind kind);
// A JSON descriptor: `id` (for Velocity, else `name`), `main` or the first
// string entry point (`server`, else `main`), `version`.
std::optional<PluginInfo> parse_json_descriptor(std::string_view text, DescriptorKind kind);

// The first descriptor that yields, tried paper-plugin.yml, plugin.yml,
// velocity-plugin.json, fabric.mod.json; none when the jar has none. `Io`
// when the file can't be opened, `InvalidData` {jar, reader's text} when it
// isn't a readable archive.
core::Result<std::optional<PluginInfo>> read_jar_descriptor(const std::filesystem::path& jar);

// The regular files (links not followed) directly in the folder `relative`
// of the held server folder `folder` ("" for the folder itself) whose name
// ends in ".jar" and doesn't begin with ".", that carry a descriptor, in
// byte order of their names, each read from the file open beneath the
// folder; none when the way to the folder leads out (a link at any part),
// an unreadable folder or jar is passed over.
std::vector<FolderPlugin> list_folder_plugins(const core::FolderHandle& folder, const std::filesystem::path& relative);

// Of a project's jars (newest first), the first that carries a descriptor.
// None of them: `dev_deploy_no_jar` (the glob in the message, the folder as
// detail); none with a descriptor: `dev_deploy_not_a_plugin` (the newest jar
// as detail).
core::Result<DeployableJar> find_deployable_jar(const std::filesystem::path& project_folder, std::string_view glob,
                                                std::span<const std::filesystem::path> jars_newest_first);

// The names required by plugin.yml's `depend` and by paper-plugin.yml's
// `dependencies.server` (unless `required` is the boolean false); empty on
// any error.
std::vector<std::string> plugin_yml_depends(std::string_view text);
std::vector<std::string> paper_plugin_depends(std::string_view text);

// The jar's links; an unreadable jar gives empty links.
JarLinks read_jar_links(const std::filesystem::path& jar);

// The lines (at most 30) that report a failure of one of the plugins, and
// the count of ERROR lines; names match literally, without case.
LogProblems log_problems(std::string_view log, std::span<const std::string> plugin_names);

// Puts `jar` in the folder `plugins` of the held server folder `folder`
// ("" for the folder itself; made when missing) under its own file name
// ("plugin.jar" when the path has none), as `FolderHandle::place_file`
// places a copy, then removes the other jars of the folder whose
// descriptor name equals `plugin_name` (ASCII case ignored), each by name
// in the folder. Gives the file name of the first such jar found before
// the copy (the target's own when it was replaced in place), or none. A way
// leading out of the server's folder (a link at any part of `plugins`) is
// `leads_out_error`, nothing written or removed there; `Io` naming the
// folder, the target (and the jar when it can't be read) or the jar being
// removed; the first failure ends it.
core::Result<std::optional<std::string>> install_plugin_jar(const core::FolderHandle& folder,
                                                            const std::filesystem::path& plugins,
                                                            const std::filesystem::path& jar,
                                                            std::string_view plugin_name);

// The first name (in listing order) whose ASCII-lowercased form starts with
// one of the prefixes.
std::optional<std::string> pick_jar(const std::vector<std::string>& jars, const std::vector<std::string_view>& prefixes);

}  // namespace varu::dev
