/*
 * Reads the loader descriptors inside plugin jars, and lists, picks, installs and links jars by
 * what those descriptors say. The text of an entry is cut at `kDescriptorLimit` and checked as
 * UTF-8, then goes to a YAML line scan or the JSON parser, and both end in a `PluginInfo`. Jars
 * opened by path and jars opened beneath a held server folder meet in `descriptor_of`, so one
 * order of descriptors holds for both. Dependency lists go through a full YAML tree instead, since
 * the line scan sees top-level scalars alone. An install lists the folder before it copies, so
 * that the jars to replace are known beforehand.
 */
#include "dev/records/jar_descriptors.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/ascii.h"
#include "content/util/zip_archive.h"
#include "core/json/document.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "dev/records/server_folder.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The early return is needed: on a blank text `first` is npos, and `substr` would throw. The
// result is a view into the caller's text.
std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// The lines of a text split at "\n", a "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text` and last as long as it does. A final newline adds no empty line:
  // "a\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A "\r" at the end of a last line without "\n" stays part of that line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The entry's first MiB as text; none when absent, unreadable or not UTF-8.
std::optional<std::string> read_jar_entry_text(const content::Archive& archive, std::string_view name) {
  // A cut inside a multi-byte character leaves an incomplete sequence, so the whole text is
  // refused even when the name stands on its first line.
  auto bytes = content::entry_prefix(archive, name, kDescriptorLimit);
  if (!bytes || !core::utf8_valid(*bytes)) return std::nullopt;
  return bytes;
}

// One value of the YAML line scan; none when refused or empty.
std::optional<std::string> scan_value(std::string_view raw) {
  raw = trim_ascii(raw);
  if (raw.empty()) return std::nullopt;
  // The next quote of the same sort closes the value and the rest of the line is ignored: `'My
  // Plugin' # quoted` gives `My Plugin`. Spaces inside the quotes are kept.
  if (raw.front() == '\'' || raw.front() == '"') {
    const auto close = raw.find(raw.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = raw.substr(1, close - 1);
    if (inner.empty()) return std::nullopt;
    return std::string(inner);
  }
  // A comment needs a space before its "#": `Plain # a comment` becomes `Plain`, while `Hash#Kept`
  // stays whole.
  if (const auto hash = raw.find(" #"); hash != std::string_view::npos) raw = trim_ascii(raw.substr(0, hash));
  // These characters open a list, a map, an anchor, an alias or a block text in YAML, so the value
  // isn't a plain scalar of this line. For `name: |` the text would stand on the lines below.
  if (raw.empty() || std::string_view("[{&*>|").find(raw.front()) != std::string_view::npos) return std::nullopt;
  return std::string(raw);
}

// The first string of an entry point list; none otherwise.
std::optional<std::string> first_entry_point(const core::json::Value& list) {
  // The first element alone decides: a list that begins with an object gives none, even when a
  // string follows.
  if (!list.is_array() || list.size() == 0) return std::nullopt;
  auto items = list.array();
  if (!items || items->empty() || !items->front().is_string()) return std::nullopt;
  auto text = items->front().string();
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> string_member(const core::json::Value& object, std::string_view key) {
  // An empty string counts as a value, so `"id": ""` gives an empty name and the Velocity fallback
  // to `name` isn't tried.
  auto v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  auto text = v->string();
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A name of a `depend` element: a trimmed non-empty string or a number's text.
std::optional<std::string> depend_name(const YamlValue& v) {
  // `depend: [A, '', 5]` gives "A" and "5": the empty string is dropped and the number keeps its
  // text. Booleans, nulls and nested values give none.
  if (v.is_string()) {
    std::string_view text = core::trim_unicode(v.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
  }
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new kind lacks its case. The last
// return serves a value outside the enum.
std::string_view descriptor_kind_name(DescriptorKind kind) {
  switch (kind) {
    case DescriptorKind::Bukkit: return "bukkit";
    case DescriptorKind::Paper: return "paper";
    case DescriptorKind::Velocity: return "velocity";
    case DescriptorKind::Fabric: return "fabric";
  }
  return "bukkit";
}

// Scans lines instead of parsing, so a text cut at the limit or malformed further down still gives
// its name. `kind` is stored in the result and doesn't alter the scan.
std::optional<PluginInfo> parse_yaml_descriptor(std::string_view text, DescriptorKind kind) {
  std::optional<std::string> name, version, main;
  for (std::string_view line : split_lines(text)) {
    // A line that begins with a blank belongs to a nested or continued value, so `  name:
    // Indented` doesn't count. The empty check must stand first, as `front()` on an empty view is
    // undefined.
    if (line.empty() || std::string_view("\t #-").find(line.front()) != std::string_view::npos) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_ascii(line.substr(0, colon));
    std::optional<std::string>* slot = key == "name" ? &name : key == "version" ? &version : key == "main" ? &main : nullptr;
    // A slot is closed by its first accepted value. A refused one leaves it open: after `name:
    // &anchor A`, the line `name: Later` still sets the name.
    if (slot == nullptr || slot->has_value()) continue;
    *slot = scan_value(line.substr(colon + 1));
  }
  if (!name) return std::nullopt;
  return PluginInfo{.name = std::move(*name), .version = std::move(version), .main = std::move(main), .descriptor = kind};
}

std::optional<PluginInfo> parse_json_descriptor(std::string_view text, DescriptorKind kind) {
  auto doc = core::json::Document::parse(text);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const core::json::Value root = doc->root();
  std::optional<std::string> name = string_member(root, "id");
  // The fallback is for Velocity alone: a Fabric descriptor with a `name` but no `id` gives none.
  if (!name && kind == DescriptorKind::Velocity) name = string_member(root, "name");
  if (!name) return std::nullopt;
  PluginInfo info{.name = std::move(*name), .descriptor = kind};
  info.main = string_member(root, "main");
  // A string `main` at the top wins; the entry points are looked at when it is missing.
  if (!info.main) {
    if (auto points = root.find("entrypoints"); points && points->is_object()) {
      // The presence of `server` decides, not whether it holds something usable. With `"server":
      // [{"value": "a.S"}], "main": ["a.M"]` the main class stays unset.
      if (auto server = points->find("server")) {
        info.main = first_entry_point(*server);
      } else if (auto main = points->find("main")) {
        info.main = first_entry_point(*main);
      }
    }
  }
  info.version = string_member(root, "version");
  return info;
}

namespace {

// The first descriptor of the open jar that yields.
std::optional<PluginInfo> descriptor_of(const content::Archive& archive) {
  struct Entry {
    std::string_view name;
    DescriptorKind kind;
    bool yaml;
  };
  // The order is the precedence: a jar with both YAML files is reported as Paper. `yaml` chooses
  // the parser.
  static constexpr Entry kEntries[] = {{"paper-plugin.yml", DescriptorKind::Paper, true},
                                       {"plugin.yml", DescriptorKind::Bukkit, true},
                                       {"velocity-plugin.json", DescriptorKind::Velocity, false},
                                       {"fabric.mod.json", DescriptorKind::Fabric, false}};
  for (const Entry& e : kEntries) {
    auto text = read_jar_entry_text(archive, e.name);
    if (!text) continue;
    auto info = e.yaml ? parse_yaml_descriptor(*text, e.kind) : parse_json_descriptor(*text, e.kind);
    // An entry that is there but yields nothing doesn't end the search: a paper-plugin.yml without
    // a name falls through to plugin.yml.
    if (info) return info;
  }
  return std::nullopt;
}

}  // namespace

core::Result<std::optional<PluginInfo>> read_jar_descriptor(const fs::path& jar) {
  // A jar that can't be opened is an error, while an open jar without a descriptor is a success
  // holding none. Callers have to test both layers.
  const content::Archive archive = VARU_TRY(content::open_archive(jar, 16'384));
  return descriptor_of(archive);
}

namespace {

// The plugin jars among the entries of the folder `relative` of `folder`,
// each read from the file held open beneath it.
std::vector<FolderPlugin> plugins_among(const core::FolderHandle& folder, const fs::path& relative,
                                        const std::vector<core::FolderHandle::Entry>& entries) {
  std::vector<FolderPlugin> out;
  for (const auto& entry : entries) {
    if (!S_ISREG(entry.st.st_mode)) continue;
    // The lossy text serves the name tests and the result. Opening uses the raw `entry.name`, as
    // the lossy form of a name that isn't UTF-8 would be a different name.
    const std::string file_name = core::utf8_lossy(entry.name);
    if (!file_name.ends_with(".jar") || file_name.starts_with(".")) continue;
    auto file = folder.open_file(relative / entry.name, O_RDONLY);
    // An error and an empty result both skip just this jar, so one unreadable file doesn't hide
    // the others.
    if (!file || !*file) continue;
    // Read from the very file opened beneath the folder, by its descriptor
    // (no /proc needed); a folder or a FIFO swapped in is refused there.
    const fs::path shown = folder.path() / relative / entry.name;
    auto archive = content::open_archive_fd(std::move(**file), shown, 16'384);
    if (!archive) continue;
    auto plugin = descriptor_of(*archive);
    if (!plugin) continue;
    out.push_back({file_name, shown, std::move(*plugin)});
  }
  // Sorting makes the result independent of the listing order, and with it the file name that
  // `install_plugin_jar` reports.
  std::ranges::sort(out, {}, &FolderPlugin::file_name);
  return out;
}

// Tells an absent folder from other I/O failures: an install may go on after the first, but must
// stop at the rest.
bool missing(const core::CoreError& e) {
  const auto* io = e.get<core::IoError>();
  return io && io->source.code == std::errc::no_such_file_or_directory;
}

}  // namespace

std::vector<FolderPlugin> list_folder_plugins(const core::FolderHandle& folder, const fs::path& relative) {
  const auto listed = folder.list(relative);
  // A failed listing and a way leading out both become an empty list. `install_plugin_jar` has to
  // tell them apart and so calls `folder.list` itself.
  if (!listed || !*listed) return {};
  return plugins_among(folder, relative, **listed);
}

core::Result<DeployableJar> find_deployable_jar(const fs::path& project_folder, std::string_view glob,
                                                std::span<const fs::path> jars_newest_first) {
  // This check must come first, since the last error below reads `front()`.
  if (jars_newest_first.empty()) {
    return core::fail(core::CoreError::area(
        "dev_deploy_no_jar", fmt::format("No jar matches {} in this project. Build it first.", glob), {},
        core::utf8_lossy(project_folder.string())));
  }
  for (const fs::path& jar : jars_newest_first) {
    auto plugin = read_jar_descriptor(jar);
    // An unreadable jar is passed over like one without a descriptor, so an older jar can be
    // chosen over the newest.
    if (plugin && *plugin) return DeployableJar{.jar = jar, .plugin = std::move(**plugin)};
  }
  return core::fail(core::CoreError::area("dev_deploy_not_a_plugin",
                                          "The project's jar has no plugin.yml or paper-plugin.yml.", {},
                                          core::utf8_lossy(jars_newest_first.front().string())));
}

std::vector<std::string> plugin_yml_depends(std::string_view text) {
  std::vector<std::string> out;
  auto root = read_yaml_value(text, "plugin.yml");
  if (!root || !root->is_object()) return out;
  const auto depend = root->find("depend");
  if (depend == root->end()) return out;
  // A list and a single value are both accepted: `depend: Solo` gives the same as `depend:
  // [Solo]`.
  if (depend->is_array()) {
    for (const auto& item : *depend) {
      if (auto name = depend_name(item)) out.push_back(std::move(*name));
    }
  } else if (auto name = depend_name(*depend)) {
    out.push_back(std::move(*name));
  }
  return out;
}

std::vector<std::string> paper_plugin_depends(std::string_view text) {
  std::vector<std::string> out;
  auto root = read_yaml_value(text, "paper-plugin.yml");
  if (!root || !root->is_object()) return out;
  const auto deps = root->find("dependencies");
  // Entries under `dependencies` outside `server`, such as `bootstrap`, aren't collected.
  if (deps == root->end() || !deps->is_object()) return out;
  const auto server = deps->find("server");
  if (server == deps->end() || !server->is_object()) return out;
  // The value tree keeps an object's keys in byte order.
  for (const auto& [key, value] : server->items()) {
    // A value that isn't a map, or a map without `required`, counts as required. The text
    // `'false'` isn't a boolean and doesn't drop the entry either.
    if (value.is_object()) {
      const auto required = value.find("required");
      if (required != value.end() && required->is_boolean() && !required->get<bool>()) continue;
    }
    out.push_back(key);
  }
  return out;
}

JarLinks read_jar_links(const fs::path& jar) {
  JarLinks links;
  auto archive = content::open_archive(jar, 16'384);
  if (!archive) return links;
  // The entries are all read up front, because the links are merged from several descriptors,
  // where `descriptor_of` stops at the first that yields.
  const auto plugin_yml = read_jar_entry_text(*archive, "plugin.yml");
  const auto paper_yml = read_jar_entry_text(*archive, "paper-plugin.yml");
  const auto velocity_text = read_jar_entry_text(*archive, "velocity-plugin.json");
  const auto fabric_text = read_jar_entry_text(*archive, "fabric.mod.json");
  std::optional<core::json::Document> velocity;
  if (velocity_text) {
    if (auto doc = core::json::Document::parse(*velocity_text)) velocity.emplace(std::move(*doc));
  }

  // plugin.yml goes first here, the reverse of `descriptor_of`. A jar whose two YAML files declare
  // different names is therefore named differently by the two functions.
  if (plugin_yml) {
    if (auto info = parse_yaml_descriptor(*plugin_yml, DescriptorKind::Bukkit)) links.name = info->name;
  }
  if (!links.name && paper_yml) {
    if (auto info = parse_yaml_descriptor(*paper_yml, DescriptorKind::Paper)) links.name = info->name;
  }
  if (!links.name && velocity && velocity->root().is_object()) links.name = string_member(velocity->root(), "id");

  std::vector<std::string> names;
  // The order of gathering, plugin.yml, paper-plugin.yml, then Velocity, is the order of the
  // result.
  if (plugin_yml) names = plugin_yml_depends(*plugin_yml);
  if (paper_yml) {
    for (auto& n : paper_plugin_depends(*paper_yml)) names.push_back(std::move(n));
  }
  if (velocity && velocity->root().is_object()) {
    auto deps = velocity->root().find("dependencies");
    auto items = deps && deps->is_array() ? deps->array() : core::json::Read<std::vector<core::json::Value>>();
    if (items) {
      for (const auto& d : *items) {
        if (!d.is_object()) continue;
        // The boolean true alone drops a dependency; without `optional` it counts as required.
        if (auto optional = d.find("optional"); optional && optional->is_bool() && optional->boolean().value_or(false))
          continue;
        if (auto id = string_member(d, "id")) names.push_back(std::move(*id));
      }
    }
  }
  for (auto& n : names) {
    // Only the last kept name is compared: A, A, B, A becomes A, B, A, so callers can still meet a
    // name twice.
    if (links.dependencies.empty() || links.dependencies.back() != n) links.dependencies.push_back(std::move(n));
  }

  // The Fabric id has its own field and isn't used as a fallback for `links.name`.
  if (fabric_text) {
    if (auto doc = core::json::Document::parse(*fabric_text); doc && doc->root().is_object())
      links.fabric_id = string_member(doc->root(), "id");
  }
  return links;
}

LogProblems log_problems(std::string_view log, std::span<const std::string> plugin_names) {
  LogProblems out;
  std::string alternation;
  for (const auto& name : plugin_names) {
    if (!alternation.empty()) alternation += '|';
    // Quoting keeps the dot of `My.Plugin` from matching `MyXPlugin`, and lets a name such as
    // `Other(` go into the pattern.
    alternation += RE2::QuoteMeta(name);
  }
  std::optional<RE2> problem;
  // Without names the alternation would be empty and match lines about no given plugin, so no
  // pattern is built and just the errors are counted.
  if (!plugin_names.empty()) {
    const std::string pattern =
        fmt::format("(?i)Error occurred while enabling ({0})|[/ ]ERROR\\]: \\[({0})\\]|\\[({0})\\].*Exception",
                    alternation);
    RE2::Options options;
    options.set_log_errors(false);
    problem.emplace(pattern, options);
    // A pattern that RE2 refuses leaves `lines` empty; the count below doesn't depend on it.
    if (!problem->ok()) problem.reset();
  }
  RE2::Options quiet;
  quiet.set_log_errors(false);
  const RE2 error_line("[/ ]ERROR\\]", quiet);
  for (std::string_view line : split_lines(log)) {
    // The size test stands before the match, so the larger pattern is no longer run once 30 lines
    // are kept. The error count goes on to the end of the log.
    if (problem && out.lines.size() < 30 && RE2::PartialMatch(line, *problem)) out.lines.emplace_back(line);
    if (RE2::PartialMatch(line, error_line)) ++out.errors;
  }
  return out;
}

core::Result<std::optional<std::string>> install_plugin_jar(const core::FolderHandle& folder, const fs::path& plugins,
                                                            const fs::path& jar, std::string_view plugin_name) {
  std::string file_name = jar.filename().string();
  if (file_name.empty()) file_name = "plugin.jar";
  const fs::path target = plugins / file_name;
  const std::string doing = fmt::format("put {} in it", target.generic_string());

  std::vector<FolderPlugin> same;
  if (auto listed = folder.list(plugins); !listed) {
    // A missing folder leaves `same` empty and the call goes on, as placing the file makes the
    // folder.
    if (!missing(listed.error())) return core::fail(std::move(listed).error());
  } else if (!*listed) {
    // A plugins folder that is a link staying inside the folder is placed
    // into as ever, its old jars left: only a way out is refused.
    if (folder.way_out(plugins)) return core::fail(leads_out_error(folder, plugins, doing));
  } else {
    for (auto& found : plugins_among(folder, plugins, **listed))
      if (base::equal_ignoring_ascii_case(found.plugin.name, plugin_name)) same.push_back(std::move(found));
  }

  // The copy comes before the removals: when it fails, the older jars are still there.
  if (!VARU_TRY(folder.place_file(target, jar, {}))) return core::fail(leads_out_error(folder, target, doing));
  for (const auto& old : same) {
    // An old jar under the target's name has just been replaced by the copy; removing it would
    // delete the new jar.
    if (old.file_name == file_name) continue;
    if (!VARU_TRY(folder.remove(plugins / old.file_name)))
      return core::fail(leads_out_error(folder, plugins / old.file_name,
                                        fmt::format("remove {}", (plugins / old.file_name).generic_string())));
  }
  if (same.empty()) return std::optional<std::string>();
  // `same` is in byte order of the file names, so this is the first of them, possibly the target's
  // own name.
  return std::optional<std::string>(same.front().file_name);
}

std::optional<std::string> pick_jar(const std::vector<std::string>& jars, const std::vector<std::string_view>& prefixes) {
  // The order of the jars outranks that of the prefixes: for `b-1.jar`, `a-1.jar` and the prefixes
  // `a`, `b` the result is `b-1.jar`.
  for (const auto& jar : jars) {
    const std::string lower = base::lower_ascii(jar);
    // The prefixes are compared as given, so they must be in lower case already; an empty one
    // matches the first jar.
    for (auto prefix : prefixes)
      if (lower.starts_with(prefix)) return jar;
  }
  return std::nullopt;
}

}  // namespace varu::dev
